// Who sent a request, and whether that sender is over its rate.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vandrel {

// A numeric address as text: IPv4 dotted, IPv6 in its shortest form, an IPv4-mapped IPv6
// address as the IPv4 address it is. Nothing when `text` is no numeric address.
std::optional<std::string> normalAddress(std::string_view text);
std::string addressText(const sockaddr* address);

// What a sender is counted as, for its rate and its connections: an IPv4 address, or an IPv6
// address's /64, the block one subscriber usually has ("2001:db8:1:2::/64").
std::string addressBlock(const std::string& address);

// The sender of a request from `peer` (normalized). When the peer is one of the trusted
// proxies, the sender is the right-most address of the X-Forwarded-For values (all of them,
// in order) that is not itself a trusted proxy; a value that is no address leaves the peer as
// the sender, so a broken proxy never lets a client choose whom it pretends to be.
std::string senderOf(const std::string& peer, const std::vector<std::string>& trustedProxies,
                     const std::vector<std::string_view>& forwardedFor);

// A token bucket per sender: `perMinute` submissions a minute, as many at once. IPv6 senders
// are counted per /64, the block one subscriber usually has. The table is bounded and kept in
// order of use, so a decision takes the same few steps however full it is: when it is full, a
// new sender takes the place of the least recently seen one. A new player is never locked out
// by a full table; whoever filled it with that many addresses has that many full buckets
// anyway, so starting one of them afresh gives them nothing they lacked.
class RateLimit {
  public:
    using Clock = std::chrono::steady_clock;

    struct Admission {
        bool allowed = false;
        int retryAfterSeconds = 0;  // when refused: seconds until a retry can be admitted
    };

    RateLimit(double perMinute, std::size_t maxSenders = 100000);

    // Takes one token of the sender's, if there is one.
    Admission admit(const std::string& sender, Clock::time_point now = Clock::now());

    // Senders in the table.
    std::size_t size();

  private:
    struct Bucket {
        std::string key;
        double tokens;
        Clock::time_point updated;
    };

    double refilled(const Bucket& bucket, Clock::time_point now) const;
    int secondsUntil(double tokens, double wanted) const;

    double perSecond_;
    double capacity_;
    std::size_t maxSenders_;
    std::mutex mutex_;
    std::list<Bucket> used_;  // the most recently used first
    std::unordered_map<std::string, std::list<Bucket>::iterator> buckets_;
};

}  // namespace vandrel
