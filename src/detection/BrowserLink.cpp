/*
 * Serves browser extensions over a local socket. The constructor refuses a path that a live
 * instance already answers on; otherwise it listens privately. Each accepted socket gets a rising
 * peer number, and its frames are parsed into asks reported as Joined (hello) or Asked; a
 * disconnect removes the peer and reports Left. Send frames a message for one peer, and Broadcast
 * sends it to every peer.
 */
#include "BrowserLink.h"

#include "FrameReader.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Passed to AcceptFramedPeers as its stall time, in milliseconds.
constexpr int kStallMs = 10'000;
// A host that does not read is not waited for: past this, its link is cut
// and it connects again.
constexpr qint64 kMaxUnsent = 4 * 1024 * 1024;

} // namespace

BrowserLink::BrowserLink(const QString& socketPath, QObject* parent)
    : QObject(parent),
      m_path(socketPath.isEmpty() ? QFile::decodeName(tarvolo::ipc::BrowserLinkPath().c_str()) : socketPath)
{
    // A link that answers is another Tarvolo's, never taken over; one
    // that does not is a crashed run's, and goes.
    const int live = tarvolo::ipc::ConnectLocal(QFile::encodeName(m_path).toStdString());
    // The probe connected, so its descriptor is closed and no server is made; m_server stays null,
    // so isListening is false.
    if (live >= 0) {
        ::close(live);
        m_error = u"another Tarvolo serves the browser at %1"_s.arg(m_path);
        return;
    }
    m_server = ListenPrivately(m_path, this, &m_error);
    if (!m_server)
        return;
    connect(m_server, &QLocalServer::newConnection, this, &BrowserLink::acceptPeers);
}

BrowserLink::~BrowserLink()
{
    // Detached first, so the disconnected handlers do not run against a link being destroyed while
    // its sockets close.
    for (QLocalSocket* socket : std::as_const(m_peers))
        socket->disconnect(this);
    if (m_server && m_server->isListening()) {
        m_server->close();
        // Only a link that was listening removes the socket file, so another instance's path is
        // never deleted.
        QFile::remove(m_path);
    }
}

bool BrowserLink::isListening() const
{
    return m_server && m_server->isListening();
}

void BrowserLink::acceptPeers()
{
    AcceptFramedPeers(
        m_server, this, kStallMs, [this] { return m_peers.size() >= MaxPeers; },
        [this](QLocalSocket* socket) {
            // Numbers only grow, so a peer that left is never confused with a new one.
            const int peer = m_nextPeer++;
            m_peers.insert(peer, socket);
            connect(socket, &QLocalSocket::disconnected, this, [this, peer, socket] {
                m_peers.remove(peer);
                socket->deleteLater();
                Q_EMIT Left(peer);
            });
        },
        [this](QLocalSocket* socket, const QList<QByteArray>& frames) {
            const int peer = m_peers.key(socket, -1);
            // A Joined or Asked handler may destroy the link or drop this peer; the check below
            // stops reading its frames then.
            QPointer<BrowserLink> alive(this);
            for (const QByteArray& frame : frames) {
                const std::optional<BrowserMessages::Ask> ask = BrowserMessages::Parse(frame);
                if (!ask) {
                    // Frames that do not parse are counted and skipped, not answered.
                    ++m_ignored;
                    continue;
                }
                if (ask->kind == BrowserMessages::Ask::Kind::Hello)
                    Q_EMIT Joined(peer, ask->origin, ask->browser);
                else
                    Q_EMIT Asked(peer, *ask);
                if (!alive || !m_peers.contains(peer))
                    return;
            }
        });
}

void BrowserLink::Send(int peer, const QByteArray& message)
{
    QLocalSocket* socket = m_peers.value(peer);
    if (!socket)
        return;
    const std::string frame = tarvolo::ipc::EncodeFrame(std::string_view(message.constData(), size_t(message.size())));
    if (frame.empty())
        return; // over the frame limit: never sent
    // Checked before writing, so one peer that does not read can hold at most about this much.
    if (socket->bytesToWrite() > kMaxUnsent) {
        socket->abort();
        return;
    }
    socket->write(frame.data(), qint64(frame.size()));
}

void BrowserLink::Broadcast(const QByteArray& message)
{
    // Loops over a copy of the keys, so a peer that Send cuts and that leaves the map does not
    // disturb the loop.
    for (const int peer : m_peers.keys())
        Send(peer, message);
}
