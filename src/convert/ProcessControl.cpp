/*
 * Lists the current user's processes by reading /proc, matches them by executable name to end them
 * with SIGTERM, and keeps a process-wide set of the PIDs this program started. Snapshot is the
 * only source for the name-based functions, so each of their calls rescans /proc. The started set
 * changes only through RegisterStarted and UnregisterStarted, and KillStarted sends signals to
 * every PID in it without removing any.
 */
#include "ProcessControl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace ProcessControl {

namespace {

// A function-local static, so the set is created on first use; it takes no lock.
QSet<qint64>& started()
{
    static QSet<qint64> pids;
    return pids;
}

QString exeName(const QString& pidText)
{
    // For a binary deleted since it was run, the exe link ends in " (deleted)" (10 characters),
    // which is chopped off. An unreadable link, such as that of a kernel thread, gives an empty
    // target and falls back to comm, which the kernel cuts to 15 characters.
    QString target = QFile::symLinkTarget(u"/proc/"_s + pidText + u"/exe"_s);
    if (target.endsWith(u" (deleted)"_s))
        target.chop(10);
    if (!target.isEmpty())
        return QFileInfo(target).fileName();
    QFile comm(u"/proc/"_s + pidText + u"/comm"_s);
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return {};
}

} // namespace

QList<Entry> Snapshot()
{
    QList<Entry> entries;
    const uid_t me = ::getuid();
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pidText : pids) {
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        struct stat st {};
        // The owner of /proc/<pid> is the process's user, so other users' processes are skipped. A
        // process that ended after the listing fails stat and is skipped as well.
        if (::stat(QFile::encodeName(u"/proc/"_s + pidText).constData(), &st) != 0 || st.st_uid != me)
            continue;
        const QString name = exeName(pidText);
        if (!name.isEmpty())
            entries.append({pid, name});
    }
    return entries;
}

void KillProcessesByName(const QString& name)
{
    const QString wanted = name.toLower();
    for (const Entry& e : Snapshot()) {
        // This is a suffix match, so a wanted name of "ffmpeg" also ends a process called
        // "myffmpeg".
        if (e.name.toLower().endsWith(wanted))
            ::kill(pid_t(e.pid), SIGTERM);
    }
}

bool KillProcess(const QString& name)
{
    for (const Entry& e : Snapshot()) {
        if (e.name == name)
            return ::kill(pid_t(e.pid), SIGTERM) == 0;
    }
    return false;
}

bool IsProcessRunning(const QString& name, bool addExe)
{
    QString wanted = name.toLower();
    if (addExe) {
        static const QStringList endings = {u".exe"_s, u".com"_s, u".dll"_s, u".wxe"_s};
        const bool hasEnding = std::any_of(endings.cbegin(), endings.cend(),
                                           [&](const QString& e) { return wanted.endsWith(e); });
        if (!hasEnding)
            wanted += u".exe"_s;
    }
    const QList<Entry> entries = Snapshot();
    return std::any_of(entries.cbegin(), entries.cend(),
                       [&](const Entry& e) { return e.name.toLower() == wanted; });
}

void RegisterStarted(qint64 pid)
{
    started().insert(pid);
}

void UnregisterStarted(qint64 pid)
{
    started().remove(pid);
}

QList<qint64> Started()
{
    return started().values();
}

int KillStarted()
{
    int ended = 0;
    // A PID whose process has already exited makes kill fail and is not counted. The PID still
    // stays in the set.
    for (qint64 pid : Started()) {
        if (::kill(pid_t(pid), SIGTERM) == 0)
            ++ended;
    }
    return ended;
}

} // namespace ProcessControl
