#pragma once

#include <QString>

// The texts of a job's Status cell and the tests other code makes on them.
// Every state text and every state test lives here, so that a new text
// cannot silently break a test.
namespace JobStates {

inline const QString Connecting = QStringLiteral("Connectting...");
inline const QString Pending = QStringLiteral("Pending...");
inline const QString Preparing = QStringLiteral("Preparing...");
inline const QString Finished = QStringLiteral("Finished! ");
inline const QString Cancelled = QStringLiteral("Cancelled!");
inline const QString Failed = QStringLiteral("Failed!");
inline const QString NoSpeed = QStringLiteral(" - ");

QString Downloading(int percent);
QString Converting(int percent);

// Waiting for a free place: the scheduler may start it.
bool IsPending(const QString& status);
// Downloading or converting, for the enabling of buttons and menu entries.
bool IsActive(const QString& status);
// Starting, downloading, waiting, preparing or converting: a double-click stops it.
bool IsBusy(const QString& status);
bool IsFinished(const QString& status);
// Stopped by the user (or added without being started).
bool IsCancelled(const QString& status);
// Play and Location make no sense for it.
bool IsStopped(const QString& status);
// Counts as running for the question at exit.
bool IsRunningForExit(const QString& status);
// The percentage a Downloading/Converting text carries, or -1.
int Percent(const QString& status);

// The percentage a conversion shows: min(gross, current) / gross, whole,
// with a gross of 0 (total not known yet) counted as 120 seconds.
int ConvertPercent(int gross, int current);

// A byte count as "12.34MB".
QString SizeText(qint64 bytes);

} // namespace JobStates
