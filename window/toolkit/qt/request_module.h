// The network stack is loaded at the first submission only, as a small module beside the
// program: linking QtNetwork into the program would cost every start several milliseconds and
// more than a megabyte for a feature most runs never use.
#pragma once

#include <QUrl>
#include <functional>

namespace vandrel::toolkit {

class RequestModule {
  public:
    virtual ~RequestModule() = default;
    // Starts a GET of `url` and returns at once; `finished` is called once the request has ended,
    // whatever its outcome (answer, error or deadline). The answer is never read: the request
    // ends as soon as the answer's status line and headers have arrived, and at the latest after
    // `deadlineMs`.
    virtual void get(const QUrl& url, int deadlineMs, std::function<void()> finished) = 0;
};

// The module's one exported function.
using CreateRequestModule = RequestModule* (*)();
inline constexpr char createRequestModuleSymbol[] = "vandrel_create_request_module";
inline constexpr char requestModuleFileName[] = "libvandrel_requests.so";

}  // namespace vandrel::toolkit
