// tarvolo-native-host: the browser extension's native-messaging host. The
// browser starts it and writes the extension's messages to its standard
// input; each request or redirect is rebuilt into the head text the capture
// proxy reports and handed to the capture library's relay socket. While
// capture is off (no relay), messages are dropped and the host stays.

#include "HeadRebuild.h"
#include "MessageReader.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class Relay
{
public:
    Relay(std::string path, QByteArray hello) : m_path(std::move(path)), m_hello(std::move(hello)) {}
    ~Relay() { disconnect(); }

    // Says hello at once, so the program knows the extension is connected
    // even before the first request.
    void greet()
    {
        if (m_fd < 0 && connect())
            write(m_hello);
    }


    void send(const QByteArray& head)
    {
        if (m_fd < 0 && !connect())
            return;
        // The hello also tells the program when the extension last reported:
        // it goes with the first head and then at most every ten seconds.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastHello >= std::chrono::seconds(10))
            write(m_hello);
        write(head);
    }

private:
    void write(const QByteArray& head)
    {
        if (m_fd < 0)
            return;
        if (head == m_hello)
            m_lastHello = std::chrono::steady_clock::now();
        const std::string frame = tarvolo::ipc::EncodeFrame(head.toStdString());
        if (frame.empty() || !writeAll(QByteArray::fromStdString(frame)))
            disconnect(); // the next message tries again
    }

    bool connect()
    {
        // One attempt a second at most while capture is off.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastAttempt < std::chrono::seconds(1))
            return false;
        m_lastAttempt = now;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof(addr.sun_path))
            return false;
        std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool writeAll(const QByteArray& data)
    {
        const char* p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            left -= n;
        }
        return true;
    }

    std::string m_path;
    QByteArray m_hello;
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_lastAttempt{};
    std::chrono::steady_clock::time_point m_lastHello{};
};

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // The browser passes the extension's origin as the first argument.
    QByteArray origin = argc > 1 ? QByteArray(argv[1]).left(200) : QByteArray("unknown");
    origin.replace('\r', ' ').replace('\n', ' ');
    Relay relay(tarvolo::ipc::RelayPath(), tarvolo::ipc::kHelloMarker + origin);
    relay.greet();
    MessageReader reader(HeadRebuild::MaxMessage);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0; // the browser closed the port
        for (const QByteArray& message : reader.feed(buffer, n)) {
            if (const auto head = HeadRebuild::FromMessage(message))
                relay.send(*head);
        }
    }
}
