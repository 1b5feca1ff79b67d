#pragma once

#include "RetryPolicy.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

// The one retry site. Every fetch that may be tried again (a download, the
// parts of a download, a stream's segments, playlists and keys) reports its
// failures here: the policy gives its verdict once, the count of failures in
// a row is kept here by the fetch's name, and the try that follows runs
// after the wait from here. Cancel drops every try still waiting (a Stop).
class Retrier : public QObject
{
    Q_OBJECT
public:
    explicit Retrier(const RetryPolicy& policy = RetryPolicy(), QObject* parent = nullptr);

    void setPolicy(const RetryPolicy& policy) { m_policy = policy; }
    const RetryPolicy& policy() const { return m_policy; }

    // One failure of the fetch called `what`. On Retry, `again` runs after
    // verdict.waitMs, and verdict.attempt says which try of how many
    // (policy().retries()) it is; on GiveUp the fetch's count starts over.
    RetryPolicy::Verdict Failed(const QString& what, const RetryPolicy::Failure& failure,
                                std::function<void()> again);
    // The fetch succeeded: its next failure counts from one.
    void Succeeded(const QString& what) { m_failures.remove(what); }
    // Forgets every count and drops every try still waiting.
    void Cancel();
    // Tries waiting for their time.
    int Waiting() const { return m_waiting; }

private:
    RetryPolicy m_policy;
    QHash<QString, int> m_failures;
    int m_waiting = 0;
    quint64 m_generation = 0; // a Cancel makes the waiting tries stale
};
