#pragma once

// Small helpers shared by the tests.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <unistd.h>
#include <QHostAddress>
#include <QTcpServer>

#include "settings/Settings.h"

#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

// A TLS server on 127.0.0.1 whose certificate (made with openssl in folder)
// nobody trusts: every handshake fails before HTTP.
// A session bus of the test's own at path; its address, or empty.
inline QString StartPrivateBus(QProcess& bus, const QString& path)
{
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:path=") + path});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000))
        return {};
    return QString::fromUtf8(bus.readLine()).trimmed();
}

inline bool ListenUntrusted(QSslServer& server, const QString& folder)
{
    const QString cert = folder + QStringLiteral("/untrusted-cert.pem");
    const QString key = folder + QStringLiteral("/untrusted-key.pem");
    if (QProcess::execute(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                           QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                           QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert}) != 0)
        return false;
    QFile certFile(cert), keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    server.setSslConfiguration(tls);
    return server.listen(QHostAddress::LocalHost, 0);
}

// Changes the program's settings as the Options dialog's Apply hands them on.
template <typename Change>
inline void ChangeSettings(Settings* settings, Change change)
{
    Settings::Values values = settings->values();
    change(values);
    settings->setValues(values);
}

// A later event than any posted before it: a call queued now has run once
// every event posted before it has been handled.
inline bool EventsPostedBeforeRan()
{
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 5000);
}

// The whole content of a file, or a text no file holds when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Gives the program under test a home of its own in folder, so that nothing
// touches the user's: HOME, XDG_CONFIG_HOME, and a private XDG_RUNTIME_DIR
// ("run/"). Makes the application folder "app/" and returns its path, with
// a trailing "/"; empty when a folder cannot be made.
inline QString PrepareProgramHome(const QString& folder)
{
    const QString runtime = folder + QStringLiteral("/run");
    const QString app = folder + QStringLiteral("/app/");
    if (!QDir().mkpath(runtime) || !QDir().mkpath(app))
        return {};
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("HOME", QFile::encodeName(folder));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
    return app;
}

// The set-up a browser test starts with: the browser's program (found on
// PATH) and the program's home in folder (PrepareProgramHome). Returns why
// it cannot be done, or nothing.
inline QString PrepareBrowserTest(const QString& browser, const QString& folder, QString* program, QString* app)
{
    ::signal(SIGPIPE, SIG_IGN);
    *program = QStandardPaths::findExecutable(browser);
    if (program->isEmpty())
        return browser + QStringLiteral(" is needed (the set-up scripts install it)");
    *app = PrepareProgramHome(folder);
    return app->isEmpty() ? QStringLiteral("cannot make the test's folders in ") + folder : QString();
}

// Writes a settings file of the test's own into the application folder.
inline bool WriteSettings(const QString& app, const QByteArray& ini)
{
    QFile file(app + QStringLiteral("setting.ini"));
    return file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size();
}

// Copies files of the build's application folder (TARVOLO_APP_DIR) into app.
inline bool CopyProgramFiles(const QString& app, const QStringList& files)
{
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + QLatin1Char('/');
    for (const QString& file : files) {
        if (!QFile::copy(bin + file, app + file))
            return false;
    }
    return true;
}

// The settings of a browser test: its own capture port, downloads into its
// own folder, two jobs at once, downloads that start at once.
inline QByteArray BrowserTestSettings(quint16 capturePort, const QString& downloads)
{
    return "[Monitor]\nEnable Advertising Filter=1\nFileSize=10\nCapture proxy port=" +
           QByteArray::number(capturePort) + "\n[Download]\nDefault location=" + QFile::encodeName(downloads) +
           "\nMax simultaneous jobs=2\nDownload immediately=1\n";
}

// Puts a file or a link where every user's browsers look (the package's
// places under /usr/share), for this run of the test only: what was there
// is moved aside and comes back when the placement ends. Needs root; the
// reason it cannot be done otherwise.
class SystemPlacement
{
public:
    SystemPlacement() = default;
    SystemPlacement(const SystemPlacement&) = delete;
    SystemPlacement& operator=(const SystemPlacement&) = delete;
    ~SystemPlacement() { end(); }

    QString placeFile(const QString& path, const QByteArray& content)
    {
        if (const QString why = begin(path); !why.isEmpty())
            return why;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QStringLiteral("cannot write ") + path;
        return {};
    }
    QString placeLink(const QString& path, const QString& target)
    {
        if (const QString why = begin(path); !why.isEmpty())
            return why;
        return QFile::link(target, path) ? QString() : QStringLiteral("cannot link ") + path;
    }
    void end()
    {
        if (m_path.isEmpty())
            return;
        QFile::remove(m_path);
        if (!m_aside.isEmpty())
            QFile::rename(m_aside, m_path);
        m_path.clear();
        m_aside.clear();
    }

private:
    QString begin(const QString& path)
    {
        end();
        if (::geteuid() != 0)
            return QStringLiteral("the package route writes into ") + path +
                   QStringLiteral(", which needs root (CI runs as root)");
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make ") + folder;
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            m_aside = path + QStringLiteral(".tarvolo-test-aside");
            if (!QFile::rename(path, m_aside))
                return QStringLiteral("cannot move aside ") + path;
        }
        m_path = path;
        return {};
    }

    QString m_path;
    QString m_aside;
};

// A loopback port that nothing listens on (at the moment of asking).
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Runs a child process as the user "nobody" (65534) that connects to the
// local socket at socketPath, sends payload and keeps the connection open
// for 300 ms, and returns how it fared: '0' sent, '2' could not become
// nobody, '3' could not connect, '4' could not send (the server closed the
// connection), 0 when no child could start or none answered in 10 s.
// Needs root. The event loop runs while the child works, so that the server
// under test can answer. The child reports through a pipe: Qt may reap
// children itself, so waitpid is not reliable here.
inline char connectAsNobody(const QByteArray& socketPath, const QByteArray& payload)
{
    int report[2];
    if (::pipe2(report, O_NONBLOCK) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        const auto done = [&report](char code) {
            [[maybe_unused]] auto n = ::write(report[1], &code, 1);
            ::_exit(0);
        };
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            done('2');
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socketPath.constData(),
                    std::min<size_t>(size_t(socketPath.size()) + 1, sizeof addr.sun_path - 1));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            done('3');
        if (::write(fd, payload.constData(), size_t(payload.size())) != payload.size())
            done('4');
        // The child holds its connection open a while, so that a server that
        // wrongly took it reads the frame from a live peer. The test waits on
        // the child's report and then on a later frame of its own, never on
        // this pause.
        ::usleep(300'000);
        done('0');
    }
    ::close(report[1]);
    char code = 0;
    if (child > 0 && !QTest::qWaitFor([&] { return ::read(report[0], &code, 1) == 1; }, 10000))
        code = 0;
    ::close(report[0]);
    return code;
}

// The value of a slow expression (one that asks a browser, say) once it
// equals the one expected, or its last value when the time is up. Unlike
// QTRY_*, which counts steps, the time is the clock's, however long each
// asking takes.
template <typename Value, typename Expected>
auto Eventually(Value value, const Expected& expected, int ms = 20000) -> decltype(value())
{
    decltype(value()) last = value();
    if (last == expected)
        return last;
    (void)QTest::qWaitFor([&] {
        last = value();
        return last == expected;
    }, ms);
    return last;
}
