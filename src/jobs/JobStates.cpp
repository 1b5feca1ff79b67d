/*
 * Turns a JobState into the Status text of the job list, and answers the questions the rest of the
 * program asks about a state. The fixed texts are the header's constants; the texts with numbers
 * in them are built here.
 */
#include "JobStates.h"

#include "settings/StringOperation.h"

using namespace Qt::StringLiterals;

namespace JobStates {

QString Downloading(int percent)
{
    return u"Downloading (%1%)"_s.arg(percent);
}

QString Converting(int percent)
{
    return u"Converting (%1%)"_s.arg(percent);
}

// Example: attempt 2 of 5 gives "Retrying (2/5)...".
QString Retrying(int attempt, int of)
{
    return u"Retrying (%1/%2)..."_s.arg(attempt).arg(of);
}

QString Text(JobState state, int percent, int attempt, int of)
{
    switch (state) {
    case JobState::None:
        return {};
    case JobState::Connecting:
        return Connecting;
    case JobState::Downloading:
        return Downloading(percent);
    case JobState::Pending:
        return Pending;
    case JobState::Preparing:
        return Preparing;
    case JobState::Converting:
        return Converting(percent);
    case JobState::Retrying:
        return Retrying(attempt, of);
    case JobState::Finished:
        return Finished;
    case JobState::Cancelled:
        return Cancelled;
    case JobState::Failed:
        return Failed;
    }
    return {};
}

bool IsPending(JobState state)
{
    return state == JobState::Pending;
}

// Also true for None, the state of a row that has just been added, so such a row counts as active
// as well.
bool IsActive(JobState state)
{
    return state == JobState::Downloading || state == JobState::Converting || state == JobState::Retrying ||
           state == JobState::None;
}

bool IsBusy(JobState state)
{
    switch (state) {
    case JobState::Connecting:
    case JobState::Downloading:
    case JobState::Pending:
    case JobState::Preparing:
    case JobState::Converting:
    case JobState::Retrying:
        return true;
    default:
        return false;
    }
}

bool IsFinished(JobState state)
{
    return state == JobState::Finished;
}

bool IsStopped(JobState state)
{
    return state == JobState::Cancelled || state == JobState::Failed;
}

bool IsRunningForExit(JobState state)
{
    return IsBusy(state);
}

QString SizeText(qint64 bytes)
{
    return MegabytesText(bytes);
}

QString RateText(qint64 bytesPerSecond)
{
    // Uses 1 KB = 1000 bytes. Below 1,000,000 bytes a second the rate is rounded to whole KB:
    // 850,400 gives "850 KB/s". Above that it gets one decimal and drops a trailing ".0":
    // 1,500,000 gives "1.5 MB/s" and 2,000,000 gives "2 MB/s".
    if (bytesPerSecond < 1000 * 1000)
        return QStringLiteral("%1 KB/s").arg(qRound64(double(bytesPerSecond) / 1000.0));
    QString megabytes = QString::number(double(bytesPerSecond) / 1e6, 'f', 1);
    if (megabytes.endsWith(QStringLiteral(".0")))
        megabytes.chop(2);
    return megabytes + QStringLiteral(" MB/s");
}

QString SpeedText(int bytesPerMs, qint64 limitBytesPerSecond)
{
    // Bytes per millisecond equal KB (1000 bytes) per second, so 1234 is shown as "1234KB/S".
    // Under a limit, the rate is converted back to bytes a second, so 1234 with a limit of
    // 1,500,000 gives "1.2 MB/s (limit 1.5 MB/s)".
    if (limitBytesPerSecond <= 0)
        return QString::number(bytesPerMs) + QStringLiteral("KB/S");
    return QStringLiteral("%1 (limit %2)").arg(RateText(qint64(bytesPerMs) * 1000), RateText(limitBytesPerSecond));
}

} // namespace JobStates
