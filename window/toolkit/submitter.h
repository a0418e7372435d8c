#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace vandrel::toolkit {

// Sends highscore submissions as plain GET requests and forgets them: nobody waits for an answer
// and the outcome is never read. The network stack is created at the first submission only.
class Submitter : public QObject {
    Q_OBJECT

  public:
    explicit Submitter(QObject* parent = nullptr);

    // Starts a request and returns at once. Fails with NavigationRefused, before anything is
    // sent, when the address is not a valid http or https address.
    void send(const QString& address);

    int pending() const { return pending_; }
    bool used() const { return manager_ != nullptr; }

    static constexpr int transferTimeoutMs = 10000;

  signals:
    // The last request under way has finished (or failed, or timed out).
    void idle();

  private:
    QNetworkAccessManager* manager_ = nullptr;
    int pending_ = 0;
};

}  // namespace vandrel::toolkit
