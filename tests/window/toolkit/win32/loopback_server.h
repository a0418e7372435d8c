// A tiny HTTP listener on 127.0.0.1 for the submitter's tests: records what arrives and answers
// as told, on a thread of its own. Every wait is bounded.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vandrel::test {

class LoopbackServer {
  public:
    enum class Answer {
        Silence,         // accepts, reads the request, never answers
        HeadersForever,  // answers the headers of an endless body, then sends nothing more
    };

    explicit LoopbackServer(Answer answer);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    int port() const { return port_; }
    // The requests so far, each up to and including its empty line.
    std::vector<std::string> requests() const;
    // Whether the client has closed the connection of the first request.
    bool clientClosed() const { return clientClosed_; }

  private:
    void serve();

    Answer answer_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> clientClosed_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vandrel::test
