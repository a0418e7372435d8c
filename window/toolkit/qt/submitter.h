#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "submission/web_address.h"
#include "window/form1.h"

namespace vandrel::toolkit {

class RequestModule;

// Sends highscore submissions as the model's request policy says and forgets them: nobody waits for
// an answer and the outcome is never read. The network stack is loaded at the first submission
// only.
class Submitter : public QObject {
    Q_OBJECT

  public:
    // `modulePath` is the request module to load at the first submission.
    explicit Submitter(QString modulePath, QObject* parent = nullptr,
                       int deadlineMs = requestPolicy.deadlineMs);
    ~Submitter() override;

    // The request module of the running program's installation: found by a relative path from
    // the program's own folder, never in the working folder or on a search path.
    static QString modulePathOfProgram();

    // Loads the network stack if it is not loaded yet. Fails with IncompleteInstallation when
    // the request module is missing or broken.
    void prepare();

    // Starts a GET of `address` and returns at once. Fails as prepare() does, and with
    // NavigationRefused when the request cannot be started.
    void send(const WebAddress& address);

    int pending() const { return pending_; }
    bool used() const { return module_ != nullptr; }

  signals:
    // The last request under way has finished (or failed, or timed out).
    void idle();

  private:
    QString modulePath_;
    int deadlineMs_;
    std::unique_ptr<RequestModule> module_;
    int pending_ = 0;
};

}  // namespace vandrel::toolkit
