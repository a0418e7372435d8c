// The router without a socket: one table of requests and what they are answered.

#include "server/router.h"

#include "server/listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "server/listing.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

// Builds an enciphered submission for a name with the score 250 unless another is given and the
// extra value "3", the form a submission takes after the route.
std::string numbers(const std::string& name, const std::string& score = "250") {
    return WebCrypt(submissionRecord(name, score, "3"));
}

// One request and what it must be answered: the route in force, the method and target sent, and
// the expected status, body opening and, if given, one header.
struct Case {
    const char* title;
    std::string route;
    std::string method;
    std::string target;
    unsigned status;   // 0: a submission handed to the writer
    std::string body;  // the start of the body, or the name of the submission
    // Written as "Name: value"; the check splits it at the first ": " and looks for that pair
    // among the answer's headers.
    std::string header = {};
};

TEST(Router, AnswersEachRequestFromTheSnapshotAndTheRules) {
    // Submissions under the default route are its text followed directly by the numbers, so
    // targets are built by appending.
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
        {"metrics are the service's own, and not told to any sender", standard, "GET", "/metrics",
         403, "the metrics are answered to loopback"},
        {"a page is a number", standard, "GET", "/?page=x", 400, "page is a whole number"},
        {"there is no page 0", standard, "GET", "/?page=0", 400, "page is a whole number"},
        {"page 1 is the snapshot", standard, "GET", "/?page=1", 200, "<!DOCTYPE html>"},
        {"a place needs a name", standard, "GET", "/api/rank", 400, "name is the name"},
        {"a place needs a name that is not empty", standard, "GET", "/api/rank?name=", 400,
         "name is the name"},
        {"POST", standard, "POST", "/", 405, "only GET is answered\n", "Allow: GET, HEAD"},
        {"DELETE", standard, "DELETE", standard + numbers("Ace"), 405, "only GET is answered"},
        {"a target over 2 KB", standard, "GET", "/x" + std::string(3000, 'a'), 414,
         "the request target is longer than 2048"},
        // A route of "/" or of a base address without a path leaves the service's own paths.
        {"route /: a submission", "/", "GET", "/" + numbers("Bob"), 0, "Bob"},
        {"route /: the page", "/", "GET", "/", 200, "<!DOCTYPE html>"},
        {"route /: health", "/", "GET", "/healthz", 200, "ok\n"},
        {"route /: JSON", "/", "GET", "/api/top?limit=1", 200, "{\"entries\""},
        {"route /: metrics", "/", "GET", "/metrics", 403, "the metrics are answered"},
        // ... and the page's queries and the files a browser or a crawler asks for.
        {"route /: page 1", "/", "GET", "/?page=1", 200, "<!DOCTYPE html>"},
        {"route /: a page is a number", "/", "GET", "/?page=x", 400, "page is a whole number"},
        {"route /: the page with another query", "/", "GET", "/?x=1", 200, "<!DOCTYPE html>"},
        {"route /: the icon", "/", "GET", "/favicon.ico", 404, "no such page\n"},
        {"route /: robots.txt", "/", "GET", "/robots.txt", 404, "no such page\n"},
        {"route /: a broken submission", "/", "GET", "/1,2,", 400, "not stored: number 1"},
        {"route /hs/: a submission", "/hs/", "GET", "/hs/" + numbers("Eve"), 0, "Eve"},
        {"route /hs/: another file there", "/hs/", "GET", "/hs/index.html", 404, "no such page\n"},
        {"route /?e=: a broken submission", "/?e=", "GET", "/?e=x", 400, "not stored"},
        {"route /?e=: page 1", "/?e=", "GET", "/?page=1", 200, "<!DOCTYPE html>"},
        {"route /?e=: a submission", "/?e=", "GET", "/?e=" + numbers("Cy"), 0, "Cy"},
        {"route /?e=: the page", "/?e=", "GET", "/", 200, "<!DOCTYPE html>"},
        {"a route with an umlaut",
         routeFrom("/h\xC3\xBC"
                   "score?e="),
         "GET", "/h%C3%BCscore?e=" + numbers("Di"), 0, "Di"},
    };
    // A list of one entry, Ace with 250, is what the page and /api/top answer from; that is why
    // limit=1 yields rank 1 with the name Ace.
    const ListSnapshot list = listSnapshot(
        {{.name = "Ace", .scoreText = "250", .score = 250, .extra = "3", .submittedAt = 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new limit for each case, so the cases that submit do not use up one another's rate.
        RateLimit rate(100);
        // The time passed in is 1000, which is checked as the submission's receivedAt for the
        // cases with status 0.
        const Answer answer =
            answerFor({.route = c.route}, {c.method, c.target, "192.0.2.1"}, list, {}, rate, 1000);
        // A submission is not answered here but handed on to the writer, so only the name it
        // carries is compared.
        if (c.status == 0) {
            ASSERT_TRUE(answer.submission.has_value()) << answer.status() << " " << answer.body;
            EXPECT_EQ(answer.submission->name, c.body);
            EXPECT_EQ(answer.submission->receivedAt, 1000);
            continue;
        }
        EXPECT_FALSE(answer.submission.has_value());
        EXPECT_EQ(answer.status(), c.status) << answer.body;
        // Only the body's opening is compared: rfind from position 0 returns 0 only when the body
        // starts with the expected text.
        EXPECT_EQ(answer.body.rfind(c.body, 0), 0u) << answer.body;
        if (!c.header.empty()) {
            const std::size_t colon = c.header.find(": ");
            const std::pair<std::string, std::string> wanted{c.header.substr(0, colon),
                                                             c.header.substr(colon + 2)};
            EXPECT_NE(std::ranges::find(answer.headers, wanted), answer.headers.end());
        }
    }
}

// Pages past the snapshot, name searches, ranks and metrics are not answered by the router itself;
// it answers 200 and leaves in the answer what must still be read, and the flag for metrics.
TEST(Router, PagesNamesAndMetricsAreLeftToTheGlueWithWhatItMustRead) {
    const ListSnapshot list = listSnapshot({});
    const struct {
        std::string target;
        std::string sender;
        // An empty kind means nothing is left to read, either because the snapshot answers it or
        // because it is the metrics.
        std::optional<ListRead::Kind> kind;
        std::size_t page;
        std::string name;  // Windows-1252
        bool metrics;
        std::string route = std::string(defaultRoute);
    } cases[] = {
        {"/?page=3", "192.0.2.1", ListRead::Page, 3, "", false},
        {"/?name=Ace", "192.0.2.1", ListRead::Name, 1, "Ace", false},
        {"/?page=2&name=M%C3%BCller+J", "192.0.2.1", ListRead::Name, 1, "M\xFCller J", false},
        {"/?name=", "192.0.2.1", std::nullopt, 0, "", false},  // the empty form: page 1
        {"/api/rank?name=%3Cb%3E", "192.0.2.1", ListRead::Rank, 1, "<b>", false},
        {"/metrics", "127.0.0.1", std::nullopt, 0, "", true},
        {"/metrics", "::1", std::nullopt, 0, "", true},
        {"/metrics", "192.0.2.7", std::nullopt, 0, "", true},  // given with --metrics-from
        {"/?page=3", "192.0.2.1", ListRead::Page, 3, "", false, "/"},
        {"/?name=Ace", "192.0.2.1", ListRead::Name, 1, "Ace", false, "/"},
        {"/?page=2", "192.0.2.1", ListRead::Page, 2, "", false, "/?e="},
        {"/?name=Ace", "192.0.2.1", ListRead::Name, 1, "Ace", false, "/?e="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " from " + c.sender);
        RateLimit rate(100);
        const Answer answer = answerFor({.route = c.route, .metricsFrom = {"192.0.2.7"}},
                                        {"GET", c.target, c.sender}, list, {}, rate, 1000);
        EXPECT_EQ(answer.status(), 200u);
        EXPECT_EQ(answer.metrics, c.metrics);
        // A read must be left exactly when a kind is expected, so a request answered fully from
        // the snapshot carries none.
        ASSERT_EQ(answer.read.has_value(), c.kind.has_value()) << answer.body;
        if (c.kind) {
            EXPECT_EQ(answer.read->kind, *c.kind);
            EXPECT_EQ(answer.read->page, c.page);
            EXPECT_EQ(answer.read->name, c.name);
        }
    }
}

// answerRead turns what was found for a read into the final answer; the results give the entries,
// the first rank shown, the total and, for names, the rank found.
TEST(Router, AReadIsAnsweredFromWhatItFound) {
    // Fixes the time zone so that whatever times the answer renders do not depend on the machine
    // running the test.
    useTimeZone("UTC");
    const ListedEntry ace{.name = "Ace", .scoreText = "250", .score = 250, .extra = "3"};
    const std::vector<ListedEntry> three(3, ace);
    // With 100 entries a page, as pageRange(3).offset of 200 shows, 103 entries make 2 pages, so
    // page 2 is rendered and page 3 is refused with 404.
    const struct {
        const char* title;
        ListRead read;
        ListReadResult found;
        unsigned status;
        const char* body;
    } cases[] = {
        {"a page",
         {.kind = ListRead::Page, .page = 2},
         {three, 101, 103, {}},
         200,
         "Seite 2 von 2"},
        {"past the last page",
         {.kind = ListRead::Page, .page = 3},
         {{}, 201, 103, {}},
         404,
         "no such page: the list has 2 pages\n"},
        {"far past the last page of a list of one",
         {.kind = ListRead::Page, .page = 10000},
         {{}, 999901, 3, {}},
         404,
         "no such page: the list has 1 page\n"},
        {"past the last page of an empty list",
         {.kind = ListRead::Page, .page = 2},
         {{}, 101, 0, {}},
         404,
         "no such page: the list has 1 page\n"},
        {"a name found",
         {.kind = ListRead::Name, .name = "Ace", .asked = "Ace"},
         {three, 7, 103, 8},
         200,
         "<tr id=\"platz-8\" class=\"found\">"},
        {"a name not found",
         {.kind = ListRead::Name, .name = "Zed", .asked = "Zed"},
         {three, 1, 103, {}},
         200,
         "Kein Eintrag unter dem Namen"},
        {"a place",
         {.kind = ListRead::Rank, .name = "Ace", .asked = "Ace"},
         {three, 7, 0, 8},
         200,
         "{\"name\":\"Ace\",\"rank\":8,\"entries\":[{\"rank\":7,"},
        {"no place",
         {.kind = ListRead::Rank, .name = "Zed", .asked = "Zed"},
         {},
         404,
         "{\"error\":\"no entry of this name\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Answer answer = answerRead(c.read, c.found);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_NE(answer.body.find(c.body), std::string::npos) << answer.body;
    }
    // At rank 1 there is nothing above the name, so the range starts at offset 0 and holds the
    // name and the entries below it.
    EXPECT_EQ(aroundRank(1).offset, 0u);
    EXPECT_EQ(aroundRank(1).limit, 1 + entriesAroundName);
    // Rank 150 sits at offset 149; the range starts entriesAroundName before it and holds as many
    // on each side plus the name.
    EXPECT_EQ(aroundRank(150).offset, 149 - entriesAroundName);
    EXPECT_EQ(aroundRank(150).limit, 2 * entriesAroundName + 1);
    EXPECT_EQ(pageRange(3).offset, 200u);
}

// The page's search and /api/rank take the name from the same query the same way, so that they
// agree on every input: the name read, or the same refusal. Only "no name at all" differs: the
// page is then the first page, which /api/rank has no use for.
TEST(Router, TheSearchAndTheRankAskForTheSameName) {
    // Each value is sent to both the page's search and /api/rank; an empty expected name stands
    // for one no entry can carry, and refused is 400 for values that are not percent-encoded
    // UTF-8.
    const struct {
        const char* value;
        std::optional<std::string> name;  // Windows-1252; empty: a name no entry can have
        std::string asked;                // UTF-8
        unsigned refused;                 // 400, or 0
    } cases[] = {
        {"Ace", "Ace", "Ace", 0},
        {"%20Ace%C2%A0", " Ace\xA0", " Ace\xC2\xA0", 0},
        {"zw%C3%B6lf", "zw\xF6lf", "zw\xC3\xB6lf", 0},
        {"A%C2%ADce",
         "A\xAD"
         "ce",
         "A\xC2\xAD"
         "ce",
         0},
        // Never a "?": a name Windows-1252 cannot hold finds nothing, and is shown as asked.
        {"%E6%97%A5%E6%9C%AC", "", "\xE6\x97\xA5\xE6\x9C\xAC", 0},
        {"%3F%3F", "??", "??", 0},
        {"+++", "", "   ", 0},
        {"%C2%AD", "", "\xC2\xAD", 0},
        {"ABCDEFGHIJK", "", "ABCDEFGHIJK", 0},
        {"%", std::nullopt, "", 400},
        {"%4", std::nullopt, "", 400},
        {"%zz", std::nullopt, "", 400},
        {"%FF", std::nullopt, "", 400},        // no UTF-8
        {"%C0%80", std::nullopt, "", 400},     // an overlong NUL
        {"%ED%A0%80", std::nullopt, "", 400},  // a surrogate
    };
    const ListSnapshot list = listSnapshot({});
    for (const auto& c : cases) {
        // The same value is tried under both paths, so any difference in how they read the name
        // fails here.
        for (const auto& [path, kind] :
             {std::pair{"/?name=", ListRead::Name}, std::pair{"/api/rank?name=", ListRead::Rank}}) {
            SCOPED_TRACE(std::string(path) + c.value);
            RateLimit rate(100);
            const Answer answer =
                answerFor({}, {"GET", std::string(path) + c.value, "192.0.2.1"}, list, {}, rate, 0);
            // A refused value leaves nothing to read and gives the same explanation to both paths.
            if (c.refused) {
                EXPECT_FALSE(answer.read.has_value());
                EXPECT_EQ(answer.status(), c.refused);
                EXPECT_EQ(answer.body, "name is percent-encoded UTF-8, e.g. name=M%C3%BCller\n");
                continue;
            }
            ASSERT_TRUE(answer.read.has_value()) << answer.status() << " " << answer.body;
            EXPECT_EQ(answer.read->kind, kind);
            EXPECT_EQ(answer.read->name, *c.name);
            EXPECT_EQ(answer.read->asked, c.asked);
        }
    }
    // A name asked for that no entry can have is shown as asked, and found nowhere.
    const Answer page =
        answerRead({.kind = ListRead::Name, .asked = "\xE6\x97\xA5\xE6\x9C\xAC"}, {.total = 3});
    EXPECT_NE(page.body.find("Kein Eintrag unter dem Namen \xE2\x80\x9E\xE6\x97\xA5\xE6\x9C\xAC"),
              std::string::npos)
        << page.body;
    // Under /api/rank the same name not found is a 404.
    EXPECT_EQ(answerRead({.kind = ListRead::Rank, .asked = "\xE6\x97\xA5"}, {}).status(), 404u);
}

// With a limit of 2, the malformed submission takes the first unit and the valid one the second,
// so the third submission is answered 429 with Retry-After of 30.
TEST(Router, SubmissionsValidOrNotTakeTheSendersRateAndOthersDoNot) {
    RateLimit rate(2);
    const ListSnapshot list = listSnapshot({});
    const auto ask = [&](const std::string& target) {
        return answerFor({}, {"GET", target, "192.0.2.1"}, list, {}, rate, 0);
    };
    // The health check and the page come before the submissions and leave the rate untouched, or
    // the valid submission would already be refused.
    EXPECT_EQ(ask("/healthz").status(), 200u);
    EXPECT_EQ(ask("/").status(), 200u);
    EXPECT_EQ(ask("/highscore?eintrag=1,2,").status(), 400u);
    EXPECT_TRUE(ask("/highscore?eintrag=" + numbers("Ace")).submission.has_value());
    const Answer refused = ask("/highscore?eintrag=" + numbers("Ace"));
    EXPECT_EQ(refused.status(), 429u);
    EXPECT_EQ(refused.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "30"}}));

    // Under the route "/", the page, its queries and the files a browser asks for are no
    // submissions: they leave the sender's rate alone.
    RateLimit atRoot(2);
    // Five targets asked three times each make 15 requests against a limit of 2; none may be
    // refused for the rate or read as a submission.
    for (const char* target : {"/", "/?page=2", "/?name=Ace", "/favicon.ico", "/robots.txt"}) {
        for (int i = 0; i < 3; ++i) {
            const Answer answer =
                answerFor({.route = "/"}, {"GET", target, "192.0.2.1"}, list, {}, atRoot, 0);
            EXPECT_FALSE(answer.submission.has_value()) << target;
            EXPECT_NE(answer.status(), 429u) << target;
        }
    }
    // A submission after all those requests is still accepted, so none of them used up the
    // sender's rate.
    EXPECT_TRUE(
        answerFor({.route = "/"}, {"GET", "/" + numbers("Ace"), "192.0.2.1"}, list, {}, atRoot, 0)
            .submission.has_value());
}

// When the health state is not ok, /healthz answers 503 and passes the reason on in its body.
TEST(Router, HealthSaysWhyNot) {
    RateLimit rate(2);
    const Answer answer = answerFor({}, {"GET", "/healthz", "192.0.2.1"}, listSnapshot({}),
                                    {.ok = false, .reason = "database read-only: h.db"}, rate, 0);
    EXPECT_EQ(answer.status(), 503u);
    EXPECT_EQ(answer.body, "not ok: database read-only: h.db\n");
}

// routeFrom keeps only the path and query of a full address, turns a bare host into "/" and
// percent-encodes what a browser would, such as a space or UTF-8 bytes.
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
    // Each of these is refused with a Failure: no leading slash, a scheme other than http, or a
    // route that would overlap the service's own paths or the page's own queries.
    for (const char* wrong :
         {"highscore", "ftp://example.org/x", "/api/submit?e=", "/healthz?e=", "/metrics",
          "/\xCE\xA9", "/?page=", "/?x=1&name=", "http://example.org/?name="}) {
        EXPECT_THROW(routeFrom(wrong), Failure) << wrong;
    }
}

}  // namespace
}  // namespace vandrel
