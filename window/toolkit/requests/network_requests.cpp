// The request module: plain GET requests with QtNetwork, loaded by the program when the first
// submission is sent.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "window/toolkit/request_module.h"

namespace vandrel::toolkit {
namespace {

class NetworkRequests final : public RequestModule {
  public:
    void get(const QUrl& url, int timeoutMs, std::function<void()> finished) override {
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Vandrel/1.0"));
        QNetworkReply* reply = manager_.get(request);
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
