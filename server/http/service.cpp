#include "server/http/service.h"

#include <microhttpd.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/failure.h"
#include "server/listing.h"
#include "server/metrics.h"
#include "server/sender.h"
#include "submission/web_address.h"

namespace vandrel {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t maxLogTarget = 300;
constexpr unsigned listenBacklog = 256;

[[noreturn]] void invalid(std::string_view text, std::string reason) {
    throw Failure(FailureKind::InvalidArgument,
                  {.text = std::string(text.substr(0, 200)), .reason = std::move(reason)});
}

bool isDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// A request target as a log may show it: printable ASCII, anything else as \xNN, cut short.
std::string loggedText(std::string_view text) {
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

std::string quoted(std::string_view windows1252) {
    std::string text = "\"";
    text += loggedText(windows1252);
    text += '"';
    return text;
}

void writeToStandardError(const std::string& line) {
    // One write per line, so that lines from several threads never interleave.
    const std::string whole = line + "\n";
    std::size_t written = 0;
    while (written < whole.size()) {
        const ssize_t n = ::write(STDERR_FILENO, whole.data() + written, whole.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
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

// One request on a connection, from its request line to its log line.
struct Exchange {
    enum Stage { New, Received, Storing, Ready, Answered };

    std::string target;  // as received, before any decoding
    SteadyClock::time_point started = SteadyClock::now();
    std::string method;
    std::string sender;
    std::atomic<Stage> stage{New};
    Answer answer;
    bool close = false;  // the connection ends after this answer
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
            settings.log = writeToStandardError;
        }
        if (!settings.clock) {
            settings.clock = systemSeconds;
        }
        if (!store && !settings.bare) {
            throw Failure(FailureKind::InvalidArgument, {.reason = "a service needs a store"});
        }
        if (store) {
            committer.emplace(
                *store, settings.commit, [this](const std::string& line) { settings.log(line); },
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
            throw Failure(FailureKind::InvalidArgument,
                          {.text = settings.listen, .reason = gai_strerror(rc)});
        }
        std::string problems;
        for (const addrinfo* a = found; a && !daemon; a = a->ai_next) {
            startError.clear();
            daemon = startOn(a->ai_addr);
            if (daemon) {
                boundHost = addressText(a->ai_addr);
                ipv6 = a->ai_family == AF_INET6;
            } else {
                problems += (problems.empty() ? "" : "; ") + addressText(a->ai_addr) + ": " +
                            (startError.empty() ? "cannot listen" : startError);
            }
        }
        freeaddrinfo(found);
        if (!daemon) {
            throw Failure(FailureKind::CannotRead, {.text = settings.listen, .reason = problems});
        }
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        boundPort = info ? info->port : wanted.port;
    }

    MHD_Daemon* startOn(const sockaddr* address) {
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                         MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
        if (address->sa_family == AF_INET6) {
            flags |= MHD_USE_IPv6;
        }
        // Behind a proxy every connection comes from the proxy: the per-address limit would
        // throttle all players together, so the proxy limits per client instead.
        const unsigned perAddress =
            settings.trustedProxies.empty() ? settings.perAddressLimit : settings.connectionLimit;
        return MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::onAccess, this,              //
                                MHD_OPTION_SOCK_ADDR, address,                                  //
                                MHD_OPTION_THREAD_POOL_SIZE, settings.threads,                  //
                                MHD_OPTION_CONNECTION_LIMIT, settings.connectionLimit,          //
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress,                 //
                                MHD_OPTION_CONNECTION_TIMEOUT, settings.timeoutSeconds,         //
                                MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.connectionMemory,  //
                                MHD_OPTION_LISTEN_BACKLOG_SIZE, listenBacklog,                  //
                                MHD_OPTION_URI_LOG_CALLBACK, &Impl::onRequestLine, this,        //
                                MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, this,          //
                                MHD_OPTION_EXTERNAL_LOGGER, &Impl::onLibraryMessage, this,      //
                                MHD_OPTION_END);
    }

    void stopService(std::chrono::milliseconds grace) {
        std::lock_guard lock(stopMutex);
        if (!daemon) {
            return;
        }
        stopping = true;
        const MHD_socket listener = MHD_quiesce_daemon(daemon);
        if (listener != MHD_INVALID_SOCKET) {
            ::close(listener);
        }
        const auto deadline = SteadyClock::now() + grace;
        while (inFlight > 0 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A suspended connection must be resumed before the library stops; the writer answers
        // every submission it holds, within the store's own timeouts.
        while (suspended > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        MHD_stop_daemon(daemon);
        daemon = nullptr;
        committer.reset();
    }

    // --- libmicrohttpd's callbacks ---------------------------------------------------------

    static void* onRequestLine(void* self, const char* uri, MHD_Connection*) {
        auto* impl = static_cast<Impl*>(self);
        ++impl->inFlight;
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
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK && request->stage >= Exchange::Answered) {
            impl->metrics.answered(answerKind(request->answer.status, request->answer.body));
        }
        delete request;
        --impl->inFlight;
    }

    static void onLibraryMessage(void* self, const char* format, va_list arguments) {
        auto* impl = static_cast<Impl*>(self);
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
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
        impl->settings.log(isoTime(systemSeconds()) + " - libmicrohttpd: " + message);
    }

    static MHD_Result onAccess(void* self, MHD_Connection* connection, const char*,
                               const char* method, const char*, const char*, size_t* uploadSize,
                               void** context) {
        auto* impl = static_cast<Impl*>(self);
        auto* request = static_cast<Exchange*>(*context);
        if (!request) {  // the request line callback always makes one; this is a safety net
            request = new Exchange;
            *context = request;
            ++impl->inFlight;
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
                // An answer queued at this first call makes the library close the connection;
                // only a request with a body, which nothing here reads, gets one now.
                request->method = method;
                if (hasBody(connection)) {
                    request->sender = impl->senderOf(connection);
                    return impl->refuse(connection, *request, MHD_HTTP_CONTENT_TOO_LARGE,
                                        "a request here carries no body");
                }
                request->stage.store(Exchange::Received, std::memory_order_release);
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
                              .storeHealthy = health.ok});
        }
        if (!request.answer.submission) {
            return answer(connection, request);
        }
        Entry entry = std::move(*request.answer.submission);
        request.answer.submission.reset();
        request.answer.note = quoted(entry.name) + " " + quoted(entry.scoreText);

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
            request.answer.status = MHD_HTTP_SERVICE_UNAVAILABLE;
            request.answer.body = std::string(queueFull) + "\n";
            request.answer.note += " " + std::string(queueFull);
            resume(connection, request);
        }
        return MHD_YES;
    }

    // A page beyond the first, or a name's place: read from the store on this thread, within
    // the store's deadline.
    void read(Exchange& request) {
        const ListRead what = *request.answer.read;
        ListReadResult found;
        try {
            if (what.kind != ListRead::Page) {
                found.rank = store->rankOf(what.name);
            }
            const ReadRange range = found.rank                    ? aroundRank(*found.rank)
                                    : what.kind == ListRead::Page ? pageRange(what.page)
                                                                  : pageRange(1);
            if (what.kind != ListRead::Rank || found.rank) {
                found.entries = store->ranked(range.offset, range.limit);
                found.firstRank = range.offset + 1;
            }
            if (what.kind != ListRead::Rank) {
                found.total = committer ? committer->list()->total : store->count();
            }
        } catch (const std::exception& error) {
            request.answer = {};
            request.answer.status = MHD_HTTP_SERVICE_UNAVAILABLE;
            request.answer.body = "the list cannot be read right now\n";
            request.answer.note = error.what();
            return;
        }
        request.answer = answerRead(what, found);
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
    MHD_Result refuse(MHD_Connection* connection, Exchange& request, unsigned status,
                      std::string line) {
        request.answer.status = status;
        request.answer.note = line;
        request.answer.body = std::move(line) + "\n";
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
        const MHD_Result queued = MHD_queue_response(connection, a.status, response);
        MHD_destroy_response(response);
        return queued;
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
            request.stage.load() >= Exchange::Ready ? request.answer.status : 0;
        const std::string status =
            answered != 0 && code == MHD_REQUEST_TERMINATED_COMPLETED_OK
                ? std::to_string(answered)
                : "- " + std::string(endingText(code)) +
                      (answered != 0 ? " before its " + std::to_string(answered) : std::string());
        settings.log(isoTime(systemSeconds()) + " " + sender + " \"" +
                     loggedText(request.method.empty() ? "?" : request.method) + " " +
                     loggedText(request.target) + "\" " + status + " " + duration +
                     (request.answer.note.empty() ? "" : " " + request.answer.note));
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
    std::atomic<int> inFlight{0};
    std::atomic<int> suspended{0};
    std::mutex stopMutex;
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
