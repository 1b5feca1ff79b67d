/*
 * Counts failures in a row by fetch name and asks the policy for a verdict. On Retry, it runs the
 * callback from a single-shot timer, and a generation number lets Cancel void the timers already
 * queued.
 */
#include "Retrier.h"

#include <QTimer>

Retrier::Retrier(const RetryPolicy& policy, QObject* parent) : QObject(parent), m_policy(policy) {}

RetryPolicy::Verdict Retrier::Failed(const QString& what, const RetryPolicy::Failure& failure,
                                     std::function<void()> again)
{
    RetryPolicy::Failure counted = failure;
    counted.failures = m_failures.value(what) + 1;
    const RetryPolicy::Verdict verdict = m_policy.decide(counted);
    if (verdict.action != RetryPolicy::Verdict::Action::Retry) {
        m_failures.remove(what);
        return verdict;
    }
    m_failures.insert(what, counted.failures);
    ++m_waiting;
    // A timer queued before a Cancel still fires, but its generation is stale, so it does nothing.
    QTimer::singleShot(verdict.waitMs, this, [this, generation = m_generation, again = std::move(again)] {
        if (generation != m_generation)
            return;
        --m_waiting;
        again();
    });
    return verdict;
}

void Retrier::Cancel()
{
    ++m_generation;
    m_waiting = 0;
    m_failures.clear();
}
