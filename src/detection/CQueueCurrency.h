#pragma once

#include <QList>
#include <functional>

// A fixed number of recent byte counts with the time each was stored or last
// read. Detection uses it to drop a size that was offered moments ago.
class CQueueCurrency
{
public:
    using Clock = std::function<qint64()>;

    // Milliseconds of a steady clock by default; tests give their own.
    explicit CQueueCurrency(Clock clock = {});

    void Create(int lngCount);
    int Count() const { return m_count; }
    // Drops the oldest value and stores this one, stamped now, in the last slot.
    void Push(qint64 value);
    // The value at the cursor; sets ElapsedTime to the age of that slot's
    // stamp, renews the stamp, and moves the cursor on (from the last slot
    // back to the first).
    qint64 Peek();
    qint64 ElapsedTime() const { return m_elapsed; }

private:
    Clock m_clock;
    QList<qint64> m_values;
    QList<qint64> m_ticks;
    int m_count = 0;
    int m_cursor = 0;
    qint64 m_elapsed = 0;
};
