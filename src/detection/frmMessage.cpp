/*
 * Listens on a local socket, one per process by default, and turns each complete frame a peer
 * sends into one mOnPacket carrying that frame's text decoded as UTF-8. The constructor opens the
 * server once and wires newConnection to acceptPeers. acceptPeers hands the server to
 * AcceptFramedPeers together with the stall timeout, a limit test and two callbacks: one keeps
 * m_peers counted, the other emits the frames. The destructor closes a still-listening server and
 * removes its socket file.
 */
#include "frmMessage.h"

#include "FrameReader.h"
#include "ipc/Endpoint.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

frmMessage::frmMessage(QObject* parent)
    : frmMessage(EndpointPathFor(QCoreApplication::applicationPid()), parent)
{
}

frmMessage::frmMessage(const QString& socketPath, QObject* parent)
    : QObject(parent), m_path(socketPath)
{
    // A file left by a crashed run of a process with the same id is stale:
    // a live endpoint of this id can only be this process's own.
    m_server = ListenPrivately(m_path, this, &m_error);
    if (!m_server)
        return;
    m_server->setMaxPendingConnections(MaxPeers);
    connect(m_server, &QLocalServer::newConnection, this, &frmMessage::acceptPeers);
}

frmMessage::~frmMessage()
{
    // Only a server that is still listening removes the file, so an object whose listen failed
    // never deletes the path.
    if (m_server && m_server->isListening()) {
        m_server->close();
        QFile::remove(m_path);
    }
}

QString frmMessage::Caption()
{
    return QString::fromLatin1(tarvolo::ipc::kEndpointName);
}

QString frmMessage::EndpointPathFor(qint64 pid)
{
    return QFile::decodeName(tarvolo::ipc::EndpointPath(pid_t(pid)).c_str());
}

bool frmMessage::isListening() const
{
    return m_server && m_server->isListening();
}

void frmMessage::acceptPeers()
{
    AcceptFramedPeers(
        m_server, this, m_stallTimeoutMs, [this] { return m_peers >= MaxPeers; },
        [this](QLocalSocket* socket) {
            // The count rises for each accepted socket and falls on its disconnect; the limit test
            // above compares it with MaxPeers.
            ++m_peers;
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                --m_peers;
                socket->deleteLater();
            });
        },
        [this](QLocalSocket*, const QList<QByteArray>& frames) {
            // A slot of mOnPacket may delete this object; the QPointer then turns null and the
            // remaining frames of the batch are dropped.
            QPointer<frmMessage> alive(this);
            for (const QByteArray& frame : frames) {
                Q_EMIT mOnPacket(QString::fromUtf8(frame));
                if (!alive)
                    return;
            }
        });
}
