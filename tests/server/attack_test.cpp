// Hostile clients on loopback: every attack is bounded in bytes and time, and the service must
// keep answering valid submissions while it lasts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "cipher/cipher.h"
#include "server/http/service.h"
#include "server/store/memory_store.h"
#include "submission/submission.h"
#include "tests/server/forwarding_store.h"
#include "tests/server/http_client.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;

// A raw TCP connection from `from` to the service, for requests no client library would send.
class RawConnection {
  public:
    RawConnection(std::uint16_t port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
        inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in to{
            .sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection() { ::close(fd_); }

    bool connected() const { return connected_; }

    // False once the service has closed the connection.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What arrives until the service closes the connection, `within` passes or `until` (when
    // given) has arrived.
    std::string receive(std::chrono::milliseconds within, std::string_view until = {}) {
        std::string received;
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<std::size_t>(n));
            if (!until.empty() && received.find(until) != std::string::npos) {
                break;
            }
        }
        return received;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

class Attack : public ::testing::Test {
  protected:
    void SetUp() override {
        service.emplace(store.get(), ServiceSettings{.listen = "127.0.0.1:0",
                                                     .submissionsPerMinute = 1000,
                                                     .timeoutSeconds = 3,
                                                     .log = [](Severity, const std::string&) {}});
    }

    bool validSubmissionIsStored(const std::string& name) {
        const test::Reply reply =
            test::httpGet("http://" + service->address() +
                          "/highscore?eintrag=" + WebCrypt(submissionRecord(name, "250", "3")));
        return reply.status == 200 && reply.body == "stored\n";
    }

    std::unique_ptr<HighscoreStore> store = makeMemoryStore({});
    std::optional<HighscoreService> service;
};

TEST_F(Attack, OversizedRequestLinesAndHeadersAreRefusedWholeOrInPieces) {
    struct Case {
        const char* title;
        std::string request;
    };
    const Case cases[] = {
        {"a request line of 9 KB",
         "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a request line of 60 KB",
         "GET /" + std::string(60000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a request line of 3 KB",
         "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"one header of 9 KB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n"},
        {"one header of 60 KB",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60000, 'h') + "\r\n\r\n"},
        {"4000 small headers",
         [] {
             std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
             for (int i = 0; i < 4000; ++i) {
                 many += "X-" + std::to_string(i) + ": y\r\n";
             }
             return many + "\r\n";
         }()},
    };
    for (const bool inPieces : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.title) + (inPieces ? " in pieces" : " at once"));
            RawConnection raw(service->port());
            ASSERT_TRUE(raw.connected());
            bool sentAll = true;
            if (inPieces) {
                for (std::size_t at = 0; at < c.request.size() && sentAll; at += 500) {
                    sentAll = raw.send(std::string_view(c.request).substr(at, 500));
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            } else {
                sentAll = raw.send(c.request);
            }
            const std::string answer = raw.receive(std::chrono::seconds(5));
            // Either a refusal or a connection closed before the whole request was taken.
            const bool refused = answer.starts_with("HTTP/1.1 414") ||
                                 answer.starts_with("HTTP/1.1 431") || (answer.empty() && !sentAll);
            EXPECT_TRUE(refused) << answer.substr(0, 80) << (sentAll ? " (all sent)" : "");
            EXPECT_TRUE(validSubmissionIsStored(std::string("V") + (inPieces ? "p" : "w") +
                                                std::to_string(&c - cases)));
        }
    }
}

TEST_F(Attack, SlowConnectionsFromOneAddressDoNotKeepOthersOut) {
    // 70 connections from 127.0.0.2, each trickling a header byte every 200 ms.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 70; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service->port(), "127.0.0.2"));
        slow.back()->send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    const auto until = Clock::now() + std::chrono::milliseconds(2500);
    int submissions = 0;
    while (Clock::now() < until) {
        for (auto& connection : slow) {
            connection->send("a");
        }
        const auto asked = Clock::now();
        EXPECT_TRUE(validSubmissionIsStored("S" + std::to_string(submissions++)));
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(submissions, 5);
    EXPECT_EQ(store->top(100).size(), static_cast<std::size_t>(submissions));
}

TEST_F(Attack, OneAddressHoldsAtMostItsShareOfConnections) {
    std::vector<std::unique_ptr<RawConnection>> held;  // kept open: keep-alive
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<RawConnection>(service->port(), "127.0.0.3"));
        held.back()->send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    int answered = 0;
    for (auto& connection : held) {
        answered += connection->receive(std::chrono::seconds(2), "\r\n\r\nok\n")
                        .starts_with("HTTP/1.1 200");
    }
    EXPECT_EQ(answered, 32) << "the default per-address limit";
    EXPECT_TRUE(validSubmissionIsStored("Other")) << "another address is still let in";
}

// Framing that a proxy in front could read otherwise than the service: each is refused with
// 400 and the connection closed, so that nothing after it is taken for a second request.
TEST_F(Attack, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
    const std::string smuggled = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* title;
        std::string request;
        const char* reason;
    };
    const Case cases[] = {
        {"Content-Length 0, then 40",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 40\r\n\r\n" + smuggled,
         "more than one Content-Length"},
        {"a blank before the colon",
         "GET / HTTP/1.1\r\nHost: x\r\nContent-Length : 40\r\n\r\n" + smuggled,
         "a header name holds a blank"},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n" + smuggled,
         "an HTTP/1.1 request has one Host header"},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled,
         "an HTTP/1.1 request has one Host header"},
        // Refused by libmicrohttpd before any hook runs; 0.9.75 sends its status line twice, on
        // a connection it then closes.
        {"Content-Length -1", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n" + smuggled,
         "Bad Request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        RawConnection raw(service->port());
        ASSERT_TRUE(raw.connected());
        raw.send(c.request);
        const auto asked = Clock::now();
        const std::string answer = raw.receive(std::chrono::seconds(5));
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << "closed at once";
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer.substr(0, 80);
        EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
        EXPECT_EQ(answer.find("200 OK"), std::string::npos) << "the smuggled request was served";
    }
    // HTTP/1.0 has no Host to require.
    RawConnection old(service->port());
    old.send("GET /healthz HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(old.receive(std::chrono::seconds(5)).starts_with("HTTP/1.1 200"));
}

// The count of the metric line `vandrel_highscores_<counter>{status="S",reason="R"}`, or -1.
long counted(const std::string& metrics, const std::string& counter, const std::string& kind) {
    const std::string line = "vandrel_highscores_" + counter + "{" + kind + "} ";
    const std::size_t at = metrics.find(line);
    return at == std::string::npos ? -1 : std::stol(metrics.substr(at + line.size()));
}

// Everything served is counted, the library's own refusals too; what a client left before is
// counted apart from what was answered.
TEST(Counting, EveryAnswerIsCountedByItsKindAndClientsThatLeftApart) {
    // A store that takes its time, so that the clients leave while their submissions wait.
    class SlowStore final : public test::ForwardingStore {
      public:
        std::vector<StoreOutcome> store(std::span<const Entry> entries) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return inner->store(entries);
        }
    } store;
    HighscoreService service(
        &store,
        {.listen = "127.0.0.1:0", .submissionsPerMinute = 1000, .log = [](Severity, const std::string&) {}});
    const std::string base = "http://" + service.address();
    {
        RawConnection line(service.port());
        line.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(line.receive(std::chrono::seconds(5)).rfind("HTTP/1.1 414", 0), 0u);
        RawConnection header(service.port());
        header.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n");
        EXPECT_EQ(header.receive(std::chrono::seconds(5)).rfind("HTTP/1.1 431", 0), 0u);
    }
    for (int i = 0; i < 5; ++i) {
        RawConnection leaving(service.port());
        leaving.send("GET /highscore?eintrag=" +
                     WebCrypt(submissionRecord("L" + std::to_string(i), "250", "3")) +
                     " HTTP/1.1\r\nHost: x\r\n\r\n");
    }  // closed at once, long before the commit
    EXPECT_EQ(test::httpGet(base +
                            "/highscore?eintrag=" + WebCrypt(submissionRecord("Stays", "250", "3")))
                  .body,
              "stored\n");

    // The five are stored, but none of them heard it; their lines come when their requests end.
    const auto until = Clock::now() + std::chrono::seconds(10);
    std::string metrics;
    while (Clock::now() < until) {
        metrics = test::httpGet(base + "/metrics").body;
        if (counted(metrics, "unanswered_total", R"(status="200",reason="stored")") == 5) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(counted(metrics, "unanswered_total", R"(status="200",reason="stored")"), 5)
        << metrics;
    EXPECT_EQ(counted(metrics, "answers_total", R"(status="200",reason="stored")"), 1) << metrics;
    EXPECT_EQ(counted(metrics, "answers_total", R"(status="414",reason="target_too_long")"), 1)
        << metrics;
    EXPECT_EQ(counted(metrics, "answers_total", R"(status="431",reason="headers_too_large")"), 1)
        << metrics;
    EXPECT_EQ(store.top(10).size(), 6u);
}

}  // namespace
}  // namespace vandrel
