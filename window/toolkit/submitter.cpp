#include "window/toolkit/submitter.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "cipher/failure.h"
#include "window/toolkit/codepage.h"

namespace vandrel::toolkit {

Submitter::Submitter(QObject* parent) : QObject(parent) {}

void Submitter::send(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
        url.host().isEmpty()) {
        throw Failure(FailureKind::NavigationRefused,
                      {.text = toWindows1252(address),
                       .reason = url.isValid() ? "only http and https addresses are requested"
                                               : url.errorString().toStdString()});
    }
    if (manager_ == nullptr) {
        manager_ = new QNetworkAccessManager(this);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vandrel/1.0"));
    QNetworkReply* reply = manager_->get(request);
    ++pending_;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (--pending_ == 0) {
            emit idle();
        }
    });
}

}  // namespace vandrel::toolkit
