#include "server/http/service.h"

#include <microhttpd.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/failure.h"
#include "server/listing.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/ranked_read.h"
#include "server/sender.h"
#include "submission/web_address.h"

namespace vandrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t maxLogTarget = 300;
// How libmicrohttpd (0.9) reports an error answer of its own; the status is its first argument.
constexpr std::string_view libraryAnswerFormat =
    "Error processing request (HTTP response code is %u";
constexpr int listenBacklog = 256;

[[noreturn]] void invalid(std::string_view text, std::string reason) {
    throw Failure(FailureKind::InvalidArgument,
                  {.text = std::string(text.substr(0, 200)), .reason = std::move(reason)});
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A request target as a log may show it: printable ASCII, anything else as \xNN, cut short.
std::string shownTarget(std::string_view text) {
    std::string shown;
    for (const char c : text.substr(0, maxLogTarget)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return text.size() > maxLogTarget ? shown + "..." : shown;
}

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* endingText(MHD_RequestTerminationCode code) {
    switch (code) {
        case MHD_REQUEST_TERMINATED_COMPLETED_OK:
            return "answered";
        case MHD_REQUEST_TERMINATED_TIMEOUT_REACHED:
            return "timed out";
        case MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN:
            return "closed at shutdown";
        case MHD_REQUEST_TERMINATED_CLIENT_ABORT:
        case MHD_REQUEST_TERMINATED_READ_ERROR:
            return "closed by the client";
        default:
            return "refused or closed on an error";
    }
}

// One connection: its socket, its address block, whether a request on it is being handled.
struct Link {
    int socket = -1;
    std::string block;
    bool working = false;
};

// One request on a connection, from its request line to its log line.
struct Exchange {
    enum Stage { New, Received, Storing, Ready, Answered };

    std::string target;  // as received, before any decoding
    SteadyClock::time_point started = SteadyClock::now();
    std::string method;
    std::string sender;
    std::atomic<Stage> stage{New};
    Answer answer;
    bool close = false;       // the connection ends after this answer
    bool clientLeft = false;  // the client had closed its side before the answer was sent
};

}  // namespace

ListenAddress parseListenAddress(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        invalid(text, "HOST:PORT expected, e.g. 127.0.0.1:8642 or localhost:8642");
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        invalid(text, "an IPv6 address goes in brackets: [::1]:8642");
    }
    if (host.empty() || !isDigits(port) || port.size() > 5 ||
        std::stoi(std::string(port)) > 65535) {
        invalid(text, "HOST:PORT expected, with PORT from 0 to 65535");
    }
    return {std::string(host), static_cast<std::uint16_t>(std::stoi(std::string(port)))};
}

struct HighscoreService::Impl {
    Impl(HighscoreStore* s, ServiceSettings settingsGiven)
        : store(s),
          settings(std::move(settingsGiven)),
          router{
              .route = settings.route, .bare = settings.bare, .metricsFrom = settings.metricsFrom},
          rate(settings.submissionsPerMinute),
          metrics(settings.version) {
        if (!settings.log) {
            settings.log = writeLog;
        }
        if (!settings.clock) {
            settings.clock = systemSeconds;
        }
        if (!store && !settings.bare) {
            throw Failure(FailureKind::InvalidArgument, {.reason = "a service needs a store"});
        }
        if (store) {
            committer.emplace(
                *store, settings.commit,
                [this](Severity severity, const std::string& line) { settings.log(severity, line); },
                [this](std::size_t size, std::size_t stored, double seconds) {
                    metrics.committed(size, stored, seconds);
                });
        }
        start();
    }

    ~Impl() { stopService(std::chrono::seconds(10)); }

    void start() {
        const ListenAddress wanted = parseListenAddress(settings.listen);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(wanted.port);
        if (const int rc = getaddrinfo(wanted.host.c_str(), port.c_str(), &hints, &found);
            rc != 0) {
            throw Failure(FailureKind::CannotListen,
                          {.text = settings.listen,
                           .reason = "cannot find " + wanted.host + ": " + gai_strerror(rc)});
        }
        std::string problems;
        for (const addrinfo* a = found; a && !daemon; a = a->ai_next) {
            const std::string shown = hostAndPort(a->ai_addr, wanted.port);
            const int listener = listenOn(a);
            if (listener < 0) {
                problems += (problems.empty() ? "" : "; ") + shown + ": " + std::strerror(errno);
                continue;
            }
            startError.clear();
            daemon = startOn(listener, a->ai_family);
            if (daemon) {
                boundHost = addressText(a->ai_addr);
                ipv6 = a->ai_family == AF_INET6;
                sockaddr_storage bound{};
                socklen_t length = sizeof bound;
                getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
                boundPort = ntohs(bound.ss_family == AF_INET6
                                      ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
            } else {
                ::close(listener);
                problems += (problems.empty() ? "" : "; ") + shown + ": " +
                            (startError.empty() ? "libmicrohttpd did not start" : startError);
            }
        }
        freeaddrinfo(found);
        if (!daemon) {
            throw Failure(FailureKind::CannotListen, {.text = settings.listen, .reason = problems});
        }
    }

    static std::string hostAndPort(const sockaddr* address, std::uint16_t port) {
        const std::string host = addressText(address);
        return (address->sa_family == AF_INET6 ? "[" + host + "]" : host) + ":" +
               std::to_string(port);
    }

    // The socket is made here, so that a failure names the address and the system's reason.
    static int listenOn(const addrinfo* a) {
        const int listener = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (listener < 0) {
            return -1;
        }
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6) {
            setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (::bind(listener, a->ai_addr, a->ai_addrlen) != 0 ||
            ::listen(listener, static_cast<int>(listenBacklog)) != 0) {
            const int error = errno;
            ::close(listener);
            errno = error;
            return -1;
        }
        return listener;
    }

    MHD_Daemon* startOn(int listener, int family) {
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                         MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
        if (family == AF_INET6) {
            flags |= MHD_USE_IPv6;
        }
        return MHD_start_daemon(flags, 0, &Impl::onConnecting, this, &Impl::onAccess, this,     //
                                MHD_OPTION_LISTEN_SOCKET, listener,                             //
                                MHD_OPTION_THREAD_POOL_SIZE, settings.threads,                  //
                                MHD_OPTION_CONNECTION_LIMIT, settings.connectionLimit,          //
                                MHD_OPTION_CONNECTION_TIMEOUT, settings.timeoutSeconds,         //
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,  //
                                MHD_OPTION_URI_LOG_CALLBACK, &Impl::onRequestLine, this,        //
                                MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, this,          //
                                MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, this,        //
                                MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, this,      //
                                MHD_OPTION_END);
    }

    // Stops accepting and closes the connections that wait for a request; answers what is
    // under way, giving the writer the grace to store what it holds (past it, the database
    // call is cut and the rest answered 503); then closes everything.
    void stopService(std::chrono::milliseconds grace) {
        std::lock_guard lock(stopMutex);
        if (!daemon) {
            return;
        }
        const auto deadline = SteadyClock::now() + grace;
        stopping = true;
        const MHD_socket listener = MHD_quiesce_daemon(daemon);
        if (listener != MHD_INVALID_SOCKET) {
            ::close(listener);
        }
        closeWaiting();
        if (committer) {
            committer->finish(std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - SteadyClock::now())));
        }
        // Every suspended connection has its answer now; a moment to send the answers of
        // what is under way, then the library closes the rest.
        const auto sending = std::min(deadline, SteadyClock::now() + std::chrono::seconds(1));
        while ((working > 0 || suspended > 0) && SteadyClock::now() < sending) {
            closeWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (suspended > 0) {  // never left behind, or the library would wait for it
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        MHD_stop_daemon(daemon);
        daemon = nullptr;
        committer.reset();
    }

    // Connections that wait for a request, or are still receiving one, are shut down; the
    // library then sees them closed and frees their slots.
    void closeWaiting() {
        std::lock_guard lock(linksMutex);
        for (Link* link : links) {
            if (!link->working) {
                ::shutdown(link->socket, SHUT_RDWR);
            }
        }
    }

    // --- Connections -----------------------------------------------------------------------

    // Admits a connection unless its address (its /64 for IPv6) has too many open already,
    // and counts it at once: the pool's threads accept side by side. (Should the library fail
    // to set up a connection it admitted, which takes a failed allocation, that address keeps
    // one slot less until the service restarts.)
    static MHD_Result onConnecting(void* self, const sockaddr* address, socklen_t) {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard lock(impl->linksMutex);
        unsigned& open = impl->perBlock[addressBlock(addressText(address))];
        if (impl->perAddressLimited() && open >= impl->settings.perAddressLimit) {
            return MHD_NO;
        }
        ++open;
        return MHD_YES;
    }

    static void onConnection(void* self, MHD_Connection* connection, void** context,
                             MHD_ConnectionNotificationCode code) {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard lock(impl->linksMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto* link = new Link{.socket = fd ? fd->connect_fd : -1,
                                  .block = addressBlock(peerOf(connection))};
            impl->links.insert(link);
            *context = link;
            return;
        }
        auto* link = static_cast<Link*>(*context);
        *context = nullptr;
        if (!link) {
            return;
        }
        if (const auto open = impl->perBlock.find(link->block);
            open != impl->perBlock.end() && --open->second == 0) {
            impl->perBlock.erase(open);
        }
        impl->links.erase(link);
        delete link;
    }

    static Link* linkOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Link*>(info->socket_context) : nullptr;
    }

    void setWorking(MHD_Connection* connection, bool value) {
        std::lock_guard lock(linksMutex);
        if (Link* link = linkOf(connection)) {
            link->working = value;
        }
    }

    // Behind a proxy every connection comes from the proxy: the per-address limit would
    // throttle all players together, so the proxy limits per client instead.
    bool perAddressLimited() const { return settings.trustedProxies.empty(); }

    // --- libmicrohttpd's callbacks ---------------------------------------------------------

    static void* onRequestLine(void*, const char* uri, MHD_Connection*) {
        auto* request = new Exchange;
        request->target = uri ? uri : "";
        return request;
    }

    static void onCompleted(void* self, MHD_Connection* connection, void** context,
                            MHD_RequestTerminationCode code) {
        auto* impl = static_cast<Impl*>(self);
        auto* request = static_cast<Exchange*>(*context);
        *context = nullptr;
        if (!request) {
            return;
        }
        impl->logRequest(connection, *request, code);
        if (request->stage >= Exchange::Ready) {
            if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && !request->clientLeft) {
                impl->metrics.answered(request->answer.kind);
            } else {
                impl->metrics.unanswered(request->answer.kind);
            }
        }
        if (request->stage.load() != Exchange::New) {
            impl->setWorking(connection, false);
            --impl->working;
        }
        delete request;
    }

    static void onLibraryMessage(void* self, const char* format, va_list arguments) {
        auto* impl = static_cast<Impl*>(self);
        char text[512];
        va_list printed;
        va_copy(printed, arguments);
        std::vsnprintf(text, sizeof text, format, printed);
        va_end(printed);
        std::string message(text);
        // The library quotes the whole page of an error answer; its status code is enough.
        if (const std::size_t page = message.find(" ('"); page != std::string::npos) {
            message.erase(page);
            message += ")";
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        if (!impl->daemon) {
            impl->startError = message;
            return;
        }
        // An answer the library made itself (an over-long request line, too many headers)
        // never reaches onAccess: it is counted here, from the status the library reports.
        if (std::string_view(format).starts_with(libraryAnswerFormat)) {
            va_list again;
            va_copy(again, arguments);
            impl->metrics.answered(libraryAnswerKind(va_arg(again, unsigned)));
            va_end(again);
        }
        impl->settings.log(Severity::Warning, "libmicrohttpd: " + message);
    }

    static MHD_Result onAccess(void* self, MHD_Connection* connection, const char*,
                               const char* method, const char* version, const char*,
                               size_t* uploadSize, void** context) {
        auto* impl = static_cast<Impl*>(self);
        auto* request = static_cast<Exchange*>(*context);
        if (!request) {  // the request line callback always makes one; this is a safety net
            request = new Exchange;
            *context = request;
        }
        switch (request->stage.load(std::memory_order_acquire)) {
            case Exchange::Answered:
                *uploadSize = 0;  // a body nobody asked for is dropped
                return MHD_YES;
            case Exchange::Ready:
                return impl->answer(connection, *request);
            case Exchange::Storing:
                return MHD_YES;  // not resumed yet; the writer resumes it when stored
            case Exchange::New:
                // Headers are in. An answer queued at this first call makes the library close
                // the connection: so are refused a request whose framing a proxy in front
                // might read differently, and one with a body, which nothing here reads.
                request->method = method;
                ++impl->working;
                impl->setWorking(connection, true);
                request->stage.store(Exchange::Received, std::memory_order_release);
                if (const char* problem = framingProblem(connection, version)) {
                    request->sender = impl->senderOf(connection);
                    return impl->refuse(connection, *request, AnswerKind::BadRequest, problem);
                }
                if (hasBody(connection)) {
                    request->sender = impl->senderOf(connection);
                    return impl->refuse(connection, *request, AnswerKind::BodyRefused);
                }
                return MHD_YES;
            case Exchange::Received:
                break;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        return impl->handle(connection, *request);
    }

    // --- Deciding --------------------------------------------------------------------------

    MHD_Result handle(MHD_Connection* connection, Exchange& request) {
        request.sender = senderOf(connection);
        const std::shared_ptr<const ListSnapshot> list =
            committer ? committer->list() : std::make_shared<const ListSnapshot>();
        const Health health = committer ? committer->health() : Health{};
        request.answer = answerFor(
            router, {.method = request.method, .target = request.target, .sender = request.sender},
            *list, health, rate, settings.clock());
        if (request.answer.read) {
            read(request);
        }
        if (request.answer.metrics) {
            request.answer.body =
                metrics.text({.queueDepth = committer ? committer->queueDepth() : 0,
                              .senders = rate.size(),
                              .storeHealthy = health.ok,
                              .storeProbes = health.probes});
        }
        if (!request.answer.submission) {
            return answer(connection, request);
        }
        Entry entry = std::move(*request.answer.submission);
        request.answer.submission.reset();
        request.answer.subject = loggedText(entry.name) + " " + loggedText(entry.scoreText);

        // Suspended before it is queued, so that the writer never resumes a connection that is
        // not suspended yet. While suspended it still counts against the connection limits.
        request.stage.store(Exchange::Storing, std::memory_order_release);
        ++suspended;
        MHD_suspend_connection(connection);
        std::optional<Entry> told;
        if (settings.stored) {
            told = entry;
        }
        const bool queued = committer->submit(
            std::move(entry), [this, connection, &request,
                               told = std::move(told)](std::optional<StoreOutcome> outcome) {
                if (told && outcome) {
                    settings.stored(*told, request.sender, *outcome);
                }
                settle(request.answer, outcome);
                resume(connection, request);
            });
        if (!queued) {
            settle(request.answer, std::nullopt, AnswerKind::QueueFull);
            resume(connection, request);
        }
        return MHD_YES;
    }

    // A page beyond the first, or a name's place: from the list in memory, never the database.
    void read(Exchange& request) {
        if (!committer || !committer->loaded()) {
            request.answer = answerOf(AnswerKind::StoreUnreadable, "the list is starting");
            request.answer.note = "starting";
            return;
        }
        request.answer =
            answerRead(*request.answer.read, readRanks(*request.answer.read, committer->ranks()));
    }

    // Hands the request back to libmicrohttpd, which calls onAccess again to send the answer.
    // Neither the request nor the connection may be touched after this.
    void resume(MHD_Connection* connection, Exchange& request) {
        request.stage.store(Exchange::Ready, std::memory_order_release);
        MHD_resume_connection(connection);
        --suspended;
    }

    // --- Answering -------------------------------------------------------------------------

    // A refusal before the request is handled; the connection ends after it.
    MHD_Result refuse(MHD_Connection* connection, Exchange& request, AnswerKind kind,
                      std::string_view detail = {}) {
        request.answer = answerOf(kind, detail);
        request.close = true;
        return answer(connection, request);
    }

    MHD_Result answer(MHD_Connection* connection, Exchange& request) {
        request.stage.store(Exchange::Answered, std::memory_order_release);
        const Answer& a = request.answer;
        MHD_Response* response = MHD_create_response_from_buffer(
            a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response) {
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType.c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : a.headers) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
        if (stopping || request.close) {
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
        }
        request.clientLeft = peerHasLeft(connection);
        const MHD_Result queued = MHD_queue_response(connection, a.status(), response);
        MHD_destroy_response(response);
        return queued;
    }

    // Whether the client has closed the connection: it then never reads the answer, even when
    // the library manages to hand it to the system. A client with a request in flight keeps its
    // side open.
    static bool peerHasLeft(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) {
            return false;
        }
        char byte = 0;
        return ::recv(info->connect_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

    // --- Senders and the log ---------------------------------------------------------------

    static std::string peerOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        return info ? addressText(info->client_addr) : "?";
    }

    std::string senderOf(MHD_Connection* connection) const {
        const std::string peer = peerOf(connection);
        if (settings.trustedProxies.empty()) {
            return peer;
        }
        std::vector<std::string_view> forwarded;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* values, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
                if (key && value && strcasecmp(key, "X-Forwarded-For") == 0) {
                    static_cast<std::vector<std::string_view>*>(values)->emplace_back(value);
                }
                return MHD_YES;
            },
            &forwarded);
        return vandrel::senderOf(peer, settings.trustedProxies, forwarded);
    }

    // Framing that one reader could take differently from another: two lengths, a header name
    // with blanks (the library keeps it as another header), an HTTP/1.1 request without Host.
    static const char* framingProblem(MHD_Connection* connection, const char* version) {
        struct Seen {
            int lengths = 0;
            int hosts = 0;
            bool blank = false;
        } seen;
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* into, MHD_ValueKind, const char* key, const char*) -> MHD_Result {
                auto& s = *static_cast<Seen*>(into);
                const std::string_view name(key ? key : "");
                s.lengths += strcasecmp(name.data(), MHD_HTTP_HEADER_CONTENT_LENGTH) == 0;
                s.hosts += strcasecmp(name.data(), MHD_HTTP_HEADER_HOST) == 0;
                s.blank = s.blank || name.find_first_of(" \t") != std::string_view::npos;
                return MHD_YES;
            },
            &seen);
        if (seen.lengths > 1) {
            return "more than one Content-Length";
        }
        if (seen.blank) {
            return "a header name holds a blank";
        }
        if (version && std::string_view(version) == MHD_HTTP_VERSION_1_1 && seen.hosts != 1) {
            return "an HTTP/1.1 request has one Host header";
        }
        return nullptr;
    }

    static bool hasBody(MHD_Connection* connection) {
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                           MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr ||
               (length && std::string_view(length) != "0");
    }

    void logRequest(MHD_Connection* connection, const Exchange& request,
                    MHD_RequestTerminationCode code) {
        const auto took =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - request.started);
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1fms", took.count());
        const std::string sender = request.sender.empty() ? peerOf(connection) : request.sender;
        const unsigned answered =
            request.stage.load() >= Exchange::Ready ? request.answer.status() : 0;
        const std::string status =
            answered != 0 && code == MHD_REQUEST_TERMINATED_COMPLETED_OK
                ? std::to_string(answered)
                : "- " + std::string(endingText(code)) +
                      (answered != 0 ? " before its " + std::to_string(answered) : std::string());
        settings.log(answered >= 500 ? Severity::Warning : Severity::Info,
                     sender + " \"" + shownTarget(request.method.empty() ? "?" : request.method) +
                         " " + shownTarget(request.target) + "\" " + status + " " + duration + " " +
                         loggedOutcome(request.answer) +
                         (request.clientLeft ? " (the client had left)" : ""));
    }

    HighscoreStore* store;
    ServiceSettings settings;
    Router router;
    RateLimit rate;
    Metrics metrics;
    std::optional<Writer> committer;
    MHD_Daemon* daemon = nullptr;
    std::string startError;
    std::string boundHost;
    bool ipv6 = false;
    std::uint16_t boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> working{0};  // requests received and not yet completed
    std::atomic<int> suspended{0};
    std::mutex stopMutex;
    std::mutex linksMutex;
    std::unordered_set<Link*> links;
    std::unordered_map<std::string, unsigned> perBlock;  // open connections per address block
};

HighscoreService::HighscoreService(HighscoreStore* store, ServiceSettings settings)
    : impl_(std::make_unique<Impl>(store, std::move(settings))) {}

HighscoreService::~HighscoreService() = default;

std::string HighscoreService::address() const {
    const std::string host = impl_->ipv6 ? "[" + impl_->boundHost + "]" : impl_->boundHost;
    return host + ":" + std::to_string(impl_->boundPort);
}

std::uint16_t HighscoreService::port() const {
    return impl_->boundPort;
}

void HighscoreService::stop(std::chrono::milliseconds grace) {
    impl_->stopService(grace);
}

}  // namespace vandrel
