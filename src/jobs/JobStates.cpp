#include "JobStates.h"

#include <cmath>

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

bool IsPending(const QString& status)
{
    return status.contains(u"Pending"_s);
}

bool IsActive(const QString& status)
{
    return status.contains(u'%') || status.trimmed().isEmpty();
}

bool IsBusy(const QString& status)
{
    return status.contains(u"ing"_s);
}

bool IsFinished(const QString& status)
{
    return status.contains(u"Finished"_s);
}

bool IsCancelled(const QString& status)
{
    return status.contains(u"Cancelled"_s);
}

bool IsStopped(const QString& status)
{
    // A failed job has no file to play or show either.
    return status == Cancelled || status == Failed;
}

bool IsRunningForExit(const QString& status)
{
    return status.contains(u"Pending..."_s) || status.contains(u'%');
}

int Percent(const QString& status)
{
    const qsizetype end = status.indexOf(u"%)"_s);
    const qsizetype start = status.lastIndexOf(u'(', end);
    if (end < 0 || start < 0)
        return -1;
    bool ok = false;
    const int value = status.mid(start + 1, end - start - 1).toInt(&ok);
    return ok ? value : -1;
}

int ConvertPercent(int gross, int current)
{
    const int g = gross == 0 ? 120 : gross;
    return int(std::lround(double(qMin(g, current)) * 100.0 / double(g)));
}

QString SizeText(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + u"MB"_s;
}

} // namespace JobStates
