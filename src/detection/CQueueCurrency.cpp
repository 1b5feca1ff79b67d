/*
 * Keeps a fixed row of values with a millisecond stamp per slot. Push shifts new values in at the
 * end, while Peek reads the slots round-robin and reports how long ago each slot's stamp was last
 * renewed.
 */
#include "CQueueCurrency.h"

#include <chrono>

CQueueCurrency::CQueueCurrency(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
}

void CQueueCurrency::Create(int lngCount)
{
    // A negative count gives an empty queue: Push then does nothing and Peek returns 0.
    m_count = qMax(0, lngCount);
    m_values = QList<qint64>(m_count, 0);
    m_ticks = QList<qint64>(m_count, 0);
    m_cursor = 0;
}

void CQueueCurrency::Push(qint64 value)
{
    if (m_count == 0)
        return;
    for (int i = 0; i + 1 < m_count; ++i)
        m_values[i] = m_values[i + 1];
    m_values[m_count - 1] = value;
    m_ticks[m_count - 1] = m_clock();
}

qint64 CQueueCurrency::Peek()
{
    if (m_count == 0)
        return 0;
    const qint64 now = m_clock();
    m_elapsed = now - m_ticks[m_cursor];
    m_ticks[m_cursor] = now;
    const qint64 value = m_values[m_cursor];
    m_cursor = (m_cursor + 1) % m_count;
    return value;
}
