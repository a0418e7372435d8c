// What the list answers to a request: a pure decision from method, target and sender, given the
// list as last committed and the service's health. The HTTP glue receives and sends; the writer
// stores what this hands it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/answer.h"
#include "server/entry.h"
#include "server/sender.h"
#include "server/store/highscore_store.h"
#include "server/store/writer.h"

namespace vandrel {

inline constexpr std::string_view defaultRoute = "/highscore?eintrag=";

// The route from a base address ("http://host/highscore?eintrag=") or from its path and query
// ("/highscore?eintrag="), percent-encoded as the window sends it; the text is UTF-8, as typed.
// A route under the service's own paths is refused. Fails with InvalidArgument.
std::string routeFrom(std::string_view addressOrTarget);

struct Request {
    std::string_view method;
    std::string_view target;  // as received, before any decoding
    std::string_view sender;  // as senderOf found it
};

// A read that the snapshot of the list's top cannot answer: the glue makes it through the store
// and hands the result to answerRead.
struct ListRead {
    enum Kind { Page, Name, Rank } kind = Page;
    std::size_t page = 1;  // Page: from 1
    // Name, Rank: the name as the list keeps names (Windows-1252), compared by nameKey; empty
    // when no entry can have the name asked for, which then finds nothing.
    std::string name{};
    std::string asked{};  // Name, Rank: the name as asked, UTF-8, to be shown
};

// What a ListRead found.
struct ListReadResult {
    std::vector<ListedEntry> entries{};  // in rank order
    std::size_t firstRank = 1;           // the rank of entries[0]
    std::size_t total = 0;               // entries in the whole list
    std::optional<std::size_t> rank{};   // Name, Rank: the name's place, if it has one
};

struct Answer {
    AnswerKind kind = AnswerKind::Page;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // A submission to store; its status and body come from submissionAnswer after the commit.
    std::optional<Entry> submission;
    // A read for the glue to make; status and body then come from answerRead.
    std::optional<ListRead> read;
    // The metrics are asked for by an address allowed to see them; the glue writes the body.
    bool metrics = false;
    // What the log says besides the kind: what a submission was (its name and score), before the
    // kind; why a request was refused or a read failed, after it.
    std::string subject;
    std::string note;

    unsigned status() const { return statusOf(kind); }
};

// An answer of a kind whose body is its line (lineOf), with `detail` also in the log.
Answer answerOf(AnswerKind kind, std::string_view detail = {});

// What the log says of an answer: its subject, its kind's name, its note.
std::string loggedOutcome(const Answer& answer);

struct Router {
    std::string route = std::string(defaultRoute);
    bool bare = false;  // 200 to everything and nothing stored: the floor of a benchmark
    // Besides loopback, the senders that may read /metrics, which tells more than the page.
    std::vector<std::string> metricsFrom{};
};

// What the list has to answer the request with. `rate` is taken one token of the sender's for
// each submission, valid or not; `now` dates a submission.
Answer answerFor(const Router& router, const Request& request, const ListSnapshot& list,
                 const Health& health, RateLimit& rate, std::int64_t now,
                 RateLimit::Clock::time_point steadyNow = RateLimit::Clock::now());

// The answer to a read of the list, from what it found.
Answer answerRead(const ListRead& read, const ListReadResult& found);

// The entries a read needs: for a page, that page; for a name, those around its rank (once
// known), or the first page when it has none.
struct ReadRange {
    std::size_t offset = 0;
    std::size_t limit = 0;
};
ReadRange pageRange(std::size_t page);
ReadRange aroundRank(std::size_t rank);

// The answer to a submission after its commit: its outcome, or nothing when it was not stored
// (StoreFailed), or when it could not even wait for the writer (QueueFull).
void settle(Answer& answer, std::optional<StoreOutcome> outcome,
            AnswerKind unsettled = AnswerKind::StoreFailed);

}  // namespace vandrel
