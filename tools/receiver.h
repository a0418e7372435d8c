// A small highscore receiver for trying the whole chain on one machine: answers every GET with
// 200 and reports one line per submission it decodes. Request lines, headers, idle time and the
// number of connections are bounded.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <cstdio>

class QTcpSocket;

namespace vandrel {

class Receiver : public QObject {
    Q_OBJECT

  public:
    static constexpr qsizetype maxRequestLine = 2048;
    static constexpr qsizetype maxHeaders = 8192;
    static constexpr int idleTimeoutMs = 5000;
    static constexpr int maxConnections = 64;

    explicit Receiver(QObject* parent = nullptr);

    // Starts listening; false (with errorString()) when the address cannot be bound.
    bool listen(const QHostAddress& host, quint16 port);
    QString errorString() const { return server_.errorString(); }
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }

  signals:
    // One line about a request: a decoded submission, a malformed one, or a rejected request.
    void reported(const QString& line);

  private:
    void accept();
    void read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const char* reason);

    QTcpServer server_;
    int connections_ = 0;
};

}  // namespace vandrel
