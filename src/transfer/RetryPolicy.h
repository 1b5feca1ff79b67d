#pragma once

#include "JobError.h"

#include <QByteArray>
#include <QDateTime>

// The one place that decides whether a failed fetch is tried again and how
// long to wait first. Downloads, the parts of a download in several
// connections, stream segments, playlists and keys all ask it; nothing else
// judges a failure.
//
// A failure may pass when the same request, made again unchanged, can
// succeed: a cut or refused connection, a time-out, HTTP 408, 429 and 5xx.
// The waits double from a base (by default 1, 2, 4, 8 and 16 s for the five
// tries), and a server's Retry-After (seconds or an HTTP date, at most an
// hour) wins over them.
class RetryPolicy
{
public:
    static constexpr int DefaultRetries = 5;
    static constexpr int DefaultBaseMs = 1000;
    static constexpr int MaxRetryAfterMs = 3600 * 1000;

    // baseMs <= 0 takes the default base; retries < 0 means none. Without
    // doubling every wait is the base.
    explicit RetryPolicy(int retries = DefaultRetries, int baseMs = DefaultBaseMs, bool doubling = true);

    // One failure and what is known beside its error.
    struct Failure
    {
        JobError error;
        int failures = 1;       // in a row, 1 for the first (the Retrier counts them)
        int retryAfterMs = -1;  // the server's Retry-After, if it gave one
        // The capture gave request fields (cookies) that this fetch no
        // longer has: a refusal then means the link has expired.
        bool fieldsLost = false;
    };
    // What becomes of a failure: tried again after a wait; held until the
    // browser hands out the link again (the job waits as failed, saying so,
    // and goes on when a capture renews its link); or given up, with why.
    struct Verdict
    {
        enum class Action { Retry, RenewLink, GiveUp };
        Action action = Action::GiveUp;
        int waitMs = 0;   // before the next try
        int attempt = 0;  // the try that follows, 1 for the first retry
        JobError reason;  // why, as the row says it
    };
    Verdict decide(const Failure& failure) const;
    // The reason given for a link whose cookies stayed with the browser.
    static QString ExpiredLinkText();

    int retries() const { return m_retries; }
    int baseMs() const { return m_baseMs; }

    // Whether trying the same request again may help.
    static bool MayPass(const JobError& error);
    // Whether to try again after the failures-th failure in a row (1 for the first).
    bool shouldRetry(const JobError& error, int failures) const;
    // The wait before the try that follows the failures-th failure: the
    // server's Retry-After when it gave one (retryAfterMs >= 0), else the
    // base doubled for each failure before it.
    int waitMs(int failures, int retryAfterMs = -1) const;

    // A Retry-After value as milliseconds from now, at most an hour, or -1
    // when there is none or it cannot be read.
    static int ParseRetryAfter(const QByteArray& value, const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    int m_retries;
    int m_baseMs;
    bool m_doubling;
};
