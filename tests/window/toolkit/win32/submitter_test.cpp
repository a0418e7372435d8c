#include "window/toolkit/win32/submitter.h"

#include <gtest/gtest.h>

#include "core/failure.h"
#include "submission/web_address.h"
#include "tests/window/toolkit/win32/loopback_server.h"
#include "tests/window/toolkit/win32/test_support.h"

namespace vandrel::toolkit {
namespace {

using test::LoopbackServer;
using test::pumpUntil;

std::string base(const LoopbackServer& server, const char* path) {
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

struct Counted {
    int idle = 0;
    Submitter submitter;
    explicit Counted(DWORD deadlineMs = Submitter::defaultDeadlineMs)
        : submitter([this] { ++idle; }, deadlineMs) {}
};

TEST(Submitter, RefusesWhatCannotBeRequestedBeforeSending) {
    Counted counted;
    for (const char* address :
         {"file:///c:/windows/win.ini", "ftp://127.0.0.1/x", "data:text/plain,1,",
          "javascript:alert(1)", "http://", "http://exa mple/", "http://127.0.0.1:9/h?x=1#e=1,2,",
          "http://user:secret@127.0.0.1/h?d="}) {
        try {
            counted.submitter.send(address);
            ADD_FAILURE() << address << " was sent";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::NavigationRefused) << address;
        }
    }
    EXPECT_EQ(counted.submitter.pending(), 0);
    EXPECT_FALSE(counted.submitter.used());  // no session was even opened
}

TEST(Submitter, SendsTheRequestLineExactlyAsTheAddressRuleMakesIt) {
    LoopbackServer server(LoopbackServer::Answer::HeadersForever);
    Counted counted;
    // Characters a request line cannot carry, a "%" that starts no escape and one that does.
    const std::string address =
        base(server, "/Liste f\xFCr alle/eintragen.php?n=J\xFCrgen&x=100%&y=%41&d=") + "97,98,99,";
    counted.submitter.send(address);
    ASSERT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 5000));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    const std::string expected = "GET " + parseWebAddress(address).target + " HTTP/1.1\r\n";
    EXPECT_EQ(request.substr(0, request.find("\r\n") + 2), expected);
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos)
        << request;
    EXPECT_NE(request.find("\r\nUser-Agent: Vandrel/1.0\r\n"), std::string::npos) << request;
    EXPECT_EQ(counted.submitter.pending(), 0);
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
    counted.submitter.send("http://127.0.0.1:" + std::to_string(closedPort) + "/h?d=97,");
    EXPECT_TRUE(pumpUntil([&] { return counted.idle == 1; }, 8000));
    EXPECT_EQ(counted.submitter.pending(), 0);
}

}  // namespace
}  // namespace vandrel::toolkit
