#include "window/toolkit/win32/submitter.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "core/failure.h"
#include "submission/web_address.h"
#include "window/toolkit/win32/codepage.h"
#include "window/toolkit/win32/system_function.h"

namespace vandrel::toolkit {
namespace {

constexpr wchar_t messageClass[] = L"VandrelSubmitter";
// Posted by WinHTTP's threads: the request in lParam has its answer's headers, or has failed.
constexpr UINT requestEnded = WM_APP + 1;
// Posted when WinHTTP has let go of the request in lParam; nothing more comes for it.
constexpr UINT requestReleased = WM_APP + 2;

Failure::Details systemError(const char* call, DWORD error) {
    return {.reason = std::string(call) + " failed with error " + std::to_string(error),
            .cause = Cause::WindowsError,
            .code = static_cast<int>(error)};
}

std::wstring wideAscii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

// WinHTTP is loaded at the first submission, not imported: most starts send nothing and should
// not pay for loading it. It is taken from the system folder only, never from the game's folder.
struct WinHttp {
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&::WinHttpSetStatusCallback) setStatusCallback = nullptr;
    decltype(&::WinHttpSetOption) setOption = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) openRequest = nullptr;
    decltype(&::WinHttpAddRequestHeaders) addRequestHeaders = nullptr;
    decltype(&::WinHttpSendRequest) sendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
    decltype(&::WinHttpCloseHandle) closeHandle = nullptr;

    WinHttp() {
        const HMODULE module =
            ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            Failure::Details details = systemError("LoadLibraryExW", ::GetLastError());
            details.file = "winhttp.dll";
            throw Failure(FailureKind::IncompleteInstallation, std::move(details));
        }
        lookUp(module, "WinHttpOpen", open);
        lookUp(module, "WinHttpSetTimeouts", setTimeouts);
        lookUp(module, "WinHttpSetStatusCallback", setStatusCallback);
        lookUp(module, "WinHttpSetOption", setOption);
        lookUp(module, "WinHttpConnect", connect);
        lookUp(module, "WinHttpOpenRequest", openRequest);
        lookUp(module, "WinHttpAddRequestHeaders", addRequestHeaders);
        lookUp(module, "WinHttpSendRequest", sendRequest);
        lookUp(module, "WinHttpReceiveResponse", receiveResponse);
        lookUp(module, "WinHttpCloseHandle", closeHandle);
    }

    template <typename Function>
    static void lookUp(HMODULE module, const char* name, Function& function) {
        function = systemFunction<Function>(module, name);
        if (function == nullptr) {
            Failure::Details details = systemError("GetProcAddress", ::GetLastError());
            details.file = "winhttp.dll";
            throw Failure(FailureKind::IncompleteInstallation, std::move(details));
        }
    }
};

// Loaded once, at the first call; a load that failed is tried again at the next.
const WinHttp& winHttp() {
    static const WinHttp functions;
    return functions;
}

}  // namespace

struct Submitter::Request {
    HINTERNET connection = nullptr;
    HINTERNET handle = nullptr;
    HWND messages = nullptr;
    // Guards the handle between WinHTTP's threads, which ask for the answer, and the window's
    // thread, which closes it.
    std::mutex mutex;
    bool closing = false;
};

Submitter::Submitter(std::function<void()> idle, DWORD deadlineMs)
    : idle_(std::move(idle)), deadlineMs_(deadlineMs) {}

Submitter::~Submitter() {
    // Requests still under way are closed; WinHTTP's last word about them finds no window.
    for (const auto& request : requests_) {
        std::lock_guard lock(request->mutex);
        request->closing = true;
    }
    if (messages_ != nullptr) {
        ::DestroyWindow(messages_);
    }
    for (const auto& request : requests_) {
        winHttp().closeHandle(request->handle);
    }
    if (session_ != nullptr) {
        winHttp().setStatusCallback(session_, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
        winHttp().closeHandle(session_);
    }
    // What WinHTTP still holds is released with the process; the requests are not freed here,
    // since a callback may still be on its way to them.
    for (auto& request : requests_) {
        static_cast<void>(request.release());
    }
}

void Submitter::prepare() {
    if (session_ != nullptr) {
        return;
    }
    // The window that WinHTTP's threads post to is made with the session, on the window's thread:
    // most starts send nothing, and under Wine every window made costs a round of its own.
    if (messages_ == nullptr) {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = messageProcedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = messageClass;
        ::RegisterClassExW(&windowClass);  // fails harmlessly when a second submitter registers
        messages_ = ::CreateWindowExW(0, messageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
        ::SetWindowLongPtrW(messages_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    const WinHttp& http = winHttp();
    // No user agent of the session's own: every header field is added per request, in the
    // policy's order.
    HINTERNET session = http.open(
        nullptr,
        requestPolicy.direct ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (session == nullptr) {
        Failure::Details details = systemError("WinHttpOpen", ::GetLastError());
        details.file = "winhttp.dll";
        throw Failure(FailureKind::IncompleteInstallation, std::move(details));
    }
    const int timeout = static_cast<int>(deadlineMs_);
    http.setTimeouts(session, timeout, timeout, timeout, timeout);
    if (http.setStatusCallback(
            session, statusCallback,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        Failure::Details details = systemError("WinHttpSetStatusCallback", ::GetLastError());
        details.file = "winhttp.dll";
        http.closeHandle(session);
        throw Failure(FailureKind::IncompleteInstallation, std::move(details));
    }
    session_ = session;
}

void Submitter::send(const WebAddress& target) {
    prepare();
    const auto refused = [&](const char* call) {
        Failure::Details details = systemError(call, ::GetLastError());
        details.text = target.encoded.substr(0, 200);
        return Failure(FailureKind::NavigationRefused, std::move(details));
    };

    auto request = std::make_unique<Request>();
    request->messages = messages_;
    request->connection =
        winHttp().connect(session_, wideFromWindows1252(target.host).c_str(), target.port, 0);
    if (request->connection == nullptr) {
        throw refused("WinHttpConnect");
    }
    // The target is sent exactly as the address rule made it: WinHTTP escapes nothing more.
    const std::wstring path(target.target.begin(), target.target.end());
    request->handle =
        winHttp().openRequest(request->connection, L"GET", path.c_str(), nullptr,
                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                              (target.secure ? WINHTTP_FLAG_SECURE : 0) |
                                  WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (request->handle == nullptr) {
        const Failure failure = refused("WinHttpOpenRequest");
        winHttp().closeHandle(request->connection);
        throw failure;
    }
    // A request that cannot be set up as the policy says is not sent at all.
    const auto abandoned = [&](const char* call) {
        const Failure failure = refused(call);
        winHttp().closeHandle(request->handle);
        winHttp().closeHandle(request->connection);
        return failure;
    };
    // Redirections as the policy says: never from https to http, and at most so many in a row.
    DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    DWORD maxRedirections = static_cast<DWORD>(requestPolicy.maxRedirections);
    if (!winHttp().setOption(request->handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy,
                             sizeof redirectPolicy) ||
        !winHttp().setOption(request->handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS,
                             &maxRedirections, sizeof maxRedirections)) {
        throw abandoned("WinHttpSetOption");
    }
    // HTTP/1.1 and the policy's header fields; each replaces one WinHTTP would write itself.
    for (const HeaderField& field : requestPolicy.headers) {
        const std::wstring line = wideAscii(field.name) + L": " + wideAscii(field.value) + L"\r\n";
        if (!winHttp().addRequestHeaders(request->handle, line.c_str(),
                                         static_cast<DWORD>(line.size()),
                                         WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            throw abandoned("WinHttpAddRequestHeaders");
        }
    }
    Request& sent = *requests_.emplace_back(std::move(request));
    ++open_;
    if (!winHttp().sendRequest(sent.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                               WINHTTP_NO_REQUEST_DATA, 0, 0, reinterpret_cast<DWORD_PTR>(&sent))) {
        const Failure failure = refused("WinHttpSendRequest");
        close(sent);
        throw failure;
    }
    // The deadline counts from the start, whatever arrives in between.
    ::SetTimer(messages_, reinterpret_cast<UINT_PTR>(&sent), deadlineMs_, nullptr);
}

void CALLBACK Submitter::statusCallback(HINTERNET, DWORD_PTR context, DWORD status, void*, DWORD) {
    auto* request = reinterpret_cast<Request*>(context);
    if (request == nullptr) {
        return;  // the connection's own notices
    }
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: {
            std::lock_guard lock(request->mutex);
            if (!request->closing && !winHttp().receiveResponse(request->handle, nullptr)) {
                ::PostMessageW(request->messages, requestEnded, 0,
                               reinterpret_cast<LPARAM>(request));
            }
            break;
        }
        // The submission has arrived once the server answers; what it answers does not matter,
        // so the answer's body is never read.
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            ::PostMessageW(request->messages, requestEnded, 0, reinterpret_cast<LPARAM>(request));
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            ::PostMessageW(request->messages, requestReleased, 0,
                           reinterpret_cast<LPARAM>(request));
            break;
        default:
            break;
    }
}

LRESULT CALLBACK Submitter::messageProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    auto* self = reinterpret_cast<Submitter*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        const void* key = message == WM_TIMER ? reinterpret_cast<const void*>(wParam)
                                              : reinterpret_cast<const void*>(lParam);
        if (message == WM_TIMER || message == requestEnded || message == requestReleased) {
            if (Request* request = self->find(key)) {
                if (message == requestReleased) {
                    self->forget(*request);
                } else {
                    self->close(*request);
                }
            }
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

Submitter::Request* Submitter::find(const void* request) const {
    const auto found = std::ranges::find_if(
        requests_, [request](const auto& candidate) { return candidate.get() == request; });
    return found == requests_.end() ? nullptr : found->get();
}

void Submitter::close(Request& request) {
    {
        std::lock_guard lock(request.mutex);
        if (request.closing) {
            return;
        }
        request.closing = true;
    }
    ::KillTimer(messages_, reinterpret_cast<UINT_PTR>(&request));
    // WinHTTP may hold on to a closed request until a blocked step of it returns (a name lookup,
    // say); it is over for the program all the same.
    winHttp().closeHandle(request.handle);
    if (--open_ == 0 && idle_) {
        idle_();
    }
}

void Submitter::forget(Request& request) {
    winHttp().closeHandle(request.connection);
    std::erase_if(requests_, [&](const auto& candidate) { return candidate.get() == &request; });
}

}  // namespace vandrel::toolkit
