// The request module: plain GET requests with libcurl, loaded by the program when the first
// submission is sent. libcurl sends the request target exactly as written (no escape is decoded,
// re-encoded or changed in case, no dot segment removed), which the server compares byte for byte.

#include <curl/curl.h>

#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <string_view>

#include "window/toolkit/qt/request_module.h"

namespace vandrel::toolkit {
namespace {

// How often the transfers under way are driven while there are any.
constexpr int pollIntervalMs = 10;

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::function<void()> finished;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

bool startsWith(const char* text, std::string_view prefix) {
    return text != nullptr && std::string_view(text).starts_with(prefix);
}

// A redirection from https to http, which would carry the score on in the clear.
bool redirectsToPlainHttp(CURL* easy) {
    const char* from = nullptr;
    const char* to = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &from);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &to);
    return startsWith(from, "https:") && startsWith(to, "http:");
}

// The submission has arrived once the server answers; what it answers does not matter. At the
// end of the answer's headers the transfer stops, unless the answer is interim or a redirection
// that is followed.
size_t headerLine(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    const bool blank = length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n');
    if (blank) {
        auto* easy = static_cast<CURL*>(user);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const bool redirection = status >= 300 && status < 400;
        if ((status >= 200 && !redirection) || (redirection && redirectsToPlainHttp(easy))) {
            return 0;  // ends the transfer
        }
    }
    return length;
}

// The body of a redirection is dropped as it comes.
size_t bodyData(char*, size_t size, size_t count, void*) {
    return size * count;
}

class CurlRequests final : public RequestModule {
  public:
    CurlRequests() : multi_(curl_multi_init()) {
        timer_.setInterval(pollIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { drive(); });
    }
    CurlRequests(const CurlRequests&) = delete;
    CurlRequests& operator=(const CurlRequests&) = delete;

    ~CurlRequests() override {
        for (auto& [easy, transfer] : transfers_) {
            curl_multi_remove_handle(multi_, easy);
        }
        transfers_.clear();
        curl_multi_cleanup(multi_);
    }

    bool get(const ModuleRequest& request, std::function<void()> finished) override {
        if (multi_ == nullptr) {
            return false;
        }
        auto transfer = std::make_unique<Transfer>();
        transfer->easy = curl_easy_init();
        if (transfer->easy == nullptr) {
            return false;
        }
        // libcurl offers "Accept: */*" of its own; an empty value takes it away.
        transfer->headers = curl_slist_append(nullptr, "Accept:");
        for (const std::string& header : request.headers) {
            transfer->headers = curl_slist_append(transfer->headers, header.c_str());
        }
        CURL* easy = transfer->easy;
        const bool set =
            curl_easy_setopt(easy, CURLOPT_URL, request.address.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirections)) ==
                CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadlineMs)) ==
                CURLE_OK &&
            // Without a proxy, not even one from the environment, the request goes where the
            // address says; otherwise libcurl takes the one the environment names.
            (!request.direct || curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK) &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, headerLine) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, easy) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, bodyData) == CURLE_OK &&
            curl_multi_add_handle(multi_, easy) == CURLM_OK;
        if (!set) {
            return false;
        }
        transfer->finished = std::move(finished);
        transfers_.emplace(easy, std::move(transfer));
        drive();
        return true;
    }

  private:
    // Moves every transfer on as far as it goes without waiting, and ends those that are done.
    void drive() {
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto found = transfers_.find(message->easy_handle);
            if (found == transfers_.end()) {
                continue;
            }
            curl_multi_remove_handle(multi_, message->easy_handle);
            const std::function<void()> finished = std::move(found->second->finished);
            transfers_.erase(found);
            finished();
        }
        if (transfers_.empty()) {
            timer_.stop();
        } else if (!timer_.isActive()) {
            timer_.start();
        }
    }

    CURLM* multi_;
    QTimer timer_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

}  // namespace
}  // namespace vandrel::toolkit

extern "C" Q_DECL_EXPORT vandrel::toolkit::RequestModule* vandrel_create_request_module() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised ? new vandrel::toolkit::CurlRequests : nullptr;
}
