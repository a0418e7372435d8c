/*
 * Checks, as tables of inputs and expected results, how the sender of a request is taken from its
 * peer address and any X-Forwarded-For header lines, how an address is normalised and reduced to
 * the block it is counted under, and how RateLimit admits each block with a refilling bucket. The
 * RateLimit tests pass explicit times built from one start point, so refills and retry-after
 * values are computed rather than waited for. When RateLimit's table is full, a new sender
 * replaces the least recently seen one.
 */
#include "server/sender.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

// The header counts only when the peer is one of the proxies; then the right-most entry that is
// not itself a proxy is the sender, and the peer is kept whenever that entry is not a plain
// address.
TEST(Sender, ComesFromXForwardedForOnlyThroughATrustedProxy) {
    const std::vector<std::string> proxies{"10.0.0.1", "10.0.0.2"};
    struct Case {
        std::string peer;
        std::vector<std::string_view> forwarded;
        std::string sender;
    };
    // Several header lines act as one list: in the fourth case the last line holds the right-most
    // entry, and its trailing space is trimmed. An entry with a port or a word falls back to the
    // peer, IPv6 comes back lower-case, and an IPv4-mapped form becomes plain IPv4.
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
        // The trace names the peer and the last header line, so a failing row can be told apart
        // inside the loop.
        SCOPED_TRACE(c.peer + " " + (c.forwarded.empty() ? "" : std::string(c.forwarded.back())));
        EXPECT_EQ(senderOf(c.peer, proxies, c.forwarded), c.sender);
    }
    // A host name is not an address, so normalAddress gives nullopt for it rather than resolving
    // it.
    EXPECT_EQ(normalAddress(" ::ffff:127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(normalAddress("localhost"), std::nullopt);
}

TEST(Sender, IsCountedPerIpv4AddressOrIpv6Slash64) {
    // IPv4 addresses are counted one by one, but every IPv6 address is cut to its /64 prefix, so
    // all the addresses of one subnet share a counter; ::1 falls in ::/64.
    const std::pair<const char*, const char*> blocks[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, block] : blocks) {
        EXPECT_EQ(addressBlock(address), block) << address;
    }
}

TEST(RateLimit, AllowsAFewAMinutePerSenderAndPerIpv6Block) {
    // Three a minute and room for four senders: a full bucket holds three tokens, and one comes
    // back every 60 / 3 = 20 seconds.
    RateLimit rate(3, 4);
    const auto start = RateLimit::Clock::now();
    const auto allowed = [&](const char* sender, std::chrono::seconds later = {}) {
        return rate.admit(sender, start + later).allowed;
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(allowed("192.0.2.1"));
    }
    // The fourth request at the same instant finds the bucket empty, so the wait is one full token
    // period.
    const RateLimit::Admission refused = rate.admit("192.0.2.1", start);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.retryAfterSeconds, 20) << "3 a minute: one token every 20 s";
    EXPECT_TRUE(allowed("192.0.2.2"));
    // Fifteen seconds on, the next token is 20 - 15 = 5 seconds away, and this refused call does
    // not push it later.
    EXPECT_EQ(rate.admit("192.0.2.1", start + std::chrono::seconds(15)).retryAfterSeconds, 5);
    EXPECT_TRUE(allowed("192.0.2.1", std::chrono::seconds(21)));

    // Three addresses of one /64 use up that block's three tokens, so a fourth address of the same
    // block is refused although it was never seen.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(allowed(("2001:db8:1:2::" + std::to_string(i + 1)).c_str()));
    }
    EXPECT_FALSE(allowed("2001:db8:1:2:ffff::9"));  // the same /64
}

TEST(RateLimit, AFullTableMakesRoomByForgettingTheLeastRecentlySeenSender) {
    // A sender refused at a later time also becomes the most recently seen, and a sender that was
    // forgotten comes back with a full bucket.
    RateLimit rate(6, 2);  // one token every 10 s, two senders
    const auto start = RateLimit::Clock::now();
    const auto at = [&](int seconds) { return start + std::chrono::seconds(seconds); };
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(rate.admit("192.0.2.1", at(0)).allowed);
    }
    EXPECT_FALSE(rate.admit("192.0.2.1", at(0)).allowed);
    EXPECT_TRUE(rate.admit("192.0.2.2", at(1)).allowed);
    // Two seconds is short of the 10 s a token takes, so the bucket is still empty.
    EXPECT_FALSE(rate.admit("192.0.2.1", at(2)).allowed) << "seen again: the most recent now";
    // The table is full; the least recently seen is 192.0.2.2, whose place 192.0.2.3 takes.
    EXPECT_TRUE(rate.admit("192.0.2.3", at(3)).allowed);
    EXPECT_EQ(rate.size(), 2u);
    // Four seconds after it was emptied, still no token has come back.
    EXPECT_FALSE(rate.admit("192.0.2.1", at(4)).allowed) << "still remembered, still empty";
    EXPECT_TRUE(rate.admit("192.0.2.2", at(5)).allowed) << "forgotten: a new sender again";
}

// The table full of active senders (100,000 forwarded addresses, say): each new sender is
// admitted, at once. Scanning the table for each of them, as a sweep would, takes seconds for
// these 2,000.
TEST(RateLimit, ANewSenderIsAdmittedAtOnceWhenTheTableIsFull) {
    constexpr int senders = 100000;
    RateLimit rate(6, senders);
    const auto start = RateLimit::Clock::now();
    // Spreads i over the last three octets under 10/8; for i = 100000, 100000 >> 16 = 1, then
    // 34464 >> 8 = 134, with 160 left, giving 10.1.134.160.
    const auto address = [](int i) {
        return "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
               std::to_string(i & 255);
    };
    for (int i = 0; i < senders; ++i) {
        ASSERT_TRUE(rate.admit(address(i), start).allowed);
    }
    const auto asked = std::chrono::steady_clock::now();
    // Each of these 2,000 new senders needs an eviction; the 200 ms bound on the whole loop fails
    // if finding the least recently seen sender walks the table.
    for (int i = senders; i < senders + 2000; ++i) {
        ASSERT_TRUE(rate.admit(address(i), start).allowed) << address(i);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
    EXPECT_EQ(rate.size(), static_cast<std::size_t>(senders));
    // A sender outside 10/8 is still admitted into the full table.
    EXPECT_TRUE(rate.admit("192.0.2.1", start).allowed) << "a new player is never locked out";
}

}  // namespace
}  // namespace vandrel
