// tarvolo-native-host: the browser extension's native-messaging host. The
// browser starts it and writes the extension's messages to its standard
// input; each request or redirect is rebuilt into the head text the capture
// proxy reports and handed to the capture library's relay socket. While
// capture is off (no relay), the last messages are held and handed on as
// soon as the relay is back. When media passes while no Tarvolo runs, the
// host starts it, minimised, and the held messages reach it once it captures.
//
// Beside the relay, the host keeps Tarvolo's browser link: the extension's
// versioned messages (download, quick download, take-over) go there, and
// what Tarvolo tells the extension (the media it recognised, its settings,
// its answers) comes back as native messages on standard output.

#include "HeadRebuild.h"
#include "LinkRoute.h"
#include "MessageReader.h"
#include "ProgramStart.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <chrono>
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

// Writes a whole buffer to a socket (send, which never raises SIGPIPE) or
// to standard output; false when the other end is gone.
bool writeAll(int fd, const QByteArray& data, bool socket = true)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = socket ? ::send(fd, p, size_t(left), MSG_NOSIGNAL) : ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A native message to the extension, on standard output.
bool tellExtension(const QByteArray& json)
{
    return writeAll(STDOUT_FILENO, LinkRoute::NativeMessage(json), false);
}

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
        if (!writeAll(m_fd, QByteArray::fromStdString(frame))) {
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

    std::string m_path;
    QByteArray m_hello;
    int m_fd = -1;
    std::deque<QByteArray> m_held;
    qsizetype m_heldBytes = 0;
};

// Tarvolo's browser link, both ways. Looked for every half second while
// it is not there; the extension hears when it comes and goes.
class Link
{
public:
    Link(std::string path, QByteArray hello) : m_path(std::move(path)), m_hello(std::move(hello)) {}
    ~Link() { drop(); }

    bool connected() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    // Milliseconds until the next look, or -1 while connected.
    int wait() const
    {
        if (m_fd >= 0)
            return -1;
        const auto since = std::chrono::steady_clock::now() - m_tried;
        return int(qMax<qint64>(0, 500 - std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    }

    void tryConnect()
    {
        if (m_fd >= 0 || wait() > 0)
            return;
        m_tried = std::chrono::steady_clock::now();
        m_fd = tarvolo::ipc::ConnectLocal(m_path);
        if (m_fd < 0)
            return;
        m_decoder = {};
        if (!send(m_hello))
            return;
        tellExtension(LinkRoute::LinkState(true));
    }

    bool send(const QByteArray& json)
    {
        const std::string frame = tarvolo::ipc::EncodeFrame(json.toStdString());
        if (m_fd < 0 || frame.empty())
            return m_fd >= 0;
        if (writeAll(m_fd, QByteArray::fromStdString(frame)))
            return true;
        lost();
        return false;
    }

    // Hands what Tarvolo said to the extension.
    void readable()
    {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0)
            return lost();
        for (const std::string& frame : m_decoder.feed(buffer, size_t(n))) {
            if (const auto message = LinkRoute::ToExtension(QByteArray::fromStdString(frame)))
                tellExtension(*message);
        }
        if (m_decoder.broken())
            lost();
    }

    void lost()
    {
        drop();
        tellExtension(LinkRoute::LinkState(false));
    }

private:
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    std::string m_path;
    QByteArray m_hello;
    int m_fd = -1;
    tarvolo::ipc::FrameDecoder m_decoder;
    std::chrono::steady_clock::time_point m_tried{};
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
        start();
    }

    // The user asked for Tarvolo from the extension.
    void start()
    {
        if (!m_folder.isEmpty())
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
    const QByteArray browser = browserName();
    Relay relay(tarvolo::ipc::RelayPath(), tarvolo::ipc::kHelloMarker + origin + ' ' + browser);
    Link link(tarvolo::ipc::BrowserLinkPath(), LinkRoute::Hello(origin, browser));
    Starter starter;
    relay.tryConnect();
    link.tryConnect();
    if (!link.connected())
        tellExtension(LinkRoute::LinkState(false));
    MessageReader reader(HeadRebuild::MaxMessage);
    char buffer[65536];
    for (;;) {
        // Without a relay, the host looks for one every few milliseconds, so
        // that it is back within a moment of the program's start.
        // A socket that is not there has fd -1, which poll passes over.
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {relay.fd(), POLLIN, 0}, {link.fd(), POLLIN, 0}};
        int timeout = link.wait();
        if (!relay.connected())
            timeout = timeout < 0 ? kRetryMs : qMin(timeout, kRetryMs);
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            return 1;
        if (link.connected() && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            link.readable();
        link.tryConnect();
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
            switch (LinkRoute::FromExtension(message)) {
            case LinkRoute::Way::Start:
                starter.start();
                break;
            case LinkRoute::Way::Link:
                if (!link.send(message)) {
                    // Nobody to ask: a take-over is refused now, not after
                    // the browser's wait.
                    const QByteArray refusal = LinkRoute::RefusalWhileAway(message);
                    if (!refusal.isEmpty())
                        tellExtension(refusal);
                }
                break;
            case LinkRoute::Way::Heads:
                if (!relay.connected())
                    starter.mediaMaybe(message);
                if (const auto head = HeadRebuild::FromMessage(message))
                    relay.send(*head);
                break;
            }
        }
    }
}
