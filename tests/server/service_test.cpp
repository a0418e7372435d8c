// The service over real loopback connections, with stores that can be made slow or failing.

#include "server/http/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "cipher/cipher.h"
#include "core/failure.h"
#include "server/store/memory_store.h"
#include "submission/submission.h"
#include "tests/server/forwarding_store.h"
#include "tests/server/http_client.h"

namespace vandrel {
namespace {

using test::httpGet;

// The target a game client sends: submissionRecord's record of name, score and extra, passed
// through WebCrypt, as the eintrag value; the defaults make a valid 250-point submission.
std::string route(const std::string& name, const std::string& score = "250",
                  const std::string& extra = "3") {
    return "/highscore?eintrag=" + WebCrypt(submissionRecord(name, score, extra));
}

// A memory store that counts its batches, and can be made to take its time or to fail.
class WatchedStore final : public test::ForwardingStore {
  public:
    // Sleeps first, so submissions arriving meanwhile gather for the next batch, and counts the
    // batch before failing, so failed batches are counted as well; a failing batch never reaches
    // the inner store.
    std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
        std::this_thread::sleep_for(delay);
        batches.push_back(entries.size());
        if (failing) {
            throw Failure(FailureKind::CannotWrite, {.reason = "disk on fire"});
        }
        return inner->store(entries);
    }

    // Set before start; failing is atomic because a test clears it while the writer thread is
    // running.
    std::chrono::milliseconds delay{0};
    std::atomic<bool> failing{false};
    std::vector<std::size_t> batches;  // written by the writer thread only
};

class Service : public ::testing::Test {
  protected:
    // Port 0 takes any free loopback port, which address() then reports; the log sink is replaced
    // so tests can read the lines, under the mutex because the service writes them from its own
    // threads.
    void start(ServiceSettings settings = {}) {
        settings.listen = "127.0.0.1:0";
        settings.log = [this](Severity, const std::string& line) {
            std::lock_guard lock(logMutex);
            log.push_back(line);
        };
        service.emplace(&store, std::move(settings));
        base = "http://" + service->address();
    }

    // The log so far, once it holds at least `atLeast` lines or two seconds have passed: a line is
    // written when its request has completed, which may be just after the client has its answer.
    std::vector<std::string> logLines(std::size_t atLeast = 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            {
                std::lock_guard lock(logMutex);
                if (log.size() >= atLeast || std::chrono::steady_clock::now() >= until) {
                    return log;
                }
            }
            // The sleep happens outside the lock, so the service can append lines in the meantime.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Sends `count` submissions at once, from names P0, P1, ..., and gives back their answers.
    std::vector<test::Reply> submitTogether(int count) {
        // Each request runs on its own thread through launch::async, so all of them are in flight
        // together; the futures are read in order, so reply i belongs to name Pi.
        std::vector<std::future<test::Reply>> pending;
        for (int i = 0; i < count; ++i) {
            pending.push_back(std::async(std::launch::async, [this, i] {
                return httpGet(base + route("P" + std::to_string(i)));
            }));
        }
        std::vector<test::Reply> replies;
        for (auto& reply : pending) {
            replies.push_back(reply.get());
        }
        return replies;
    }

    // The service goes first, while what it uses is still there.
    WatchedStore store;
    std::mutex logMutex;
    std::vector<std::string> log;
    std::string base;
    // Optional, so each test can start the service with its own settings after the members above
    // exist.
    std::optional<HighscoreService> service;
};

TEST_F(Service, AnswersEachKindOfRequest) {
    // At three a minute, the fourth case is the first one refused, so it gets 429 before its
    // malformed record is even parsed.
    start({.submissionsPerMinute = 3});
    struct Case {
        std::string target;
        const char* method;
        long status;
        const char* body;
    };
    // The rows run in order against one store: the second is a retry of the first, the third a
    // lower score for the same name, and the top list then shows Ace. The limit is accepted only
    // from 1 to 100.
    const Case cases[] = {
        {route("Ace"), nullptr, 200, "stored\n"},
        {route("Ace"), nullptr, 200, "stored already\n"},
        {route("Ace", "100", "4"), nullptr, 200, "kept the better score of this name\n"},
        {"/highscore?eintrag=1,2,", nullptr, 429, "too many submissions"},
        {"/api/top?limit=1", nullptr, 200, "{\"entries\":[{\"rank\":1,\"name\":\"Ace\""},
        {"/api/top?limit=0", nullptr, 400, "limit is a whole number from 1 to 100\n"},
        {"/api/top?limit=101", nullptr, 400, "limit is a whole number"},
        {"/api/top?limit=-1", nullptr, 400, "limit is a whole number"},
        {"/api/top?limit=1e2", nullptr, 400, "limit is a whole number"},
        {"/api/top?limit=99999999999999999999", nullptr, 400, "limit is a whole number"},
        {"/", nullptr, 200, "<!DOCTYPE html>"},
        {"/healthz", nullptr, 200, "ok\n"},
        {"/nothing", nullptr, 404, "no such page\n"},
        {"/", "POST", 405, "only GET is answered\n"},
        {"/", "DELETE", 405, "only GET is answered\n"},
        {"/x" + std::string(3000, 'a'), nullptr, 414, "the request target is longer than 2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 60) + (c.method ? c.method : ""));
        const test::Reply reply = httpGet(base + c.target, {}, c.method);
        EXPECT_EQ(reply.status, c.status);
        // rfind(body, 0) returns 0 only when the reply starts with the expected text, so only the
        // start of each body is fixed.
        EXPECT_EQ(reply.body.rfind(c.body, 0), 0u) << reply.body;
    }
}

TEST_F(Service, RefusesMalformedSubmissionsWithOneLine) {
    // A high limit, so rate limiting never answers before the parser does.
    start({.submissionsPerMinute = 100});
    const std::pair<std::string, const char*> cases[] = {
        {"/highscore?eintrag=", "no numbers"},
        {"/highscore?eintrag=1,2,", "cannot come from the key letter"},
        {"/highscore?eintrag=1%2C2%2C", "lacks its comma"},
        {"/highscore?eintrag=12,x", "lacks its comma"},
        {"/highscore?eintrag=x,", "not a number followed by a comma"},
        {route("Ace") + "1", "lacks its comma"},
        {route("Ace", "-5"), "the score is not above zero"},
        {route("Ace", "0"), "the score is not above zero"},
        {route("Ace", "leer"), "the score is not a number"},
        {route("Ace", "1" + std::string(40, '0')), "beyond the single-precision range"},
        {route(""), "the record has no name"},
        {route("A\x1b"), "control character"},
    };
    for (const auto& [target, reason] : cases) {
        SCOPED_TRACE(target);
        const test::Reply reply = httpGet(base + target);
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(reply.body.find(reason), std::string::npos) << reply.body;
        // The first newline must be the last character: for "a\nb\n" the first newline sits at 1,
        // not at size - 1 = 3.
        EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << "one line";
    }
    // None of the malformed submissions reached the store.
    EXPECT_TRUE(store.top(10).empty());
}

TEST_F(Service, StoresSubmissionsThatArriveTogetherInOneCommit) {
    // The 300 ms delay keeps the writer busy with its first batch while the other requests arrive,
    // so they gather into a few batches instead of twelve.
    store.delay = std::chrono::milliseconds(300);
    start({.submissionsPerMinute = 100});
    for (const test::Reply& reply : submitTogether(12)) {
        EXPECT_EQ(reply.status, 200);
    }
    EXPECT_EQ(store.top(100).size(), 12u);
    // The first batch holds what came before the writer woke; the rest waited together.
    EXPECT_LE(store.batches.size(), 3u);
}

TEST_F(Service, AFailedCommitAnswersEach503AndStoresNone) {
    // Every commit fails after 200 ms, so all six requests get 503, whichever batch they landed
    // in.
    store.delay = std::chrono::milliseconds(200);
    store.failing = true;
    start({.submissionsPerMinute = 100});
    for (const test::Reply& reply : submitTogether(6)) {
        EXPECT_EQ(reply.status, 503);
        EXPECT_EQ(reply.body, "not stored: the list cannot store right now; try again later\n");
    }
    EXPECT_TRUE(store.top(100).empty());
    // The failure does not stick: once the store works again, the next submission is stored.
    store.failing = false;
    EXPECT_EQ(httpGet(base + route("P1")).status, 200);
    // Waits for at least seven lines, one for each request, since a line may come just after its
    // reply.
    const std::vector<std::string> lines = logLines(7);
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.find("failed, none stored") != std::string::npos &&
               line.find("disk on fire") != std::string::npos;
    }));
}

TEST_F(Service, StopFinishesASubmissionUnderWay) {
    // With a 500 ms commit and stop at 150 ms, stop is called while the submission waits on its
    // commit; the request still gets 200 and its entry is kept.
    store.delay = std::chrono::milliseconds(500);
    start();
    auto reply = std::async(std::launch::async, [&] { return httpGet(base + route("Ace")); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    service->stop();
    EXPECT_EQ(reply.get().status, 200);
    EXPECT_EQ(store.top(1).size(), 1u);
    // Status 0 means no answer came: after stop the port no longer takes requests.
    EXPECT_EQ(httpGet(base + "/healthz").status, 0) << "still listening";
}

TEST_F(Service, TakesTheSenderFromATrustedProxyAndLogsEachRequest) {
    // The loopback client is the trusted proxy, with one submission a minute per sender: A and B
    // come from different forwarded addresses, while C's right-most address repeats A's and is
    // refused.
    start({.trustedProxies = {"127.0.0.1"}, .submissionsPerMinute = 1});
    EXPECT_EQ(httpGet(base + route("A"), {"X-Forwarded-For: 198.51.100.1"}).status, 200);
    EXPECT_EQ(httpGet(base + route("B"), {"X-Forwarded-For: 198.51.100.2"}).status, 200);
    EXPECT_EQ(httpGet(base + route("C"), {"X-Forwarded-For: 198.51.100.9, 198.51.100.1"}).status,
              429);
    const std::vector<std::string> lines = logLines(3);
    // The three requests run one after another, so the lines come in request order.
    ASSERT_EQ(lines.size(), 3u);
    // The sink adds the time and severity; the line itself starts with the sender.
    EXPECT_TRUE(lines[0].starts_with("198.51.100.1 \"GET /highscore?eintrag=")) << lines[0];
    EXPECT_NE(lines[0].find("\" 200 "), std::string::npos);
    // The name and the score text are logged in quotes, followed by the outcome.
    EXPECT_NE(lines[0].find("\"A\" \"250\" stored"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[2].starts_with("198.51.100.1 ")) << lines[2];
    EXPECT_NE(lines[2].find("\" 429 "), std::string::npos);
}

TEST(ServiceSettings, ListenAddresses) {
    EXPECT_EQ(parseListenAddress("localhost:8642").host, "localhost");
    EXPECT_EQ(parseListenAddress("[::1]:0").host, "::1");
    // A bare port, an empty host, an empty port, a port above 65535, IPv6 without brackets and a
    // port that is not a number each throw.
    for (const char* wrong : {"8642", ":8642", "host:", "host:65536", "::1:80", "h:8x"}) {
        EXPECT_THROW(parseListenAddress(wrong), Failure) << wrong;
    }

    // A bare service with a null store answers 200 on any path.
    HighscoreService local(nullptr, {.listen = "localhost:0", .bare = true});
    EXPECT_EQ(httpGet("http://" + local.address() + "/anything").status, 200);

    // A failure to listen is of its own kind and names the address and the system's reason.
    const std::pair<std::string, std::string> failing[] = {
        {local.address(), local.address() + ": Address already in use"},
        {"no-such-host.invalid:0", "cannot find no-such-host.invalid: "},
    };
    for (const auto& [listen, reason] : failing) {
        try {
            HighscoreService refused(nullptr, {.listen = listen, .bare = true});
            // Reached only if the constructor listened instead of throwing.
            ADD_FAILURE() << "listening on " << listen;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::CannotListen) << failure.what();
            EXPECT_EQ(failure.details().text, listen);
            EXPECT_NE(failure.details().reason.find(reason), std::string::npos) << failure.what();
        }
    }
}

}  // namespace
}  // namespace vandrel
