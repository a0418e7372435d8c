// The highscore list on HTTP: libmicrohttpd receives (its limits and timeouts set here, in one
// place), the router decides, the writer stores. Used by `vandrel-highscores serve`
// and, with a memory store, by `vandrel-files receive`.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/log.h"
#include "server/router.h"
#include "server/store/highscore_store.h"
#include "server/store/writer.h"

namespace vandrel {

inline constexpr std::string_view defaultListen = "127.0.0.1:8642";

// One receiving thread per processor, at least two: more only switch between each other.
inline unsigned defaultThreads() {
    return std::max(2u, std::thread::hardware_concurrency());
}

struct ServiceSettings {
    std::string listen = std::string(defaultListen);  // HOST:PORT; a host name is resolved
    std::string route = std::string(defaultRoute);    // path and query that precede the numbers
    std::vector<std::string> trustedProxies{};        // numeric addresses, normalized
    double submissionsPerMinute = 6;                  // per sender
    unsigned threads = defaultThreads();              // libmicrohttpd's pool, each on epoll
    unsigned connectionLimit = 1024;                  // all connections at once
    unsigned perAddressLimit = 32;                    // connections from one address at once
    unsigned timeoutSeconds = 10;                     // a connection idle this long is closed
    std::size_t connectionMemory = 8192;              // request line and headers, per connection
    WriterLimits commit{};
    // Besides loopback, the addresses (numeric, normalized) that may read /metrics.
    std::vector<std::string> metricsFrom{};
    std::string version = "unknown";  // told by /metrics
    // Answers 200 to everything and stores nothing: the floor a benchmark compares with.
    bool bare = false;
    // One line per request and per event, with its severity (default: writeLog).
    std::function<void(Severity, const std::string&)> log{};
    // Told each submission after its commit, on the writer thread.
    std::function<void(const Entry&, const std::string& sender, StoreOutcome)> stored{};
    // Seconds since 1970 for each submission's date (default: the system clock).
    std::function<std::int64_t()> clock{};
};

// HOST:PORT or [IPv6]:PORT with a port from 0 to 65535 (0 picks a free one). Fails with
// InvalidArgument.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};
ListenAddress parseListenAddress(std::string_view text);

class HighscoreService {
  public:
    // Starts listening. `store` may be null only with `bare`. Fails with a Failure saying why.
    HighscoreService(HighscoreStore* store, ServiceSettings settings);
    HighscoreService(const HighscoreService&) = delete;
    HighscoreService& operator=(const HighscoreService&) = delete;
    ~HighscoreService();

    // "127.0.0.1:8642", "[::1]:8642": where it listens, with the port it got.
    std::string address() const;
    std::uint16_t port() const;

    // Stops accepting and closes the connections that wait for a request; lets the requests
    // under way finish within `grace` (past it, a database call under way is cut short and what
    // waits to be stored is answered 503: nothing is left without an answer), then closes.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vandrel
