/*
 * Splits a local-socket byte stream into frames and guards the server side of that stream.
 * ListenPrivately makes the socket's folder private and opens a server for this user only.
 * AcceptFramedPeers takes the waiting connections, refuses peers of another user or peers over the
 * limit, and gives each accepted socket its own FrameReader and single-shot stall timer. On every
 * readyRead, ReadFrames drains the socket through that reader and passes the frames it completes
 * to frames().
 */
#include "FrameReader.h"

#include "ipc/Endpoint.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

// The decoder keeps the bytes of an unfinished frame between calls, so a frame split across reads
// comes out whole on the call that completes it.
QList<QByteArray> FrameReader::feed(const char* data, qsizetype size)
{
    QList<QByteArray> frames;
    for (const std::string& frame : m_decoder.feed(data, size_t(size)))
        frames.append(QByteArray::fromStdString(frame));
    return frames;
}

QList<QByteArray> ReadFrames(QLocalSocket* socket, FrameReader& reader, QTimer* stall, int stallMs)
{
    // When the stream breaks, any frames this same read completed are dropped as well, and the
    // peer is aborted.
    const QList<QByteArray> frames = reader.feed(socket->readAll());
    if (reader.broken()) {
        socket->abort();
        return {};
    }
    // The timer restarts on each read, so a peer stopped mid-frame gets stallMs from its latest
    // bytes, not from the frame's start.
    if (reader.midFrame())
        stall->start(stallMs);
    else
        stall->stop();
    return frames;
}

void AcceptFramedPeers(QLocalServer* server, QObject* receiver, int stallMs, const std::function<bool()>& full,
                       const std::function<void(QLocalSocket*)>& accepted,
                       const std::function<void(QLocalSocket*, const QList<QByteArray>&)>& frames)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        // full() is asked first, so a peer over the limit is refused without the same-user check.
        if (full() || !tarvolo::ipc::PeerIsSameUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        accepted(socket);
        // The readyRead lambda holds the reader, so each peer keeps its own partial-frame state;
        // the stall timer is a child of the socket and goes with it.
        auto reader = std::make_shared<FrameReader>();
        auto* stall = new QTimer(socket);
        stall->setSingleShot(true);
        QObject::connect(stall, &QTimer::timeout, socket, &QLocalSocket::abort);
        QObject::connect(socket, &QLocalSocket::readyRead, receiver, [socket, reader, stall, stallMs, frames] {
            frames(socket, ReadFrames(socket, *reader, stall, stallMs));
        });
        // Bytes that came with the connection are already waiting.
        if (socket->bytesAvailable() > 0)
            Q_EMIT socket->readyRead();
    }
}

QLocalServer* ListenPrivately(const QString& path, QObject* parent, QString* error)
{
    std::string why;
    if (!tarvolo::ipc::EnsurePrivateFolder(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), &why)) {
        *error = QFile::decodeName(why.c_str());
        return nullptr;
    }
    auto* server = new QLocalServer(parent);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Removing a leftover socket file first lets listen succeed where a crashed run left one at
    // path.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        *error = u"cannot listen on %1: %2"_s.arg(path, server->errorString());
        delete server;
        return nullptr;
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return server;
}
