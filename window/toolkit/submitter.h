#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vandrel::toolkit {

class RequestModule;

// Sends highscore submissions as plain GET requests and forgets them: nobody waits for an answer
// and the outcome is never read. The network stack is loaded at the first submission only.
class Submitter : public QObject {
    Q_OBJECT

  public:
    // `modulePath` is the request module to load at the first submission.
    explicit Submitter(QString modulePath, QObject* parent = nullptr);
    ~Submitter() override;

    // The request module beside the running program.
    static QString modulePathBesideProgram();

    // Starts a request and returns at once. Fails with NavigationRefused, before anything is
    // sent, when the address is not a valid http or https address or the network stack cannot
    // be loaded.
    void send(const QString& address);

    int pending() const { return pending_; }
    bool used() const { return module_ != nullptr; }

    static constexpr int transferTimeoutMs = 10000;

  signals:
    // The last request under way has finished (or failed, or timed out).
    void idle();

  private:
    RequestModule& module();

    QString modulePath_;
    std::unique_ptr<RequestModule> module_;
    int pending_ = 0;
};

}  // namespace vandrel::toolkit
