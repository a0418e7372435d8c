/*
 * Gives every AnswerKind its HTTP status, its one label and its line from a single table indexed
 * by the kind's value. statusOf, labelOf and lineOf each read one field of that row. answerKindOf
 * maps a store outcome or a refusal onto a kind, and libraryAnswerKind maps a status libmicrohttpd
 * chose itself. The table must therefore hold its 25 rows in exactly the enum's order.
 */
#include "server/answer.h"

#include <array>

namespace vandrel {
namespace {

// One row per kind: the status sent, the label used for metrics and logs, and the text that starts
// the answer's line.
struct Traits {
    unsigned status;
    std::string_view label;
    std::string_view text;  // the line, before ": " and a detail; empty: the detail alone
};

// In the order of AnswerKind.
constexpr std::array<Traits, answerKinds> traits{{
    {200, "stored", "stored"},
    {200, "kept_better", "kept the better score of this name"},
    {200, "stored_already", "stored already"},
    {400, "refused_undecodable", "not stored"},
    {400, "refused_no_name", "not stored"},
    {400, "refused_control_character", "not stored"},
    {400, "refused_no_extra_value", "not stored"},
    {400, "refused_score", "not stored"},
    {403, "blocked", "not stored: this name is blocked by the list's maintainer"},
    {429, "rate_limited", "too many submissions from this sender; try again later"},
    {503, "queue_full", "not stored: too many submissions at once; try again later"},
    {503, "store_failed", "not stored: the list cannot store right now; try again later"},
    {200, "page", ""},
    {503, "store_unreadable", "the list cannot be read right now"},
    {503, "unhealthy", "not ok"},
    {403, "metrics_not_allowed",
     "the metrics are answered to loopback and to the addresses given with --metrics-from only"},
    {400, "bad_parameter", ""},
    {404, "not_found", "no such page"},
    {404, "no_such_name", "no entry of this name"},
    {405, "wrong_method", ""},
    {400, "bad_request", ""},
    {413, "body_refused", "a request here carries no body"},
    {414, "target_too_long", ""},
    {431, "headers_too_large", ""},
    {500, "library_failed", ""},
}};

// The enum's underlying value is the array index, so one row out of order gives a kind another
// kind's status and text.
const Traits& traitsOf(AnswerKind kind) {
    return traits[static_cast<std::size_t>(kind)];
}

}  // namespace

unsigned statusOf(AnswerKind kind) {
    return traitsOf(kind).status;
}

std::string_view labelOf(AnswerKind kind) {
    return traitsOf(kind).label;
}

// For example, RefusedScore with "the score is not above zero" gives "not stored: the score is not
// above zero". BadRequest with "x" gives "x". Stored with no detail gives "stored".
std::string lineOf(AnswerKind kind, std::string_view detail) {
    std::string line(traitsOf(kind).text);
    if (!line.empty() && !detail.empty()) {
        line += ": ";
    }
    line += detail;
    return line;
}

AnswerKind answerKindOf(StoreOutcome outcome) {
    switch (outcome) {
        case StoreOutcome::Stored:
            return AnswerKind::Stored;
        case StoreOutcome::KeptBetter:
            return AnswerKind::KeptBetter;
        case StoreOutcome::StoredAlready:
            return AnswerKind::StoredAlready;
        case StoreOutcome::Blocked:
            return AnswerKind::Blocked;
    }
    // Only a value outside the four named outcomes reaches here, and it is answered as
    // StoreFailed, a 503.
    return AnswerKind::StoreFailed;
}

AnswerKind answerKindOf(Refusal refusal) {
    switch (refusal) {
        case Refusal::Undecodable:
            return AnswerKind::RefusedUndecodable;
        case Refusal::NoName:
            return AnswerKind::RefusedNoName;
        case Refusal::ControlCharacter:
            return AnswerKind::RefusedControlCharacter;
        case Refusal::NoExtraValue:
            return AnswerKind::RefusedNoExtraValue;
        case Refusal::Score:
            return AnswerKind::RefusedScore;
    }
    // Only a value outside the five named refusals reaches here, and it is treated as undecodable,
    // a 400.
    return AnswerKind::RefusedUndecodable;
}

// Only four statuses get a kind of their own. Any other status, such as 501 or 505, becomes
// LibraryFailed, and that kind always reports status 500.
AnswerKind libraryAnswerKind(unsigned status) {
    switch (status) {
        case 400:
            return AnswerKind::BadRequest;
        case 413:
            return AnswerKind::BodyRefused;
        case 414:
            return AnswerKind::TargetTooLong;
        case 431:
            return AnswerKind::HeadersTooLarge;
        default:
            return AnswerKind::LibraryFailed;
    }
}

}  // namespace vandrel
