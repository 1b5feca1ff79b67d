/*
 * Judges a failure in order. A 401, 403 or 410 on a fetch that lost its capture fields asks for a
 * renewed link. A failure MayPass accepts is retried while the count stays within the retries.
 * Anything else is given up, with the error as the reason.
 */
#include "RetryPolicy.h"

#include <QtGlobal>

RetryPolicy::RetryPolicy(int retries, int baseMs, bool doubling)
    : m_retries(qMax(0, retries))
    , m_baseMs(baseMs > 0 ? baseMs : DefaultBaseMs)
    , m_doubling(doubling)
{
}

QString RetryPolicy::ExpiredLinkText()
{
    return QStringLiteral("The link has expired: play the video in your browser again.");
}

RetryPolicy::Verdict RetryPolicy::decide(const Failure& failure) const
{
    const JobError& error = failure.error;
    Verdict verdict;
    verdict.reason = error;
    if (error.kind == ErrorKind::HttpStatus && failure.fieldsLost &&
        (error.httpStatus == 401 || error.httpStatus == 403 || error.httpStatus == 410)) {
        // The cookies that opened the link stayed with the browser session.
        verdict.action = Verdict::Action::RenewLink;
        verdict.reason = JobError::make(ErrorKind::HttpStatus, ExpiredLinkText(), error.httpStatus);
        return verdict;
    }
    // With 5 retries the fifth failure is still retried, and the sixth returns with the action
    // left at GiveUp.
    if (!shouldRetry(error, failure.failures))
        return verdict;
    verdict.action = Verdict::Action::Retry;
    verdict.attempt = failure.failures;
    // Without doubling, the count passed is 1, so every wait is the base.
    verdict.waitMs = waitMs(m_doubling ? failure.failures : 1, failure.retryAfterMs);
    return verdict;
}

bool RetryPolicy::MayPass(const JobError& error)
{
    switch (error.kind) {
    case ErrorKind::Network:
    case ErrorKind::Timeout:
        return true;
    case ErrorKind::HttpStatus:
        return error.httpStatus >= 500 || error.httpStatus == 408 || error.httpStatus == 429;
    default:
        return false;
    }
}

bool RetryPolicy::shouldRetry(const JobError& error, int failures) const
{
    return MayPass(error) && failures <= m_retries;
}

int RetryPolicy::waitMs(int failures, int retryAfterMs) const
{
    if (retryAfterMs >= 0)
        return qMin(retryAfterMs, MaxRetryAfterMs);
    // Doubling stops at 2^20 times the base so the wait never overflows.
    const qint64 wait = qint64(m_baseMs) << qBound(0, failures - 1, 20);
    return int(qMin<qint64>(wait, MaxRetryAfterMs));
}

int RetryPolicy::ParseRetryAfter(const QByteArray& value, const QDateTime& now)
{
    const QByteArray v = value.trimmed();
    if (v.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = v.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : int(qMin<qint64>(seconds, MaxRetryAfterMs / 1000) * 1000);
    // An HTTP date ends in "GMT", which Qt's RFC 2822 reader does not take:
    // it is the zone +0000.
    QString text = QString::fromLatin1(v);
    if (text.endsWith(QLatin1String(" GMT")) || text.endsWith(QLatin1String(" UTC")))
        text = text.chopped(3) + QLatin1String("+0000");
    const QDateTime when = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!when.isValid())
        return -1;
    // A date in the past gives 0, and one more than an hour ahead gives an hour.
    return int(qBound(qint64(0), now.msecsTo(when), qint64(MaxRetryAfterMs)));
}
