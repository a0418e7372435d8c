#include "server/sender.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(Sender, ComesFromXForwardedForOnlyThroughATrustedProxy) {
    const std::vector<std::string> proxies{"10.0.0.1", "10.0.0.2"};
    struct Case {
        std::string peer;
        std::vector<std::string_view> forwarded;
        std::string sender;
    };
    const Case cases[] = {
        {"192.0.2.7", {"198.51.100.1"}, "192.0.2.7"},  // not a proxy: the header is ignored
        {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {"1.1.1.1, 198.51.100.1"}, "198.51.100.1"},  // the right-most one
        {"10.0.0.1", {"1.1.1.1", "198.51.100.1 "}, "198.51.100.1"},
        {"10.0.0.1", {"198.51.100.1, 10.0.0.2"}, "198.51.100.1"},  // through both proxies
        {"10.0.0.1", {}, "10.0.0.1"},
        {"10.0.0.1", {"1.1.1.1, unknown"}, "10.0.0.1"},  // never a client's own choice
        {"10.0.0.1", {"1.1.1.1, 198.51.100.1:80"}, "10.0.0.1"},
        {"10.0.0.1", {"2001:DB8::1"}, "2001:db8::1"},
        {"10.0.0.1", {"::ffff:198.51.100.1"}, "198.51.100.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer + " " + (c.forwarded.empty() ? "" : std::string(c.forwarded.back())));
        EXPECT_EQ(senderOf(c.peer, proxies, c.forwarded), c.sender);
    }
    EXPECT_EQ(normalAddress(" ::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(normalAddress("localhost"), std::nullopt);
}

TEST(RateLimit, AllowsAFewAMinutePerSenderAndPerIpv6Block) {
    RateLimit rate(3, 4);
    const auto start = RateLimit::Clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rate.allow("192.0.2.1", start));
    }
    EXPECT_FALSE(rate.allow("192.0.2.1", start));
    EXPECT_TRUE(rate.allow("192.0.2.2", start));
    EXPECT_FALSE(rate.allow("192.0.2.1", start + std::chrono::seconds(19)));
    EXPECT_TRUE(rate.allow("192.0.2.1", start + std::chrono::seconds(21)));  // 3 a minute
    EXPECT_EQ(rate.retryAfterSeconds(), 20);

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rate.allow("2001:db8:1:2::" + std::to_string(i + 1), start));
    }
    EXPECT_FALSE(rate.allow("2001:db8:1:2:ffff::9", start));  // the same /64
    // The table holds four senders; a fifth waits until one of them is idle again.
    EXPECT_TRUE(rate.allow("192.0.2.3", start));
    EXPECT_FALSE(rate.allow("192.0.2.4", start));
    EXPECT_TRUE(rate.allow("192.0.2.4", start + std::chrono::minutes(2)));
}

}  // namespace
}  // namespace vandrel
