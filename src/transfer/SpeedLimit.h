#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// A token bucket for the bytes downloads read: the one owner of a speed
// limit. The bucket of the whole program (the Network's) holds the global
// limit; each job has one nested in it for its own limit. A reader asks take() for
// the bytes it has waiting and reads only what it is given; given less, it
// waits() and is called back once the buckets it reads from have refilled,
// readers served first come, first served, so no connection starves.
//
// A rate of 0 is no limit. A new rate holds from the next refill, a few
// hundredths of a second later. What a reader leaves unread stays in its
// connection's buffer, and the server, finding the buffer full, slows down.
class SpeedLimit : public QObject
{
    Q_OBJECT
public:
    // How often a waiting reader is called back.
    static constexpr int RefillMs = 20;

    explicit SpeedLimit(SpeedLimit* outer = nullptr, QObject* parent = nullptr);
    ~SpeedLimit() override;

    // The bucket this one nests in (null: none).
    void setOuter(SpeedLimit* outer) { m_outer = outer; }

    // Bytes a second; 0 for none.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const { return m_rate; }
    // The tightest rate of this bucket and those it nests in; 0 for none.
    qint64 effectiveRate() const;
    bool limited() const { return effectiveRate() > 0; }

    // Up to wanted bytes the caller may read now, taken from this bucket
    // and every bucket it nests in.
    qint64 take(qint64 wanted);
    // Calls resume once, after the next refill, unless owner is gone by then.
    // An owner already waiting keeps its place (and its first resume).
    void wait(QObject* owner, std::function<void()> resume);

    // What the limits of this bucket and those it nests in let through, and
    // how much of it nobody read, counted since they were made.
    struct Use
    {
        double given = 0;
        double unused = 0;
    };
    QList<Use> usage();
    // The share of a limit's bytes between two usages that nobody read: the
    // smallest over the limited buckets; 1 where nothing is limited. A
    // transfer that leaves a limit unused may use another connection.
    static double UnusedShare(const QList<Use>& before, const QList<Use>& after);

Q_SIGNALS:
    // The rate of this bucket changed.
    void RateChanged(qint64 bytesPerSecond);

private:
    qint64 available();
    void spend(qint64 bytes);
    void refilled();

    SpeedLimit* m_outer = nullptr;
    qint64 m_rate = 0;
    double m_tokens = 0;
    Use m_use;
    QElapsedTimer m_clock;
    struct Waiter
    {
        QPointer<QObject> owner;
        std::function<void()> resume;
    };
    QList<Waiter> m_waiters;
    QTimer m_refill;
};
