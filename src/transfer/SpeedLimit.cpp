#include "SpeedLimit.h"

#include <algorithm>
#include <limits>

namespace {

// A bucket holds at most this long's bytes: enough for a reader that comes
// back a refill late, too few for a burst anyone would notice.
constexpr qint64 BurstMs = 100;
constexpr qint64 SmallestBurst = 16 * 1024;

qint64 burstOf(qint64 rate)
{
    return qMax(SmallestBurst, rate * BurstMs / 1000);
}

} // namespace

SpeedLimit::SpeedLimit(SpeedLimit* outer, QObject* parent) : QObject(parent), m_outer(outer)
{
    m_refill.setSingleShot(true);
    m_refill.setInterval(RefillMs);
    connect(&m_refill, &QTimer::timeout, this, &SpeedLimit::refilled);
    m_clock.start();
}

SpeedLimit::~SpeedLimit() = default;

void SpeedLimit::setRate(qint64 bytesPerSecond)
{
    bytesPerSecond = qMax<qint64>(0, bytesPerSecond);
    if (bytesPerSecond == m_rate)
        return;
    available(); // what the old rate earned so far
    const bool wasFree = m_rate == 0;
    m_rate = bytesPerSecond;
    // A new limit starts with a full bucket, as an idle one would be; a
    // lower one never lets through what the old one saved up.
    m_tokens = wasFree ? double(burstOf(m_rate)) : qMin(m_tokens, double(burstOf(m_rate)));
    m_clock.restart();
    if (!m_waiters.isEmpty() && !m_refill.isActive())
        m_refill.start();
    Q_EMIT RateChanged(m_rate);
}

qint64 SpeedLimit::effectiveRate() const
{
    const qint64 outer = m_outer ? m_outer->effectiveRate() : 0;
    if (m_rate == 0)
        return outer;
    return outer == 0 ? m_rate : qMin(m_rate, outer);
}

qint64 SpeedLimit::available()
{
    if (m_rate == 0)
        return std::numeric_limits<qint64>::max();
    const qint64 ns = m_clock.nsecsElapsed();
    m_clock.restart();
    const double given = double(m_rate) * double(ns) / 1e9;
    const double full = double(burstOf(m_rate));
    m_use.given += given;
    m_use.unused += qMax(0.0, m_tokens + given - full);
    m_tokens = qMin(full, m_tokens + given);
    return qint64(m_tokens);
}

void SpeedLimit::spend(qint64 bytes)
{
    if (m_rate > 0)
        m_tokens -= double(bytes);
    if (m_outer)
        m_outer->spend(bytes);
}

qint64 SpeedLimit::take(qint64 wanted)
{
    qint64 given = qMax<qint64>(0, wanted);
    for (SpeedLimit* bucket = this; bucket && given > 0; bucket = bucket->m_outer)
        given = qMin(given, bucket->available());
    if (given > 0)
        spend(given);
    return given;
}

QList<SpeedLimit::Use> SpeedLimit::usage()
{
    QList<Use> uses;
    for (SpeedLimit* bucket = this; bucket; bucket = bucket->m_outer) {
        bucket->available();
        // An unlimited bucket counts as one whose bytes all go unused.
        uses.append(bucket->m_rate > 0 ? bucket->m_use : Use{1, 1});
    }
    return uses;
}

double SpeedLimit::UnusedShare(const QList<Use>& before, const QList<Use>& after)
{
    double share = 1;
    for (qsizetype i = 0; i < after.size() && i < before.size(); ++i) {
        const double given = after.at(i).given - before.at(i).given;
        if (given > 0)
            share = qMin(share, (after.at(i).unused - before.at(i).unused) / given);
    }
    return share;
}

void SpeedLimit::wait(QObject* owner, std::function<void()> resume)
{
    if (std::any_of(m_waiters.cbegin(), m_waiters.cend(), [owner](const Waiter& w) { return w.owner == owner; }))
        return;
    m_waiters.append({owner, std::move(resume)});
    if (!m_refill.isActive())
        m_refill.start();
}

void SpeedLimit::refilled()
{
    // Those who waited longest read first; one that comes short again waits
    // behind the others.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter& waiter : waiters)
        if (waiter.owner)
            waiter.resume();
}
