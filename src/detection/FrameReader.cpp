#include "FrameReader.h"

#include <QLocalSocket>
#include <QTimer>

QList<QByteArray> FrameReader::feed(const char* data, qsizetype size)
{
    QList<QByteArray> frames;
    for (const std::string& frame : m_decoder.feed(data, size_t(size)))
        frames.append(QByteArray::fromStdString(frame));
    return frames;
}

QList<QByteArray> ReadFrames(QLocalSocket* socket, FrameReader& reader, QTimer* stall, int stallMs)
{
    const QList<QByteArray> frames = reader.feed(socket->readAll());
    if (reader.broken()) {
        socket->abort();
        return {};
    }
    if (reader.midFrame())
        stall->start(stallMs);
    else
        stall->stop();
    return frames;
}
