#pragma once

#include <QList>
#include <QString>

// Finding and ending processes by executable name, limited to the processes
// of the current user, and the converters this program itself started.
namespace ProcessControl {

struct Entry
{
    qint64 pid = 0;
    QString name; // executable file name, without folder
};

// The current user's processes (this process left out).
QList<Entry> Snapshot();

// Ends (SIGTERM) every process whose lower-cased name ends with the
// lower-cased name.
void KillProcessesByName(const QString& name);
// Ends the first process whose name equals the name, case counting.
bool KillProcess(const QString& name);
// True when a process whose lower-cased name equals the lower-cased name runs;
// with addExe, ".exe" is appended to a name without an executable ending.
bool IsProcessRunning(const QString& name, bool addExe);

// Converters started by this program, for the sweep at exit.
void RegisterStarted(qint64 pid);
void UnregisterStarted(qint64 pid);
QList<qint64> Started();
// Ends every converter this program started and still runs; returns how many.
int KillStarted();

} // namespace ProcessControl
