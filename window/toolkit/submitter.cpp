/*
 * Checks each address before anything is loaded, then loads the request module on first use
 * through module() and gives it a GET with the fixed transfer timeout, without waiting for the
 * reply. refuse() turns every rejection into NavigationRefused, with the address as Windows-1252
 * text. pending_ counts requests under way, and idle() is emitted when the last one ends.
 */
#include "window/toolkit/submitter.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QUrl>

#include "cipher/failure.h"
#include "window/toolkit/codepage.h"
#include "window/toolkit/request_module.h"

namespace vandrel::toolkit {
namespace {

// Declared [[noreturn]], so send() needs no return after calling it.
[[noreturn]] void refuse(const QString& address, const QString& reason) {
    throw Failure(FailureKind::NavigationRefused,
                  {.text = toWindows1252(address), .reason = reason.toStdString()});
}

}  // namespace

Submitter::Submitter(QString modulePath, QObject* parent)
    : QObject(parent), modulePath_(std::move(modulePath)) {}

Submitter::~Submitter() = default;

// The folder and the file name are joined as they are, without cleaning the path.
QString Submitter::modulePathBesideProgram() {
    // Only beside the program itself, never from the working folder or a search path.
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(requestModuleFileName);
}

RequestModule& Submitter::module() {
    if (module_ == nullptr) {
        QLibrary library(modulePath_);
        const auto create =
            reinterpret_cast<CreateRequestModule>(library.resolve(createRequestModuleSymbol));
        // Only a missing factory symbol fails here, and module_ stays empty so the load is tried
        // again next time.
        if (create == nullptr) {
            throw Failure(FailureKind::NavigationRefused,
                          {.file = toWindows1252(modulePath_),
                           .reason = "the network module cannot be loaded: " +
                                     library.errorString().toStdString()});
        }
        module_.reset(create());  // the library stays loaded for the rest of the run
    }
    return *module_;
}

void Submitter::send(const QString& address) {
    const QUrl url(address);
    if (!url.isValid()) {
        refuse(address, url.errorString());
    }
    if ((url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty()) {
        refuse(address, QStringLiteral("only http and https addresses are requested"));
    }
    // Reached only after both checks, so a bad address never loads the library.
    RequestModule& requests = module();
    // Raised before get(), so a request that ends at once still brings the count back to zero and
    // emits idle().
    ++pending_;
    requests.get(url, transferTimeoutMs, [this] {
        if (--pending_ == 0) {
            emit idle();
        }
    });
}

}  // namespace vandrel::toolkit
