#include "window/toolkit/qt/submitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QUrl>

#include "core/failure.h"
#include "submission/web_address.h"
#include "window/toolkit/qt/request_module.h"

namespace vandrel::toolkit {

Submitter::Submitter(QString modulePath, QObject* parent, int deadlineMs)
    : QObject(parent), modulePath_(std::move(modulePath)), deadlineMs_(deadlineMs) {}

Submitter::~Submitter() = default;

QString Submitter::modulePathOfProgram() {
    // applicationDirPath() is the folder of the program file itself, links resolved.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                           QLatin1String(VANDREL_MODULE_FROM_PROGRAM) + u'/' +
                           QLatin1String(requestModuleFileName));
}

void Submitter::prepare() {
    if (module_ != nullptr) {
        return;
    }
    QLibrary library(modulePath_);
    const auto create =
        reinterpret_cast<CreateRequestModule>(library.resolve(createRequestModuleSymbol));
    if (create == nullptr) {
        throw Failure(FailureKind::IncompleteInstallation,
                      {.file = modulePath_.toStdString(),
                       .reason = "the network module cannot be loaded: " +
                                 library.errorString().toStdString()});
    }
    module_.reset(create());  // the library stays loaded for the rest of the run
}

void Submitter::send(std::string_view address) {
    const WebAddress request = parseWebAddress(address);
    const QUrl url =
        QUrl::fromEncoded(QByteArray::fromStdString(request.encoded), QUrl::StrictMode);
    if (!url.isValid()) {
        throw Failure(FailureKind::NavigationRefused, {.text = std::string(address.substr(0, 200)),
                                                       .reason = url.errorString().toStdString()});
    }
    prepare();
    ++pending_;
    module_->get(url, deadlineMs_, [this] {
        if (--pending_ == 0) {
            emit idle();
        }
    });
}

}  // namespace vandrel::toolkit
