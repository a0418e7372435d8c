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

struct Answer {
    unsigned status = 200;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // A submission to store; its status and body come from submissionAnswer after the commit.
    std::optional<Entry> submission;
    std::string note;  // what the log says about the outcome
};

struct Router {
    std::string route = std::string(defaultRoute);
    bool bare = false;  // 200 to everything and nothing stored: the floor of a benchmark
};

// What the list has to answer the request with. `rate` is taken one token of the sender's for
// each submission, valid or not; `now` dates a submission.
Answer answerFor(const Router& router, const Request& request, const ListSnapshot& list,
                 const Health& health, RateLimit& rate, std::int64_t now,
                 RateLimit::Clock::time_point steadyNow = RateLimit::Clock::now());

// The answer to a submission after its commit: its outcome, or nothing when it was not stored.
void settle(Answer& answer, std::optional<StoreOutcome> outcome);

// The answer to a submission that could not even wait for the writer.
inline constexpr std::string_view queueFull =
    "not stored: too many submissions at once; try again later";

}  // namespace vandrel
