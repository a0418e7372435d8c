/*
 * Tests the submitter that takes the address as a QString. The address is checked before anything
 * is loaded, a module that cannot be loaded is reported as a refused navigation, and a valid
 * address is sent as one GET with its path and query kept. pending() and used() show whether a
 * request was started and whether the network stack was loaded.
 */
#include "window/toolkit/submitter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "cipher/failure.h"

namespace vandrel::toolkit {
namespace {

TEST(Submitter, RefusesEveryAddressButHttpAndHttpsBeforeSending) {
    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    // Schemes other than http and https, plus two malformed http addresses (one without a host,
    // one with a space in the host), must all be refused with NavigationRefused.
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/plain,1,",
                                "javascript:alert(1)", "http://", "http://exa mple/"}) {
        try {
            submitter.send(QString::fromLatin1(address));
            // ADD_FAILURE rather than FAIL, so the loop goes on to check the remaining addresses.
            ADD_FAILURE() << address << " was sent";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::NavigationRefused) << address;
        }
    }
    EXPECT_EQ(submitter.pending(), 0);
    EXPECT_FALSE(submitter.used());  // the network stack was never loaded
}

TEST(Submitter, AMissingNetworkModuleRefusesTheNavigation) {
    Submitter submitter(QStringLiteral("/nonexistent/libvandrel_requests.so"));
    try {
        submitter.send(QStringLiteral("http://127.0.0.1:9/hs?d=1,"));
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::NavigationRefused);
        // Unlike the Qt variant's IncompleteInstallation, this submitter reports the load failure
        // as a refused navigation whose reason contains "cannot be loaded".
        EXPECT_NE(failure.details().reason.find("cannot be loaded"), std::string::npos);
    }
    EXPECT_EQ(submitter.pending(), 0);
}

TEST(Submitter, SendsOnePlainGetWithThePathAndQueryAsGiven) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray request;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            request += socket->readAll();
            // The server answers once the head is complete and then closes, which ends the
            // request.
            if (request.contains("\r\n\r\n")) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    });

    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    QSignalSpy idle(&submitter, &Submitter::idle);
    const QString base = QStringLiteral("http://127.0.0.1:%1/hs.php?d=").arg(server.serverPort());
    submitter.send(base + QStringLiteral("162,214,201,"));
    EXPECT_TRUE(submitter.used());
    EXPECT_EQ(submitter.pending(), 1);
    ASSERT_TRUE(idle.wait(5000));
    EXPECT_EQ(submitter.pending(), 0);
    // Only the request line is checked: the commas in the query must arrive unescaped.
    EXPECT_TRUE(request.startsWith("GET /hs.php?d=162,214,201, HTTP/1.1\r\n"))
        << request.toStdString();
}

TEST(Submitter, AServerThatNeverAnswersDoesNotBlockTheCaller) {
    QTcpServer server;  // accepts, never answers
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    Submitter submitter(QStringLiteral(VANDREL_REQUEST_MODULE));
    submitter.send(QStringLiteral("http://127.0.0.1:%1/x?d=1,").arg(server.serverPort()));
    // send() has returned with the request still under way: nothing waited for an answer.
    EXPECT_EQ(submitter.pending(), 1);
    // After 200 ms of event loop, the silent server still holds the request open.
    QTest::qWait(200);
    EXPECT_EQ(submitter.pending(), 1);
}

}  // namespace
}  // namespace vandrel::toolkit
