#include "FrameReader.h"

#include <QtEndian>

QList<QByteArray> FrameReader::feed(const char* data, qsizetype size)
{
    QList<QByteArray> frames;
    if (m_broken)
        return frames;
    m_buffer.append(data, size);
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + pos);
        if (length > MaxFrame) {
            m_broken = true;
            m_buffer.clear();
            return frames;
        }
        if (m_buffer.size() - pos - 4 < qsizetype(length))
            break;
        frames.append(m_buffer.mid(pos + 4, length));
        pos += 4 + length;
    }
    m_buffer.remove(0, pos);
    return frames;
}
