/*
 * Runs start-up in order: create the application, check for a required file in the application
 * folder, take a per-user lock so only one instance runs, then build the options dialog and main
 * window and enter the event loop. The lock object lives in Main until it returns, so the lock is
 * held for the whole run. When a failure has to be shown to the user, the code still enters the
 * event loop, because the message boxes involved do not block.
 */
#include "StartInitial.h"

#include "detection/VideoDetector.h"
#include "frmMain.h"
#include "settings/Common.h"
#include "settings/frmOptions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace StartInitial {

bool CheckRequisites(const QString& appFolder)
{
    if (QFileInfo::exists(appFolder + u"Core.dll"_s))
        return true;
    // open() returns at once and the box deletes itself when closed. The caller must run the event
    // loop for the box to appear at all.
    auto* box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                                u"Missed requisite file!"_s, QMessageBox::Ok);
    box->setObjectName(u"startupMessage"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

QString InstanceLockPath()
{
    // RuntimeLocation can be empty on systems without a runtime folder, and the temp folder is
    // used then. The user id in the name, as in tarvolo-1000.lock, keeps each user's lock apart.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + u"/tarvolo-%1.lock"_s.arg(::getuid());
}

QLockFile* TakeInstanceLock(const QString& lockPath)
{
    auto* lock = new QLockFile(lockPath);
    // A stale time of 0 keeps the lock from going stale by age, since it is held for the whole
    // run. tryLock(0) returns at once instead of waiting. The caller owns the returned object.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    delete lock;
    return nullptr;
}

int Main(int argc, char** argv)
{
    QElapsedTimer started;
    started.start();
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE, ignored on the line before, would otherwise end the process when the other end of a
    // socket or pipe closes while it is still being written.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvolo"_s);
    QApplication::setApplicationDisplayName(u"Tarvolo"_s);
    // Closing the last window does not end the program; only an explicit exit or quit leaves
    // exec().
    QApplication::setQuitOnLastWindowClosed(false);

    const QString appFolder = AppFolder();
    if (!CheckRequisites(appFolder)) {
        QObject::connect(qApp->findChild<QMessageBox*>(), &QMessageBox::finished, qApp,
                         [] { QCoreApplication::exit(1); });
        return QApplication::exec();
    }
    QString fileTypes = VideoDetector::strDefaultFileTypes;
    auto* options = new frmOptions;
    std::unique_ptr<QLockFile> lock(TakeInstanceLock(InstanceLockPath()));
    if (!lock)
        return 0; // another instance runs: it stays as it is
    // Text in the options dialog's file-type box replaces the detector's default list. An empty
    // box keeps the default.
    if (!options->txtFileTypes->toPlainText().isEmpty())
        fileTypes = options->txtFileTypes->toPlainText();

    frmMain window(options, appFolder);
    window.detector()->strFileTypes = fileTypes;
    if (!window.Load()) {
        QObject::connect(window.findChild<QMessageBox*>(u"loadMessage"_s), &QMessageBox::finished,
                         qApp, [] { QCoreApplication::exit(1); });
        return QApplication::exec();
    }
    // Setting TARVOLO_TRACE_STARTUP prints the milliseconds since Main began. The output is
    // flushed at once, so it appears even when stdout is a pipe.
    if (qEnvironmentVariableIsSet("TARVOLO_TRACE_STARTUP"))
        std::fprintf(stdout, "main window shown after %lld ms\n", static_cast<long long>(started.elapsed())),
            std::fflush(stdout);
    const int code = QApplication::exec();
    delete options;
    return code;
}

} // namespace StartInitial
