// The request module: plain GET requests with QtNetwork, loaded by the program when the first
// submission is sent.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "window/toolkit/qt/request_module.h"

namespace vandrel::toolkit {
namespace {

// Bytes of the answer's body Qt may hold before the reply is aborted; the body is never read.
constexpr qint64 readBufferBytes = 1024;

class NetworkRequests final : public RequestModule {
  public:
    void get(const QUrl& url, int deadlineMs, std::function<void()> finished) override {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vandrel/1.0"));
        QNetworkReply* reply = manager_.get(request);
        reply->setReadBufferSize(readBufferBytes);

        // The submission has arrived once the server answers; what it answers does not matter,
        // and an answer that never ends must not fill memory. A redirection is followed, as a
        // browser would, since the list may have moved (to https, say).
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 300 || status >= 400) {
                reply->abort();
            }
        });
        // The transfer timeout of Qt restarts with every byte; this one does not.
        QTimer::singleShot(deadlineMs, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [reply, finished = std::move(finished)] {
                             reply->deleteLater();
                             finished();
                         });
    }

  private:
    QNetworkAccessManager manager_;
};

}  // namespace
}  // namespace vandrel::toolkit

extern "C" Q_DECL_EXPORT vandrel::toolkit::RequestModule* vandrel_create_request_module() {
    return new vandrel::toolkit::NetworkRequests;
}
