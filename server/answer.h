// The kinds of answer the list gives. The router chooses a kind; its status, its text, its label
// in the metrics and its word in the log are all written from that kind, here, and nothing reads
// an answer's text back to learn what it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/entry.h"
#include "server/store/highscore_store.h"

namespace vandrel {

enum class AnswerKind : std::size_t {
    // What became of a submission.
    Stored,
    KeptBetter,
    StoredAlready,
    RefusedUndecodable,  // 400: the numbers are no record
    RefusedNoName,
    RefusedControlCharacter,
    RefusedNoExtraValue,
    RefusedScore,  // not a number, beyond single precision, or not above zero
    Blocked,       // 403: the name is blocked
    RateLimited,   // 429
    QueueFull,     // 503: too many submissions wait
    StoreFailed,   // 503: the commit failed
    // Everything else.
    Page,             // 200: the page, JSON, the health check, the metrics
    StoreUnreadable,  // 503: a read of the list failed
    Unhealthy,        // 503: the health check says the list cannot store now
    NotAllowed,       // 403: the metrics asked by an address not allowed to see them
    BadParameter,     // 400: a parameter out of range or malformed
    NotFound,         // 404: no such page
    NoSuchName,       // 404: /api/rank of a name without an entry
    WrongMethod,      // 405
    // Refused before the router saw the request: by the glue, or by libmicrohttpd itself.
    BadRequest,       // 400: framing a proxy could read differently, or malformed HTTP
    BodyRefused,      // 413: a request with a body
    TargetTooLong,    // 414
    HeadersTooLarge,  // 431
    LibraryFailed,    // 500, 501, 505 or any other answer libmicrohttpd makes itself
    Count
};

inline constexpr std::size_t answerKinds = static_cast<std::size_t>(AnswerKind::Count);

// The HTTP status of an answer of this kind.
unsigned statusOf(AnswerKind kind);
// The kind's one name: the metrics' reason label and the log's word ("stored_already").
std::string_view labelOf(AnswerKind kind);
// The answer's line: the kind's text, followed by ": " and `detail` when one is given ("not
// stored: " + why, "not ok: " + why); for a kind without a text of its own, `detail` alone.
std::string lineOf(AnswerKind kind, std::string_view detail = {});

// The kind of a stored submission's outcome, and of a record's refusal.
AnswerKind answerKindOf(StoreOutcome outcome);
AnswerKind answerKindOf(Refusal refusal);

// The kind of an answer that libmicrohttpd made itself, from its status.
AnswerKind libraryAnswerKind(unsigned status);

}  // namespace vandrel
