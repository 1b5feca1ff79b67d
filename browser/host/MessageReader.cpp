/*
 * Keeps an unfinished tail in m_buffer between feed calls and returns each whole message. An
 * oversized message is stepped over when its body is already here. Otherwise its missing part goes
 * into m_toSkip and is dropped from later input before buffering.
 */
#include "MessageReader.h"

#include <cstring>

QList<QByteArray> MessageReader::feed(const char* data, qsizetype size)
{
    QList<QByteArray> messages;
    while (size > 0 && m_toSkip > 0) {
        const qsizetype n = qsizetype(qMin<quint64>(m_toSkip, quint64(size)));
        data += n;
        size -= n;
        m_toSkip -= quint64(n);
    }
    m_buffer.append(data, size);
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= 4) {
        quint32 length = 0;
        std::memcpy(&length, m_buffer.constData() + pos, 4);
        if (length > m_limit) {
            ++m_skipped;
            const qsizetype available = m_buffer.size() - pos - 4;
            if (quint64(available) >= length) {
                pos += 4 + qsizetype(length);
                continue;
            }
            // With limit 1024, length 5000 and 1000 body bytes buffered, 4000 more are skipped
            // from later feeds.
            m_toSkip = length - quint64(available);
            pos = m_buffer.size();
            break;
        }
        if (m_buffer.size() - pos - 4 < qsizetype(length))
            break;
        messages.append(m_buffer.mid(pos + 4, length));
        pos += 4 + qsizetype(length);
    }
    m_buffer.remove(0, pos);
    return messages;
}
