/*
 * Loads the request module through QLibrary from the path fixed at construction and hands it GET
 * requests built from the request policy, without waiting for any reply. prepare() loads the
 * module once and keeps it for the run, and send() calls prepare() first, so a missing module
 * fails the first send. pending_ counts requests under way: it is raised before each start and
 * lowered by the module's completion callback, which emits idle() when the count reaches zero.
 */
#include "window/toolkit/qt/submitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include "core/failure.h"
#include "window/toolkit/qt/request_module.h"

namespace vandrel::toolkit {

Submitter::Submitter(QString modulePath, QObject* parent, int deadlineMs)
    : QObject(parent), modulePath_(std::move(modulePath)), deadlineMs_(deadlineMs) {}

Submitter::~Submitter() = default;

// cleanPath folds any "." or ".." steps and doubled separators that come from joining the relative
// folder, leaving one plain path.
QString Submitter::modulePathOfProgram() {
    // applicationDirPath() is the folder of the program file itself, links resolved.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                           QLatin1String(VANDREL_MODULE_FROM_PROGRAM) + u'/' +
                           QLatin1String(requestModuleFileName));
}

void Submitter::prepare() {
    // module_ is set only after a successful load, so a failed load is tried again on the next
    // call.
    if (module_ != nullptr) {
        return;
    }
    QLibrary library(modulePath_);
    const auto create =
        reinterpret_cast<CreateRequestModule>(library.resolve(createRequestModuleSymbol));
    // A missing factory symbol and a factory that returns null both end in the one failure below.
    RequestModule* module = create != nullptr ? create() : nullptr;
    if (module == nullptr) {
        throw Failure(FailureKind::IncompleteInstallation,
                      {.file = modulePath_.toStdString(),
                       .reason = "the network module cannot be loaded: " +
                                 library.errorString().toStdString(),
                       .cause = Cause::ModuleNotLoaded});
    }
    module_.reset(module);  // the library stays loaded for the rest of the run
}

void Submitter::send(const WebAddress& address) {
    prepare();
    ModuleRequest request{.address = address.encoded,
                          .headers = {},
                          .direct = requestPolicy.direct,
                          .maxRedirections = requestPolicy.maxRedirections,
                          .deadlineMs = deadlineMs_};
    for (const HeaderField& field : requestPolicy.headers) {
        request.headers.push_back(std::string(field.name) + ": " + std::string(field.value));
    }
    ++pending_;  // before the start: a request may end at once
    // Only the callback that brings the count to zero emits idle(), so two requests that both end
    // give one signal.
    const bool started = module_->get(request, [this] {
        if (--pending_ == 0) {
            emit idle();
        }
    });
    if (!started) {
        // The module refused the request, so the count raised above is undone here.
        --pending_;
        // Only the first 200 characters of the address go into the failure, and a shorter address
        // is kept whole.
        throw Failure(FailureKind::NavigationRefused, {.text = address.encoded.substr(0, 200),
                                                       .reason = "the request cannot be started"});
    }
}

}  // namespace vandrel::toolkit
