// tarvolo-native-host: the browser extension's native-messaging host. The
// browser starts it and writes the extension's messages to its standard
// input; each request or redirect is rebuilt into the head text the capture
// proxy reports and handed to the capture library's relay socket. While
// capture is off (no relay), the last messages are held and handed on as
// soon as the relay is back. When media passes while no Tarvolo runs, the
// host starts it, minimised, and the held messages reach it once it captures.

#include "HeadRebuild.h"
#include "MessageReader.h"
#include "ProgramStart.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <deque>
#include <poll.h>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the host keeps while the program is not there to take it, so that a
// head seen just before the program starts is not lost.
constexpr int kHeldMessages = 256;
constexpr qsizetype kHeldBytes = 1024 * 1024;
// How often a host without a relay looks for one.
constexpr int kRetryMs = 50;

class Relay
{
public:
    Relay(std::string path, QByteArray hello) : m_path(std::move(path)), m_hello(std::move(hello)) {}
    ~Relay() { disconnect(); }

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Looks for the relay; on connecting, says hello and hands on what was held.
    void tryConnect()
    {
        if (m_fd >= 0 || !connect())
            return;
        write(m_hello);
        while (m_fd >= 0 && !m_held.empty()) {
            const QByteArray head = m_held.front();
            if (!writeMessage(head))
                return; // kept for the next connection
            m_heldBytes -= head.size();
            m_held.pop_front();
        }
    }

    void send(const QByteArray& head)
    {
        tryConnect();
        if (m_fd >= 0 && m_held.empty() && writeMessage(head))
            return;
        hold(head);
    }

    // The program closed its end: its relay is gone.
    void lost() { disconnect(); }

    std::size_t held() const { return m_held.size(); }

private:
    // Every message goes with the hello, which tells the program when the
    // extension last reported.
    bool writeMessage(const QByteArray& head) { return write(m_hello) && write(head); }

    void hold(const QByteArray& head)
    {
        m_held.push_back(head);
        m_heldBytes += head.size();
        // The oldest go first when the program stays away.
        while (m_held.size() > std::size_t(kHeldMessages) || m_heldBytes > kHeldBytes) {
            m_heldBytes -= m_held.front().size();
            m_held.pop_front();
        }
    }

    bool write(const QByteArray& head)
    {
        if (m_fd < 0)
            return false;
        const std::string frame = tarvolo::ipc::EncodeFrame(head.toStdString());
        if (frame.empty())
            return true; // too large to frame: dropped, the link is fine
        if (!writeAll(QByteArray::fromStdString(frame))) {
            disconnect();
            return false;
        }
        return true;
    }

    bool connect()
    {
        m_fd = tarvolo::ipc::ConnectLocal(m_path);
        return m_fd >= 0;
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
    std::deque<QByteArray> m_held;
    qsizetype m_heldBytes = 0;
};

// The browser that started the host: its parent's program name.
QByteArray browserName()
{
    char target[4096];
    const std::string link = "/proc/" + std::to_string(::getppid()) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "unknown";
    const QByteArray path(target, n);
    return path.mid(path.lastIndexOf('/') + 1).left(64);
}

// The folder of this program, where Tarvolo itself lives.
QString programFolder()
{
    char target[4096];
    const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0)
        return {};
    const QString path = QFile::decodeName(QByteArray(target, n));
    return path.left(path.lastIndexOf(u'/') + 1);
}

// Starts Tarvolo for media seen while it is away, by the user's settings
// (read again at most every few seconds).
class Starter
{
public:
    void mediaMaybe(const QByteArray& message)
    {
        if (m_folder.isEmpty())
            return;
        if (!m_read.isValid() || m_read.elapsed() > 5000) {
            m_rule = ProgramStart::ReadRule(m_folder);
            m_read.start();
        }
        if (!m_rule.enabled || !ProgramStart::MediaLike(message, m_rule.fileTypes))
            return;
        ProgramStart::StartOnce(m_folder + QStringLiteral("tarvolo"), tarvolo::ipc::EndpointFolder());
    }

private:
    QString m_folder = programFolder();
    ProgramStart::Rule m_rule;
    QElapsedTimer m_read;
};

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);
    // Chromium passes the extension's origin as the first argument; Firefox
    // passes the manifest's path, then the add-on's id.
    QByteArray origin = argc > 1 ? QByteArray(argv[1]) : QByteArray("unknown");
    if (argc > 2 && origin.endsWith(".json"))
        origin = QByteArray(argv[2]);
    origin = origin.left(200);
    origin.replace('\r', ' ').replace('\n', ' ').replace(' ', '_');
    // The hello names the extension's origin and the browser it runs in.
    Relay relay(tarvolo::ipc::RelayPath(), tarvolo::ipc::kHelloMarker + origin + ' ' + browserName());
    Starter starter;
    relay.tryConnect();
    MessageReader reader(HeadRebuild::MaxMessage);
    char buffer[65536];
    for (;;) {
        // Without a relay, the host looks for one every few milliseconds, so
        // that it is back within a moment of the program's start.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {relay.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, relay.connected() ? 2 : 1, relay.connected() ? -1 : kRetryMs);
        if (ready < 0 && errno != EINTR)
            return 1;
        if (relay.connected() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            // The relay never speaks: readable means it closed.
            char probe;
            if (::recv(relay.fd(), &probe, 1, MSG_DONTWAIT) <= 0)
                relay.lost();
        }
        if (!relay.connected())
            relay.tryConnect();
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0; // the browser closed the port
        for (const QByteArray& message : reader.feed(buffer, n)) {
            if (!relay.connected())
                starter.mediaMaybe(message);
            if (const auto head = HeadRebuild::FromMessage(message))
                relay.send(*head);
        }
    }
}
