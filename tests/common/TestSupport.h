#pragma once

// Small helpers shared by the tests.

#include <QHostAddress>
#include <QTcpServer>

// A loopback port that nothing listens on (at the moment of asking).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Runs a child process as the user "nobody" (65534) that connects to the
// local socket at socketPath, sends payload and keeps the connection open
// for 300 ms. Returns the read end of a non-blocking pipe on which the child
// writes one code when done: '0' sent, '2' could not become nobody,
// '3' could not connect, '4' could not send (the server closed the
// connection); -1 when no child could start.
// Needs root. The caller keeps its event loop running while it waits, so
// that the server under test can answer.
inline int connectAsNobody(const QByteArray& socketPath, const QByteArray& payload)
{
    int report[2];
    if (::pipe2(report, O_NONBLOCK) != 0)
        return -1;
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
    if (child < 0) {
        ::close(report[0]);
        return -1;
    }
    return report[0];
}
