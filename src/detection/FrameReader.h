#pragma once

#include "ipc/Frames.h"

#include <QByteArray>
#include <QList>

#include <functional>

class QLocalServer;
class QLocalSocket;
class QObject;
class QString;
class QTimer;

// Splits the byte stream of one endpoint connection into frames (a 4-byte
// big-endian length, then that many bytes of UTF-8 text), as the shared
// decoder reads them. A length over MaxFrame marks the stream as broken;
// nothing after it is trusted.
class FrameReader
{
public:
    static constexpr quint32 MaxFrame = tarvolo::ipc::kMaxFrame;

    // Appends received bytes; returns the frames they complete, in order.
    QList<QByteArray> feed(const char* data, qsizetype size);
    QList<QByteArray> feed(const QByteArray& data) { return feed(data.constData(), data.size()); }

    bool broken() const { return m_decoder.broken(); }
    // True while a frame has begun but not ended.
    bool midFrame() const { return m_decoder.midFrame(); }

private:
    tarvolo::ipc::FrameDecoder m_decoder;
};

// Reads what a peer's socket holds into frames. A peer that breaks the
// framing is cut off (nothing after it is trusted); one that stops in the
// middle of a frame is cut off when the stall timer, started here, runs out.
QList<QByteArray> ReadFrames(QLocalSocket* socket, FrameReader& reader, QTimer* stall, int stallMs);

// Takes the connections waiting at a private server. A peer of another user,
// or one more than full() allows, is refused. Each other peer is told to
// accepted(), then every read of its frames to frames(), on receiver, with
// stalls cut off as ReadFrames says.
void AcceptFramedPeers(QLocalServer* server, QObject* receiver, int stallMs, const std::function<bool()>& full,
                       const std::function<void(QLocalSocket*)>& accepted,
                       const std::function<void(QLocalSocket*, const QList<QByteArray>&)>& frames);

// A local server listening on path, for peers of this user only: its folder
// made private (0700) when missing and refused when it is not, a file left
// there by a crashed run removed, the socket 0600. None, and why, when it
// cannot listen.
QLocalServer* ListenPrivately(const QString& path, QObject* parent, QString* error);
