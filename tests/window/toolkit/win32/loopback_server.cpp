/*
 * Serves one-shot HTTP replies on a free loopback port for tests. serve runs on its own thread: it
 * accepts a connection, reads it up to the blank line, records the text under mutex_ and, for
 * HeadersForever, sends headers announcing a long body. It then watches for the client closing the
 * connection, which sets clientClosed_. Its waits are 50 ms polls that check stopping_, which the
 * destructor sets before joining.
 */
#include "tests/window/toolkit/win32/loopback_server.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace vandrel::test {
namespace {

// Waits up to `ms` for `socket` to be readable.
bool readable(SOCKET socket, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // A 50 ms wait becomes {0 s, 50000 µs}; with one socket in the set, select returns 1 only when
    // that socket is readable.
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &wait) == 1;
}

}  // namespace

LoopbackServer::LoopbackServer(Answer answer) : answer_(answer) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so bind takes a free port and getsockname writes it back into address
    // for port_.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, so serve finds listener_ and port_ already set.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    // Joined before closesocket, so serve never polls a closed listener.
    thread_.join();
    ::closesocket(listener_);
    ::WSACleanup();
}

std::vector<std::string> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::serve() {
    std::vector<SOCKET> connections;
    while (!stopping_) {
        if (!readable(listener_, 50)) {
            continue;
        }
        const SOCKET connection = ::accept(listener_, nullptr, nullptr);
        if (connection == INVALID_SOCKET) {
            continue;
        }
        connections.push_back(connection);
        std::string request;
        char buffer[4096];
        // At most 100 rounds of 50 ms, about five seconds; the text is recorded even if its blank
        // line never arrived.
        for (int waits = 0; waits < 100 && request.find("\r\n\r\n") == std::string::npos; ++waits) {
            if (readable(connection, 50)) {
                const int n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(n));
            }
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        if (answer_ == Answer::HeadersForever) {
            const std::string headers =
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000000\r\n\r\n";
            ::send(connection, headers.data(), static_cast<int>(headers.size()), 0);
        }
        // Watches the connection until the client lets go of it or the server stops.
        while (!stopping_ && connections.size() == 1) {
            // Only while exactly one connection has been accepted; later connections are read and
            // recorded but not watched.
            if (readable(connection, 50)) {
                if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
                    clientClosed_ = true;
                    break;
                }
            }
        }
    }
    // Connections stay open until the server stops, so the client is never the one to see the
    // server close first.
    for (const SOCKET connection : connections) {
        ::closesocket(connection);
    }
}

}  // namespace vandrel::test
