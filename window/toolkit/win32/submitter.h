// Sends highscore submissions as plain GET requests through the system's WinHTTP, as the model's
// request policy says, and forgets them: nobody waits for an answer and the outcome is never read.
// Everything happens without blocking the window's thread; WinHTTP's own threads report back
// through a message-only window.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <functional>
#include <memory>
#include <vector>

#include "submission/web_address.h"
#include "window/form1.h"

namespace vandrel::toolkit {

class Submitter {
  public:
    // `idle` is called on the window's thread whenever the last request under way has ended.
    explicit Submitter(std::function<void()> idle, DWORD deadlineMs = requestPolicy.deadlineMs);
    Submitter(const Submitter&) = delete;
    Submitter& operator=(const Submitter&) = delete;
    ~Submitter();

    // Opens the WinHTTP session if it is not open yet. Fails with IncompleteInstallation when the
    // system cannot give one.
    void prepare();

    // Starts a GET of `address` with the model's header fields and returns at once. Fails with
    // NavigationRefused, before anything is sent, when the request cannot be started.
    void send(const WebAddress& address);

    // Requests started and not yet ended (by their answer, a failure or the deadline).
    int pending() const { return open_; }
    bool used() const { return session_ != nullptr; }

  private:
    struct Request;
    static void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status,
                                        void* information, DWORD length);
    static LRESULT CALLBACK messageProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam);
    Request* find(const void* request) const;
    // Ends a request: its handle is closed and it no longer counts as under way.
    void close(Request& request);
    // Once WinHTTP has let go of a request, it is forgotten.
    void forget(Request& request);

    std::function<void()> idle_;
    DWORD deadlineMs_;
    HWND messages_ = nullptr;
    HINTERNET session_ = nullptr;
    // Every request until WinHTTP lets go of it, which may be a while after it has ended.
    std::vector<std::unique_ptr<Request>> requests_;
    int open_ = 0;
};

}  // namespace vandrel::toolkit
