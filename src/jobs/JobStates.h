#pragma once

#include <QString>

// A job's state. The Status cell of the job list is made from it here and
// nowhere else; nothing reads state back out of a text.
enum class JobState {
    None,        // a row just added, not yet given a state
    Connecting,  // download started, no data yet
    Downloading, // with a percentage
    Pending,     // waiting for a place under the limit
    Preparing,   // conversion started, converter not reporting yet
    Converting,  // with a percentage
    Retrying,    // waiting to try a failed transfer again
    Finished,
    Cancelled, // stopped by the user, or added without being started
    Failed,    // ended by an error; the reason is the row's tool tip
};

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
// "Retrying (2/5)...": the second of five further attempts.
QString Retrying(int attempt, int of);
// The Status text of a state (the percentage counts for Downloading and
// Converting only).
QString Text(JobState state, int percent = 0, int attempt = 0, int of = 0);

// Waiting for a free place: the scheduler may start it.
bool IsPending(JobState state);
// Downloading, converting or retrying, for the enabling of buttons and menu entries.
bool IsActive(JobState state);
// Starting, downloading, waiting, preparing or converting: a double-click stops it.
bool IsBusy(JobState state);
bool IsFinished(JobState state);
// Ended without a result: stopped, never started, or failed. Delete needs no
// stopping, Start runs it again, and Play and Location make no sense for it.
bool IsStopped(JobState state);
// Counts as running for the question at exit: every state in which work
// would be lost by quitting.
bool IsRunningForExit(JobState state);

// A byte count as "12.34MB".
QString SizeText(qint64 bytes);
// A rate as "850 KB/s" or "1.5 MB/s" (1 KB = 1000 bytes, as the Speed cell
// and the limit's setting count).
QString RateText(qint64 bytesPerSecond);
// The Speed cell of a running transfer: "123KB/S" without a limit, "1.2 MB/s
// (limit 1.5 MB/s)" under one.
QString SpeedText(int bytesPerMs, qint64 limitBytesPerSecond);

} // namespace JobStates

#include <QMetaType>
Q_DECLARE_METATYPE(JobState)
