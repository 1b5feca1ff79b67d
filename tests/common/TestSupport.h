#pragma once

// Small helpers shared by the tests.

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

// The whole content of a file, or a text no file holds when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A loopback port that nothing listens on (at the moment of asking).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Runs a child process as the user "nobody" (65534) that connects to the
// local socket at socketPath, sends payload and keeps the connection open
// for 300 ms, and returns how it fared: '0' sent, '2' could not become
// nobody, '3' could not connect, '4' could not send (the server closed the
// connection), 0 when no child could start or none answered in 10 s.
// Needs root. The event loop runs while the child works, so that the server
// under test can answer. The child reports through a pipe: Qt may reap
// children itself, so waitpid is not reliable here.
inline char connectAsNobody(const QByteArray& socketPath, const QByteArray& payload)
{
    int report[2];
    if (::pipe2(report, O_NONBLOCK) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        const auto done = [&report](char code) {
            [[maybe_unused]] auto n = ::write(report[1], &code, 1);
            ::_exit(0);
        };
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            done('2');
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.constData(),
                    std::min<size_t>(size_t(socketPath.size()) + 1, sizeof addr.sun_path - 1));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            done('3');
        if (::write(fd, payload.constData(), size_t(payload.size())) != payload.size())
            done('4');
        ::usleep(300'000);
        done('0');
    }
    ::close(report[1]);
    char code = 0;
    if (child > 0 && !QTest::qWaitFor([&] { return ::read(report[0], &code, 1) == 1; }, 10000))
        code = 0;
    ::close(report[0]);
    return code;
}
