// The router without a socket: one table of requests and what they are answered.

#include "server/router.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

std::string numbers(const std::string& name, const std::string& score = "250") {
    return WebCrypt(submissionRecord(name, score, "3"));
}

struct Case {
    const char* title;
    std::string route;
    std::string method;
    std::string target;
    unsigned status;   // 0: a submission handed to the writer
    std::string body;  // the start of the body, or the name of the submission
    std::string header = {};
};

TEST(Router, AnswersEachRequestFromTheSnapshotAndTheRules) {
    const std::string standard(defaultRoute);
    const Case cases[] = {
        {"a submission", standard, "GET", standard + numbers("Ace"), 0, "Ace"},
        {"a submission by HEAD", standard, "HEAD", standard + numbers("Ace"), 405,
         "a submission is a GET", "Allow: GET"},
        {"a malformed submission", standard, "GET", standard + "1,2,", 400,
         "not stored: number 1 cannot come from the key letter"},
        {"no numbers", standard, "GET", standard, 400, "not stored: no numbers"},
        {"the page", standard, "GET", "/", 200, "<!DOCTYPE html>",
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'"},
        {"the page with a query", standard, "GET", "/?x=1", 200, "<!DOCTYPE html>"},
        {"the page by HEAD", standard, "HEAD", "/", 200, "<!DOCTYPE html>"},
        {"the top as JSON", standard, "GET", "/api/top?limit=1", 200,
         "{\"entries\":[{\"rank\":1,\"name\":\"Ace\""},
        {"the whole top", standard, "GET", "/api/top", 200, "{\"entries\":[{\"rank\":1,"},
        {"a limit of 0", standard, "GET", "/api/top?limit=0", 400,
         "limit is a whole number from 1 to 100"},
        {"a limit of 101", standard, "GET", "/api/top?limit=101", 400, "limit is a whole"},
        {"a negative limit", standard, "GET", "/api/top?limit=-1", 400, "limit is a whole"},
        {"a limit in exponent form", standard, "GET", "/api/top?limit=1e2", 400,
         "limit is a whole"},
        {"a huge limit", standard, "GET", "/api/top?limit=99999999999999999999", 400,
         "limit is a whole"},
        {"health", standard, "GET", "/healthz", 200, "ok\n"},
        {"no such page", standard, "GET", "/nothing", 404, "no such page\n"},
        {"metrics are the service's own", standard, "GET", "/metrics", 404, "no such page"},
        {"POST", standard, "POST", "/", 405, "only GET is answered\n", "Allow: GET, HEAD"},
        {"DELETE", standard, "DELETE", standard + numbers("Ace"), 405, "only GET is answered"},
        {"a target over 2 KB", standard, "GET", "/x" + std::string(3000, 'a'), 414,
         "the request target is longer than 2048"},
        // A route of "/" or of a base address without a path leaves the service's own paths.
        {"route /: a submission", "/", "GET", "/" + numbers("Bob"), 0, "Bob"},
        {"route /: the page", "/", "GET", "/", 200, "<!DOCTYPE html>"},
        {"route /: health", "/", "GET", "/healthz", 200, "ok\n"},
        {"route /: JSON", "/", "GET", "/api/top?limit=1", 200, "{\"entries\""},
        {"route /: metrics", "/", "GET", "/metrics", 404, "no such page"},
        {"route /?e=: a submission", "/?e=", "GET", "/?e=" + numbers("Cy"), 0, "Cy"},
        {"route /?e=: the page", "/?e=", "GET", "/", 200, "<!DOCTYPE html>"},
        {"a route with an umlaut",
         routeFrom("/h\xC3\xBC"
                   "score?e="),
         "GET", "/h%C3%BCscore?e=" + numbers("Di"), 0, "Di"},
    };
    const ListSnapshot list = listSnapshot(
        {{.name = "Ace", .scoreText = "250", .score = 250, .extra = "3", .submittedAt = 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RateLimit rate(100);
        const Answer answer =
            answerFor({.route = c.route}, {c.method, c.target, "192.0.2.1"}, list, {}, rate, 1000);
        if (c.status == 0) {
            ASSERT_TRUE(answer.submission.has_value()) << answer.status << " " << answer.body;
            EXPECT_EQ(answer.submission->name, c.body);
            EXPECT_EQ(answer.submission->receivedAt, 1000);
            continue;
        }
        EXPECT_FALSE(answer.submission.has_value());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.body.rfind(c.body, 0), 0u) << answer.body;
        if (!c.header.empty()) {
            const std::size_t colon = c.header.find(": ");
            const std::pair<std::string, std::string> wanted{c.header.substr(0, colon),
                                                             c.header.substr(colon + 2)};
            EXPECT_NE(std::ranges::find(answer.headers, wanted), answer.headers.end());
        }
    }
}

TEST(Router, SubmissionsValidOrNotTakeTheSendersRateAndOthersDoNot) {
    RateLimit rate(2);
    const ListSnapshot list = listSnapshot({});
    const auto ask = [&](const std::string& target) {
        return answerFor({}, {"GET", target, "192.0.2.1"}, list, {}, rate, 0);
    };
    EXPECT_EQ(ask("/healthz").status, 200u);
    EXPECT_EQ(ask("/").status, 200u);
    EXPECT_EQ(ask("/highscore?eintrag=1,2,").status, 400u);
    EXPECT_TRUE(ask("/highscore?eintrag=" + numbers("Ace")).submission.has_value());
    const Answer refused = ask("/highscore?eintrag=" + numbers("Ace"));
    EXPECT_EQ(refused.status, 429u);
    EXPECT_EQ(refused.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "30"}}));
}

TEST(Router, HealthSaysWhyNot) {
    RateLimit rate(2);
    const Answer answer = answerFor({}, {"GET", "/healthz", "192.0.2.1"}, listSnapshot({}),
                                    {.ok = false, .reason = "database read-only: h.db"}, rate, 0);
    EXPECT_EQ(answer.status, 503u);
    EXPECT_EQ(answer.body, "not ok: database read-only: h.db\n");
}

TEST(Router, RoutesAreEncodedAsTheWindowSendsThem) {
    const std::pair<const char*, const char*> routes[] = {
        {"/highscore?eintrag=", "/highscore?eintrag="},
        {"http://example.org:8080/h s?d=", "/h%20s?d="},
        {"http://example.org", "/"},
        {"/h\xC3\xBC"
         "score?e=",
         "/h%C3%BCscore?e="},  // typed as UTF-8, sent as the window does
        {"http://example.org/h%C3%BCscore?e=", "/h%C3%BCscore?e="},
    };
    for (const auto& [given, route] : routes) {
        EXPECT_EQ(routeFrom(given), route) << given;
    }
    for (const char* wrong : {"highscore", "ftp://example.org/x",
                              "/api/submit?e=", "/healthz?e=", "/metrics", "/\xCE\xA9"}) {
        EXPECT_THROW(routeFrom(wrong), Failure) << wrong;
    }
}

}  // namespace
}  // namespace vandrel
