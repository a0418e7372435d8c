/*
 * Serves HTTP on a QTcpServer with one reply per connection. accept admits up to maxConnections
 * sockets and gives each one a single-shot idle timer. read gathers a socket's bytes across
 * readyRead signals in a dynamic property until the headers end. answer then writes a closing
 * reply and marks the socket answered, so later bytes are discarded. Every GET with a well-formed
 * request line gets 200, whether its target decodes or not, and each finished request yields one
 * reported line.
 */
#include "tools/receiver.h"

#include <QTcpSocket>
#include <QTimer>

#include "cipher/failure.h"
#include "submission/submission.h"
#include "tools/text_output.h"

namespace vandrel {
namespace {

// What a connection has sent so far, and whether it has had its answer.
constexpr char bufferProperty[] = "vandrelRequest";
constexpr char answeredProperty[] = "vandrelAnswered";

}  // namespace

Receiver::Receiver(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, &Receiver::accept);
}

bool Receiver::listen(const QHostAddress& host, quint16 port) {
    server_.setMaxPendingConnections(maxConnections);
    return server_.listen(host, port);
}

void Receiver::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Over the cap, the socket is dropped at once and never counted, so it gets no
        // disconnected handler.
        if (connections_ >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++connections_;
        // The timer is a child of the socket and goes with it; each readyRead restarts it, so a
        // connection is aborted after idleTimeoutMs without data.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(idleTimeoutMs);
        connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, idle] {
            idle->start();
            read(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --connections_;
            socket->deleteLater();
        });
        idle->start();
    }
}

void Receiver::read(QTcpSocket* socket) {
    if (socket->property(answeredProperty).toBool()) {
        socket->readAll();
        return;
    }
    QByteArray request = socket->property(bufferProperty).toByteArray() + socket->readAll();
    const qsizetype lineEnd = request.indexOf('\n');
    // Example: 3000 bytes with no newline yet, or a newline at offset 2100, gives 414; a shorter
    // line with no newline waits for more.
    if ((lineEnd < 0 && request.size() > maxRequestLine) || lineEnd > maxRequestLine) {
        emit reported(QStringLiteral("rejected a request line longer than %1 bytes from %2")
                          .arg(maxRequestLine)
                          .arg(socket->peerAddress().toString()));
        answer(socket, 414, "URI Too Long");
        return;
    }
    qsizetype headersEnd = request.indexOf("\r\n\r\n");
    // A bare LF LF also ends the headers.
    if (headersEnd < 0) {
        headersEnd = request.indexOf("\n\n");
    }
    if (headersEnd < 0) {
        if (request.size() > maxHeaders) {
            emit reported(
                QStringLiteral("rejected a request with more than %1 bytes of headers from %2")
                    .arg(maxHeaders)
                    .arg(socket->peerAddress().toString()));
            answer(socket, 431, "Request Header Fields Too Large");
            return;
        }
        // Incomplete headers are kept on the socket until the next readyRead appends to them.
        socket->setProperty(bufferProperty, request);
        return;
    }

    // A header end was found, so lineEnd is not negative; trimmed drops the CR, "GET /a HTTP/1.1"
    // splits into three parts, and a doubled space adds an empty part and gives 400.
    const QList<QByteArray> parts = request.left(lineEnd).trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != "GET") {
        emit reported(QStringLiteral("rejected a request that is not a GET from %1")
                          .arg(socket->peerAddress().toString()));
        answer(socket, parts.size() == 3 ? 405 : 400,
               parts.size() == 3 ? "Method Not Allowed" : "Bad Request");
        return;
    }
    const std::string target = parts[1].toStdString();
    try {
        const Submission submission = decodeSubmission(submissionNumbers(target));
        emit reported(QStringLiteral("submission from %1: name %2, score %3, extra %4")
                          .arg(socket->peerAddress().toString(),
                               QString::fromStdString(quotedText(submission.name)),
                               QString::fromStdString(quotedText(submission.score)),
                               QString::fromStdString(quotedText(submission.extra))));
    } catch (const Failure& failure) {
        // A malformed submission is only reported and still reaches the 200 below; the target is
        // cut to 200 characters for the line.
        emit reported(QStringLiteral("malformed submission from %1: %2 (%3)")
                          .arg(socket->peerAddress().toString(),
                               QString::fromStdString(failure.details().reason),
                               QString::fromStdString(quotedText(target.substr(0, 200)))));
    }
    answer(socket, 200, "OK");
}

void Receiver::answer(QTcpSocket* socket, int status, const char* reason) {
    // Set before writing, so any bytes the client sends afterwards are drained and ignored by
    // read.
    socket->setProperty(answeredProperty, true);
    const QByteArray body = QByteArray(reason) + "\n";
    // Content-Length counts the reason plus its newline, e.g. 3 for "OK\n".
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

}  // namespace vandrel
