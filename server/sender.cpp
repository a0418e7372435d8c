#include "server/sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vandrel {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isTrusted(const std::string& address, const std::vector<std::string>& trusted) {
    return std::ranges::find(trusted, address) != trusted.end();
}

}  // namespace

std::string addressBlock(const std::string& sender) {
    in6_addr v6{};
    if (sender.find(':') == std::string::npos || inet_pton(AF_INET6, sender.c_str(), &v6) != 1) {
        return sender;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

std::optional<std::string> normalAddress(std::string_view given) {
    const std::string text(trimmed(given));
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char shown[INET_ADDRSTRLEN];
        return std::string(inet_ntop(AF_INET, &v4, shown, sizeof shown));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        char shown[INET6_ADDRSTRLEN];
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4, v6.s6_addr + 12, 4);
            return std::string(inet_ntop(AF_INET, &v4, shown, sizeof shown));
        }
        return std::string(inet_ntop(AF_INET6, &v6, shown, sizeof shown));
    }
    return std::nullopt;
}

std::string addressText(const sockaddr* address) {
    char shown[INET6_ADDRSTRLEN] = "?";
    if (address && address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, shown,
                  sizeof shown);
    } else if (address && address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, shown,
                  sizeof shown);
    }
    return normalAddress(shown).value_or(shown);
}

std::string senderOf(const std::string& peer, const std::vector<std::string>& trustedProxies,
                     const std::vector<std::string_view>& forwardedFor) {
    if (!isTrusted(peer, trustedProxies)) {
        return peer;
    }
    std::vector<std::string_view> hops;
    for (std::string_view value : forwardedFor) {
        while (!value.empty()) {
            const std::size_t comma = value.find(',');
            hops.push_back(trimmed(value.substr(0, comma)));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const std::optional<std::string> address = normalAddress(*hop);
        if (!address) {
            return peer;
        }
        if (!isTrusted(*address, trustedProxies)) {
            return *address;
        }
    }
    return peer;
}

RateLimit::RateLimit(double perMinute, std::size_t maxSenders)
    : perSecond_(perMinute / 60.0),
      capacity_(std::max(1.0, perMinute)),
      maxSenders_(std::max<std::size_t>(1, maxSenders)) {}

double RateLimit::refilled(const Bucket& bucket, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.updated).count();
    return std::min(capacity_, bucket.tokens + std::max(0.0, seconds) * perSecond_);
}

int RateLimit::secondsUntil(double tokens, double wanted) const {
    return std::max(1, static_cast<int>(std::ceil((wanted - tokens) / perSecond_)));
}

RateLimit::Admission RateLimit::admit(const std::string& sender, Clock::time_point now) {
    std::string key = addressBlock(sender);
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(key);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxSenders_) {
            buckets_.erase(used_.back().key);
            used_.pop_back();
        }
        used_.push_front(Bucket{key, capacity_, now});
        found = buckets_.emplace(std::move(key), used_.begin()).first;
    } else {
        used_.splice(used_.begin(), used_, found->second);
    }
    Bucket& bucket = *found->second;
    bucket.tokens = refilled(bucket, now);
    bucket.updated = now;
    if (bucket.tokens < 1.0) {
        return {false, secondsUntil(bucket.tokens, 1.0)};
    }
    bucket.tokens -= 1.0;
    return {true, 0};
}

std::size_t RateLimit::size() {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

}  // namespace vandrel
