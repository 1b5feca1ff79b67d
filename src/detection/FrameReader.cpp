#include "FrameReader.h"

QList<QByteArray> FrameReader::feed(const char* data, qsizetype size)
{
    QList<QByteArray> frames;
    for (const std::string& frame : m_decoder.feed(data, size_t(size)))
        frames.append(QByteArray::fromStdString(frame));
    return frames;
}
