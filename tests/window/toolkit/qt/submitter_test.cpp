/*
 * Tests the Qt submitter against a QTcpServer listening on the loopback interface. Each test
 * points send() at that server through parseWebAddress and checks what arrives on the server's
 * side of the connection. A QSignalSpy on the idle signal marks when every request has ended, and
 * pending() counts the requests still under way. The server's handlers are lambdas on
 * newConnection and readyRead, so they run only while the test spins the event loop, inside
 * idle.wait or QTest::qWait.
 */
#include "window/toolkit/qt/submitter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include "core/failure.h"

namespace vandrel::toolkit {
namespace {

WebAddress base(const QTcpServer& server, const std::string& path) {
    return parseWebAddress("http://127.0.0.1:" + std::to_string(server.serverPort()) + path);
}

TEST(Submitter, AMissingNetworkModuleIsAnIncompleteInstallation) {
    Submitter submitter(QStringLiteral("/nonexistent/libvandrel_requests.so"));
    // Both entry points are tried on the same object, so the second call must also throw after the
    // first load has failed, not pass silently.
    for (const bool sending : {false, true}) {
        try {
            sending ? submitter.send(parseWebAddress("http://127.0.0.1:9/hs?d=1,"))
                    : submitter.prepare();
            // Reached only if the call returned without throwing.
            FAIL();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::IncompleteInstallation);
            // The failure names the module path given to the constructor.
            EXPECT_EQ(failure.details().file, "/nonexistent/libvandrel_requests.so");
        }
    }
    // A load that failed leaves no request counted.
    EXPECT_EQ(submitter.pending(), 0);
}

// The target goes out byte for byte as written, escapes and their case included, over HTTP/1.1
// with the model's header fields and nothing else.
TEST(Submitter, SendsExactlyTheTargetAndTheModelsHeaders) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    // The server gathers bytes until the blank line that ends the head, then answers with an empty
    // 200 and closes, which ends the request so that idle is emitted.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            request += socket->readAll();
            if (request.contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    });

    // VANDREL_REQUEST_MODULE gives the path of the real module, unlike the nonexistent path in the
    // first test.
    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    // The spy is attached before send() so that an idle emitted at any point is caught by the
    // wait.
    QSignalSpy idle(&submitter, &Submitter::idle);
    // Mixed-case escapes, an escaped slash, dot segments and a trailing comma: decoding %7e,
    // changing the case of %2F or resolving "./" and "../" would each change the bytes and fail
    // the comparison below.
    const std::string target = "/%7euser/%41%2f%e4/./a/../hs.php?d=%7e%2F%2f&e=162,214,201,";
    submitter.send(base(server, target));
    EXPECT_TRUE(submitter.used());
    EXPECT_EQ(submitter.pending(), 1);
    ASSERT_TRUE(idle.wait(5000));
    EXPECT_EQ(submitter.pending(), 0);
    // The expected request is the request line, Host with the port, the model's header fields in
    // the order requestPolicy lists them, then a blank line; an extra, missing or reordered field
    // fails the test.
    std::string expected = "GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.serverPort()) +
                           "\r\n";
    for (const HeaderField& field : requestPolicy.headers) {
        expected += std::string(field.name) + ": " + std::string(field.value) + "\r\n";
    }
    EXPECT_EQ(request.toStdString(), expected + "\r\n");
}

// A redirection is followed as the model's policy says: so many in a row and no more, and the
// request then ends.
TEST(Submitter, FollowsRedirectionsUpToThePolicysLimit) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // Each connection gets its own buffer; the shared_ptr copied into the lambda keeps it
        // alive for as long as the handler exists.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket, buffer] {
            *buffer += socket->readAll();
            // Several heads can arrive in one read; each is removed together with its four
            // terminator bytes and answered with its own 302.
            for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0;
                 end = buffer->indexOf("\r\n\r\n")) {
                buffer->remove(0, end + 4);
                ++requests;
                // There is no "Connection: close" here, so the connection may carry the next
                // request; Content-Length 0 marks where each answer ends.
                socket->write(
                    "HTTP/1.1 302 Found\r\nLocation: /again?d=1,\r\n"
                    "Content-Length: 0\r\n\r\n");
            }
        });
    });
    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    QSignalSpy idle(&submitter, &Submitter::idle);
    submitter.send(base(server, "/hs?d=1,"));
    ASSERT_TRUE(idle.wait(5000));
    // One first request plus one per followed redirection; with a limit of 5, for example, the
    // server counts 6 requests.
    EXPECT_EQ(requests, 1 + requestPolicy.maxRedirections);
}

TEST(Submitter, AServerThatNeverAnswersDoesNotBlockTheCaller) {
    QTcpServer server;  // accepts, never answers
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    submitter.send(base(server, "/x?d=1,"));
    // send() has returned with the request still under way: nothing waited for an answer.
    EXPECT_EQ(submitter.pending(), 1);
    // After 200 ms of event loop, the silent server still holds the request open.
    QTest::qWait(200);
    EXPECT_EQ(submitter.pending(), 1);
}

// The answer is never read: a server that streams without end must not keep the request, or its
// data, alive; and one that trickles bytes must not outlast the deadline.
TEST(Submitter, EveryRequestEndsAtTheAnswerOrTheDeadline) {
    // Each case sets what the server sends after the request, whether it then streams body chunks
    // or header bytes, the submitter's deadline, and the time within which idle must come.
    struct Case {
        const char* name;
        QByteArray head;  // sent once the request has arrived
        bool headComplete;
        int deadlineMs;
        int endsWithinMs;
    };
    // "endless body" has a 10 s deadline but must end within 3 s, so it has to end without reading
    // the body; "trickled headers" never completes its head, so only its 800 ms deadline can end
    // it.
    const Case cases[] = {
        {"endless body", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true, 10000, 3000},
        {"trickled headers", "HTTP/1.1 200 OK\r\n", false, 800, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        qint64 streamed = 0;
        bool closedByClient = false;
        QTimer feeder;
        feeder.setInterval(5);
        QTcpSocket* peer = nullptr;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::disconnected, [&] { closedByClient = true; });
            QObject::connect(peer, &QTcpSocket::readyRead, [&] {
                peer->readAll();
                // The head is written once, on the first readyRead, and that is also when the
                // feeder starts.
                if (!feeder.isActive()) {
                    peer->write(c.head);
                    feeder.start();
                }
            });
        });
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            // The feeder stops itself once the client has closed the connection.
            if (peer->state() != QAbstractSocket::ConnectedState) {
                feeder.stop();
                return;
            }
            // A 64 KiB chunk of body, or one more header byte each tick.
            const QByteArray chunk = c.headComplete ? QByteArray(64 * 1024, 'x') : QByteArray("X");
            // Writes are skipped while 1 MiB is still queued, so the server's own buffer stays
            // bounded when the client stops reading; streamed counts only the bytes that were
            // queued.
            if (peer->bytesToWrite() < 1024 * 1024) {
                streamed += peer->write(chunk);
            }
        });

        // The third argument is the deadline in milliseconds for this case.
        Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE), nullptr, c.deadlineMs);
        QSignalSpy idle(&submitter, &Submitter::idle);
        QElapsedTimer clock;
        clock.start();
        submitter.send(base(server, "/hs?d=1,"));
        ASSERT_TRUE(idle.wait(c.endsWithinMs)) << "still receiving after " << streamed << " bytes";
        EXPECT_LT(clock.elapsed(), c.endsWithinMs);
        // Allows up to 200 × 10 ms = 2 s for the client's close to reach the server.
        for (int i = 0; i < 200 && !closedByClient; ++i) {
            QTest::qWait(10);
        }
        EXPECT_TRUE(closedByClient);
        feeder.stop();
    }
}

}  // namespace
}  // namespace vandrel::toolkit
