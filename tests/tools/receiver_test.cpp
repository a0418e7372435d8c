/*
 * Drives a Receiver that listens on a free loopback port through real TCP connections, and checks
 * both the HTTP status line it writes back and the text of its reported signal. The test socket
 * and the receiver share one thread, so the exchange helper pumps the Qt event loop itself to let
 * the receiver accept, read and answer. Each request must draw exactly one report.
 */
#include "tools/receiver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTcpSocket>

#include "cipher/cipher.h"
#include "submission/submission.h"

namespace vandrel {
namespace {

struct Exchange {
    QByteArray answer;
    QStringList reports;
};

// Sends `request` over a real loopback connection and collects the answer and the reports.
Exchange exchange(Receiver& receiver, const QByteArray& request) {
    // The spy is attached before connecting, so a report emitted at any point of the exchange is
    // caught.
    QSignalSpy reported(&receiver, &Receiver::reported);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, receiver.port());
    EXPECT_TRUE(socket.waitForConnected(3000));
    socket.write(request);
    Exchange result;
    // Each round lets the receiver run, then reads what has arrived. The loop stops once the
    // receiver closes the connection, or after 100 rounds of up to about 40 ms each.
    for (int round = 0; round < 100 && socket.state() != QAbstractSocket::UnconnectedState;
         ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        socket.waitForReadyRead(20);
        result.answer += socket.readAll();
    }
    result.answer += socket.readAll();
    // The report may come after the answer, so the loop keeps pumping for up to 20 more rounds
    // until one is seen.
    for (int round = 0; round < 20 && reported.isEmpty(); ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    for (const QList<QVariant>& arguments : reported) {
        result.reports << arguments.at(0).toString();
    }
    return result;
}

class ReceiverTest : public ::testing::Test {
  protected:
    // Port 0 lets the system choose a free port, which port() then hands to the helper. A failed
    // listen stops the test before any connection is tried.
    void SetUp() override { ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost, 0)); }
    Receiver receiver;
};

TEST_F(ReceiverTest, AnswersAGetAndReportsTheDecodedSubmission) {
    const QByteArray path =
        "/highscore?eintrag=" +
        QByteArray::fromStdString(WebCrypt(submissionRecord("Ace", "1234", "5")));
    const Exchange e = exchange(receiver, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(e.answer.startsWith("HTTP/1.1 200 OK\r\n")) << e.answer.toStdString();
    ASSERT_EQ(e.reports.size(), 1);
    EXPECT_EQ(
        e.reports[0],
        QStringLiteral("submission from 127.0.0.1: name \"Ace\", score \"1234\", extra \"5\""));
}

TEST_F(ReceiverTest, RejectsWhatIsNoSubmissionWithOneClearLine) {
    // Each case holds a request, the status prefix of its answer and a fragment of its report. A
    // malformed submission is still answered 200, and only the report tells it apart. An over-long
    // line draws 414 whether or not its CRLF arrives.
    const std::tuple<QByteArray, QByteArray, QString> cases[] = {
        {"GET /highscore?eintrag=1,2, HTTP/1.1\r\n\r\n", "HTTP/1.1 200", "malformed submission"},
        {"GET /" + QByteArray(3000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414", "longer than 2048"},
        {"GET /" + QByteArray(3000, 'a'), "HTTP/1.1 414", "longer than 2048"},
        {"POST /x HTTP/1.1\r\n\r\n", "HTTP/1.1 405", "not a GET"},
        {"GET /x HTTP/1.1\r\n" + QByteArray(9000, 'h'), "HTTP/1.1 431", "headers"},
    };
    for (const auto& [request, status, report] : cases) {
        SCOPED_TRACE(request.left(40).toStdString());
        const Exchange e = exchange(receiver, request);
        EXPECT_TRUE(e.answer.startsWith(status)) << e.answer.toStdString();
        ASSERT_EQ(e.reports.size(), 1);
        EXPECT_TRUE(e.reports[0].contains(report)) << e.reports[0].toStdString();
    }
}

}  // namespace
}  // namespace vandrel
