#include "window/toolkit/win32/submitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/failure.h"
#include "submission/web_address.h"
#include "tests/window/toolkit/win32/loopback_server.h"
#include "tests/window/toolkit/win32/test_support.h"

namespace vandrel::toolkit {
namespace {

using test::LoopbackServer;
using test::pumpUntil;

WebAddress base(const LoopbackServer& server, const std::string& path) {
    return parseWebAddress("http://127.0.0.1:" + std::to_string(server.port()) + path);
}

// The lines of a request after its request line, without the empty line that ends it, sorted.
std::vector<std::string> headerLines(const std::string& request) {
    std::vector<std::string> lines;
    std::size_t start = request.find("\r\n") + 2;
    for (std::size_t end; (end = request.find("\r\n", start)) != std::string::npos && end > start;
         start = end + 2) {
        lines.push_back(request.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Counted {
    int idle = 0;
    Submitter submitter;
    explicit Counted(DWORD deadlineMs = requestPolicy.deadlineMs)
        : submitter([this] { ++idle; }, deadlineMs) {}
};

// The target goes out byte for byte as the address rule made it, escapes and their case included,
// over HTTP/1.1 with Host and the model's header fields and nothing else.
TEST(Submitter, SendsExactlyTheTargetAndTheModelsHeaders) {
    const char* const paths[] = {
        "/%7euser/%41%2f%e4/./a/../hs.php?d=%7e%2F%2f&e=97,98,99,",
        // Characters a request line cannot carry, a "%" that starts no escape and one that does.
        "/Liste f\xFCr alle/eintragen.php?n=J\xFCrgen&x=100%&y=%41&d=97,98,99,",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        LoopbackServer server(LoopbackServer::Answer::HeadersForever);
        Counted counted;
        const WebAddress address = base(server, path);
        counted.submitter.send(address);
        ASSERT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 5000));
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& request = requests[0];
        EXPECT_EQ(request.substr(0, request.find("\r\n") + 2),
                  "GET " + address.target + " HTTP/1.1\r\n");
        std::vector<std::string> expected{"Host: 127.0.0.1:" + std::to_string(server.port())};
        for (const HeaderField& field : requestPolicy.headers) {
            expected.push_back(std::string(field.name) + ": " + std::string(field.value));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(headerLines(request), expected) << request;
        EXPECT_EQ(counted.submitter.pending(), 0);
    }
}

TEST(Submitter, EndsOnceTheHeadersArriveWithoutReadingTheAnswer) {
    LoopbackServer server(LoopbackServer::Answer::HeadersForever);
    Counted counted(60000);
    const ULONGLONG start = ::GetTickCount64();
    counted.submitter.send(base(server, "/h?d=97,"));
    EXPECT_EQ(counted.submitter.pending(), 1);
    // The body announced is 100 MB and never comes; the request ends long before any deadline.
    ASSERT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 10000));
    EXPECT_LT(::GetTickCount64() - start, 5000u);
    EXPECT_TRUE(pumpUntil([&] { return server.clientClosed(); }, 5000));
}

TEST(Submitter, AServerThatNeverAnswersIsLeftAtTheDeadline) {
    LoopbackServer server(LoopbackServer::Answer::Silence);
    Counted counted(800);
    const ULONGLONG start = ::GetTickCount64();
    counted.submitter.send(base(server, "/h?d=97,"));
    ASSERT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 10000));
    const ULONGLONG took = ::GetTickCount64() - start;
    EXPECT_GE(took, 700u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(counted.submitter.pending(), 0);
}

TEST(Submitter, ARefusedConnectionEndsTheRequestQuietly) {
    int closedPort = 0;
    {
        LoopbackServer gone(LoopbackServer::Answer::Silence);
        closedPort = gone.port();
    }
    Counted counted;
    counted.submitter.send(
        parseWebAddress("http://127.0.0.1:" + std::to_string(closedPort) + "/h?d=97,"));
    EXPECT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 8000));
    EXPECT_EQ(counted.submitter.pending(), 0);
}

}  // namespace
}  // namespace vandrel::toolkit
