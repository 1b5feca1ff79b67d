/*
 * Starts the program. It checks that its library is there and takes a per-user lock, so only the
 * first start runs; any later start asks the running one, over a local socket, to show its window.
 * The first start then builds the core, the options and the main window, listens for later starts
 * and loads. Once loaded, it turns SIGTERM and SIGINT into the window's exit through a pipe the
 * event loop watches.
 */
#include "StartInitial.h"

#include "app/Core.h"

#include "detection/FrameReader.h"
#include "frmMain.h"
#include "settings/Common.h"
#include "settings/SettingsRules.h"
#include "frmOptions.h"
#include "ipc/Endpoint.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace StartInitial {

bool CheckRequisites(const QString& appFolder)
{
    if (QFileInfo::exists(appFolder + u"Core.dll"_s))
        return true;
    // The box opens without blocking, so Main must run the event loop to show it; closing the box
    // exits with 1.
    auto* box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(),
                                u"Missed requisite file!"_s, QMessageBox::Ok);
    box->setObjectName(u"startupMessage"_s);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without its library the program has nothing to show: it ends.
    QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
    box->open();
    return false;
}

QString InstanceLockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the temporary folder holds the lock; the user's id in the file name
    // keeps each user's lock apart.
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + u"/tarvolo-%1.lock"_s.arg(::getuid());
}

QLockFile* TakeInstanceLock(const QString& lockPath)
{
    auto* lock = new QLockFile(lockPath);
    lock->setStaleLockTime(0);
    // A timeout of 0 tries once and never waits; on failure the lock object is freed and null is
    // returned.
    if (lock->tryLock(0))
        return lock;
    delete lock;
    return nullptr;
}

QLocalServer* ListenForLaterStarts(const QString& path, QObject* parent, const std::function<void()>& show)
{
    // The lock is ours: a socket file there is a crashed run's.
    QString error;
    // Null when the server cannot listen.
    QLocalServer* server = ListenPrivately(path, parent, &error);
    if (!server)
        return nullptr;
    QObject::connect(server, &QLocalServer::newConnection, server, [server, show] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            // Each socket is parented to the server, so it is deleted along with it.
            socket->setParent(server);
            // A peer that belongs to another user is dropped unanswered.
            if (!tarvolo::ipc::PeerIsSameUser(int(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, show] {
                // Anything starting with "show" shows the window and gets "shown\n" back; the
                // socket is closed after any read.
                if (socket->readAll().startsWith("show")) {
                    show();
                    socket->write("shown\n");
                }
                socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return server;
}

bool AskRunningInstanceToShow(const QString& path)
{
    // A short exchange before this process ends; nothing else runs here yet.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write("show\n");
    if (!socket.waitForBytesWritten(2000))
        return false;
    // The exchange waits at most 2 + 2 + 3 seconds in all, and only a reply starting with "shown"
    // counts.
    return socket.waitForReadyRead(3000) && socket.readAll().startsWith("shown");
}

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    // The handler only calls write, which is async-signal-safe; the event loop does the rest.
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (the session ending, Ctrl+C) end the program as its
// Exit does, from the event loop: converters are stopped, capture ends.
void EndOnSignals(frmMain* window)
{
    // If the pipe cannot be made, the signals keep their default action.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        // Draining every pending byte without blocking means signals that arrive together lead to
        // one call.
        while (::read(g_signalPipe[0], &byte, 1) > 0) {
        }
        window->ExitNow();
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    ::sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts resume, instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

int Main(int argc, char** argv)
{
    QElapsedTimer started;
    started.start();
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored just before this, so a write to a peer that has gone fails rather than
    // ending the process.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvolo"_s);
    QApplication::setApplicationDisplayName(u"Tarvolo"_s);
    // The window can stay hidden in the tray, so closing it must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString appFolder = AppFolder();
    // When the library is missing, the event loop runs only for the message box, which exits with
    // 1 when closed.
    if (!CheckRequisites(appFolder))
        return QApplication::exec();
    // Whether this start is the first is known before any setting is read or
    // written: a later start changes nothing and shows the running window.
    std::unique_ptr<QLockFile> lock(TakeInstanceLock(InstanceLockPath()));
    const QString instancePath = QFile::decodeName(tarvolo::ipc::InstancePath().c_str());
    if (!lock) {
        // A later start exits with 0 when the running window answered, and with 1 when it did not.
        if (AskRunningInstanceToShow(instancePath))
            return 0;
        std::fprintf(stderr, "Tarvolo is already running, but its window did not answer.\n");
        return 1;
    }
    Core core({appFolder, SettingsRules::SettingsFilePath(appFolder), nullptr, nullptr, QDir::homePath()});
    auto* options = new frmOptions(core.settingsObject());
    // options has no parent; it is deleted after the event loop ends, while the window is still
    // alive.
    frmMain window(&core, options);
    // The browser's host starts Tarvolo with --minimized: into the tray.
    window.setStartHidden(QCoreApplication::arguments().contains(u"--minimized"_s));
    tarvolo::ipc::EnsurePrivateFolder(tarvolo::ipc::EndpointFolder());
    ListenForLaterStarts(instancePath, &window, [&window] {
        window.TrayLeftClick();
        if (qEnvironmentVariableIsSet("TARVOLO_TRACE_STARTUP"))
            std::fprintf(stdout, "window shown for a later start\n"), std::fflush(stdout);
    });
    // When loading fails, a message box named loadMessage, if the window made one, ends the
    // program with 1 when it is closed.
    if (!window.Load()) {
        if (auto* box = window.findChild<QMessageBox*>(u"loadMessage"_s))
            QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
        return QApplication::exec();
    }
    // Signals are turned into an exit only once the window has loaded.
    EndOnSignals(&window);
    if (qEnvironmentVariableIsSet("TARVOLO_TRACE_STARTUP"))
        std::fprintf(stdout, "main window shown after %lld ms on %s\n", static_cast<long long>(started.elapsed()),
                     qPrintable(QGuiApplication::platformName())),
            std::fflush(stdout);
    const int code = QApplication::exec();
    delete options;
    return code;
}

} // namespace StartInitial
