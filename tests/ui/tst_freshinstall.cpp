// What a new user meets first: the shipped setting.ini, unchanged, with the
// real capture library on its shipped port. The test runs in a network
// namespace of its own, so that port belongs to nobody else (a user's
// running Tarvolo holds it outside).

#include "MiniOrigin.h"
#include "TestSupport.h"
#include "NullTray.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A network namespace with only a loopback device, brought up. Needs root.
bool enterPrivateNetwork()
{
    // A new network namespace holds only a loopback device, and that device is down; unshare fails
    // without the needed privilege, and the false result makes initTestCase skip.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // The datagram socket serves only as a handle for the interface ioctls.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The flags are read first so that setting them keeps the existing ones; up stays false if
    // either ioctl fails.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

} // namespace

class tst_FreshInstall : public QObject
{
    Q_OBJECT
public:
    // The namespace result comes in from main, because it must be decided before QApplication
    // exists.
    explicit tst_FreshInstall(bool isolated) : m_isolated(isolated) {}

private Q_SLOTS:
    void initTestCase();
    void firstCaptureAndFirstDownload();

private:
    bool m_isolated;
    QTemporaryDir m_dir;
};

void tst_FreshInstall::initTestCase()
{
    // A QSKIP in initTestCase skips every test in the class.
    if (!m_isolated)
        QSKIP("needs root for a private network namespace, where the shipped port is free");
    ::signal(SIGPIPE, SIG_IGN);
    QVERIFY(m_dir.isValid());
    // Runtime, home and config all point into the temporary folder, so no real user settings or
    // files are read or written; the download is later expected under it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
}

void tst_FreshInstall::firstCaptureAndFirstDownload()
{
    const QString app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(app));
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    // The capture library and avformat sit next to setting.ini in the program folder, as in a real
    // install.
    for (const QString& file : {u"Core.dll"_s, u"avformat.dll"_s})
        QVERIFY(QFile::copy(bin + file, app + file));
    const QString shipped = qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s;
    QVERIFY(QFile::copy(shipped, app + u"setting.ini"_s));

    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    frmOptions options(app, app + u"setting.ini"_s, m_dir.path());
    frmMain window(&options, app, nullptr, nullptr, new TaskBarIcon(std::make_unique<NullTray>()));
    QVERIFY(window.Load());
    // Capture starts by itself, on the shipped port.
    QTRY_VERIFY_WITH_TIMEOUT(window.lblCapture->text().startsWith(u"Capture is on"_s), 10000);
    // The port the capture listens on; the curl request below goes through this same port as its
    // proxy.
    QVERIFY2(window.lblCapture->text().contains(u"8849"_s), qPrintable(window.lblCapture->text()));

    QSignalSpy offered(&window, &frmMain::Offered);
    const QString media = u"http://127.0.0.1:%1/slow/700000?f=clip.flv"_s.arg(origin.serverPort());
    QProcess browser;
    // --noproxy "" overrides any no-proxy setting in the environment, so the loopback request
    // still passes through the capture proxy.
    browser.start(u"curl"_s, {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                              u"http://127.0.0.1:8849"_s, u"-H"_s, u"Referer: http://www.ollisk.example/"_s,
                              media});
    QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, 15000);
    // The Offered signal carries the new download dialog as its first argument.
    auto* dialog = offered.at(0).at(0).value<frmDownload*>();
    QVERIFY(dialog->Check_downloadnow->isChecked()); // as the dialog is designed
    dialog->CmdStartDownload->click();               // the user's first click

    JobListModel* jobs = window.jobs();
    QCOMPARE(jobs->Count(), 1);
    // The origin sends 700000 bytes slowly, so the finish is polled for up to 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(0, JobListModel::Status), JobStates::Finished, 20000);
    const QString file = jobs->CellAt(0, JobListModel::Path) + jobs->CellAt(0, JobListModel::Name);
    QVERIFY2(file.startsWith(m_dir.filePath(u"Downloads/"_s)), qPrintable(file));
    // The saved file must match byte for byte the pattern the origin serves for offsets 0 to
    // 700000.
    QCOMPARE(fileBytes(file), MiniOrigin::pattern(0, 700000));
    QCOMPARE(window.scheduler()->ProcessCount(), 0);
    // curl may still be running; waiting lets it end before the QProcess is destroyed.
    browser.waitForFinished(5000);
}

int main(int argc, char** argv)
{
    // Before any thread or socket exists.
    const bool isolated = enterPrivateNetwork();
    QApplication app(argc, argv);
    tst_FreshInstall test(isolated);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_freshinstall.moc"
