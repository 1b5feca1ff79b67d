#pragma once

#include <QByteArray>
#include <QList>

// Splits the byte stream a browser sends to its native host into messages:
// a 4-byte length in the machine's byte order, then that many bytes of JSON.
// A message over the limit is skipped whole, so the stream stays in step.
class MessageReader
{
public:
    explicit MessageReader(quint32 limit) : m_limit(limit) {}

    QList<QByteArray> feed(const char* data, qsizetype size);
    // Messages skipped because they were too large.
    int skipped() const { return m_skipped; }

private:
    quint32 m_limit;
    QByteArray m_buffer;
    quint64 m_toSkip = 0;
    int m_skipped = 0;
};
