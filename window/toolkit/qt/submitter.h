#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string_view>

namespace vandrel::toolkit {

class RequestModule;

// Sends highscore submissions as plain GET requests and forgets them: nobody waits for an answer
// and the outcome is never read. The network stack is loaded at the first submission only.
class Submitter : public QObject {
    Q_OBJECT

  public:
    // Every request ends within this time, whether or not data is still arriving.
    static constexpr int defaultDeadlineMs = 10000;

    // `modulePath` is the request module to load at the first submission.
    explicit Submitter(QString modulePath, QObject* parent = nullptr,
                       int deadlineMs = defaultDeadlineMs);
    ~Submitter() override;

    // The request module of the running program's installation: found by a relative path from
    // the program's own folder, never in the working folder or on a search path.
    static QString modulePathOfProgram();

    // Loads the network stack if it is not loaded yet. Fails with IncompleteInstallation when
    // the request module is missing or broken.
    void prepare();

    // Starts a request for `address` (Windows-1252) and returns at once. Fails with
    // NavigationRefused, before anything is sent, when the address cannot be requested, and as
    // prepare() does.
    void send(std::string_view address);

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
