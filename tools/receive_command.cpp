// vandrel-files receive: a small highscore receiver that prints what arrives.

#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "tools/commands.h"
#include "tools/receiver.h"

namespace vandrel {
namespace {

constexpr quint16 defaultReceiverPort = 8642;

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
}

}  // namespace

int receive(const std::vector<std::string>& args) {
    int argc = 1;
    char name[] = "vandrel-files";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    if (args.size() > 1) {
        throw UsageError{"too many arguments"};
    }
    QHostAddress host(QHostAddress::LocalHost);
    quint16 port = defaultReceiverPort;
    if (!args.empty()) {
        const QString given = QString::fromStdString(args[0]);
        const qsizetype colon = given.lastIndexOf(u':');
        bool portOk = false;
        const uint number = given.mid(colon + 1).toUInt(&portOk);
        QString hostText = colon < 0 ? QString() : given.left(colon);
        if (hostText.startsWith(u'[') && hostText.endsWith(u']')) {
            hostText = hostText.mid(1, hostText.size() - 2);
        }
        if (!portOk || number > 65535 || (!hostText.isEmpty() && !host.setAddress(hostText))) {
            throw UsageError{"HOST:PORT expected, with HOST an IP address, e.g. 127.0.0.1:8642"};
        }
        port = static_cast<quint16>(number);
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0) {
        throw DataError{std::string("cannot set up the stop signal: ") + std::strerror(errno)};
    }
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    Receiver receiver;
    QObject::connect(&receiver, &Receiver::reported,
                     [](const QString& line) { std::cout << line.toStdString() << std::endl; });
    if (!receiver.listen(host, port)) {
        throw DataError{"cannot listen on " + args.front() + ": " +
                        receiver.errorString().toStdString()};
    }
    std::cout << "listening on " << receiver.address().toString().toStdString() << ':'
              << receiver.port() << std::endl;
    QCoreApplication::exec();
    std::cout << "receiver stopped" << std::endl;
    return 0;
}

}  // namespace vandrel
