// The network stack is loaded at the first submission only, as a small module beside the
// program: linking it into the program would cost every start time and memory for a feature most
// runs never use.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vandrel::toolkit {

// One GET as the model's request policy decided it.
struct ModuleRequest {
    std::string address;               // scheme, host, port and target, sent as written
    std::vector<std::string> headers;  // "Name: value", after Host, in this order
    bool direct = true;                // no proxy of the system or the environment
    int maxRedirections = 0;           // followed in a row; never one from https to http
    int deadlineMs = 0;                // the request ends after this time at the latest
};

class RequestModule {
  public:
    virtual ~RequestModule() = default;
    // Starts an HTTP/1.1 GET and returns at once; false when it cannot even be started.
    // `finished` is called on the caller's thread, from its event loop, once the request has
    // ended, whatever its outcome (answer, error or deadline). The answer is never read: the
    // request ends as soon as a final answer's status line and headers have arrived. A
    // redirection is followed as the request says; one that is not ends the request.
    virtual bool get(const ModuleRequest& request, std::function<void()> finished) = 0;
};

// The module's one exported function.
using CreateRequestModule = RequestModule* (*)();
inline constexpr char createRequestModuleSymbol[] = "vandrel_create_request_module";
inline constexpr char requestModuleFileName[] = "libvandrel_requests.so";

}  // namespace vandrel::toolkit
