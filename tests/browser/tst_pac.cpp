// The proxy auto-configuration that never strands the browser: Chromium set
// up with Tarvolo's PAC URL loads pages while Tarvolo is closed (straight to
// the site), and once Tarvolo runs, its loads pass the capture proxy and are
// seen. The site is a loopback origin under a name of its own (the browser
// never sends loopback addresses to a proxy).

#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "detection/SnifferVC.h"
#include "ui/frmOptions.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class tst_Pac : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void loadsWhileClosedAndIsCapturedWhileRunning();

private:
    bool navigate(const QString& url);

    QTemporaryDir m_dir;
    QString m_app;
    quint16 m_port = 0;
    quint16 m_devtools = 0;
    MiniOrigin m_origin;
    ProgramWindow m_program;
    QProcess m_chromium;
};

bool tst_Pac::navigate(const QString& url)
{
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"-X"_s, u"PUT"_s, u"--noproxy"_s, u"*"_s,
                           u"http://127.0.0.1:%1/json/new?%2"_s.arg(m_devtools).arg(url)});
    return curl.waitForFinished(10000) && curl.exitCode() == 0;
}

void tst_Pac::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString chromium;
    const QString why = PrepareBrowserTest(u"chromium"_s, m_dir.path(), &chromium, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(CopyProgramFiles(m_app, {u"Core.dll"_s, u"avformat.dll"_s}));
    m_port = freePort();
    QVERIFY(WriteSettings(m_app, "[Monitor]\nCapture proxy port=" + QByteArray::number(m_port) + "\nSites=*\n"));

    // The browser, set up as the Guide page says, while Tarvolo is closed.
    m_devtools = freePort();
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(chromium, {u"--headless=new"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--no-first-run"_s,
                                u"--disable-background-networking"_s, u"--disable-component-update"_s,
                                u"--disable-sync"_s, u"--user-data-dir="_s + m_dir.filePath(u"profile"_s),
                                u"--proxy-pac-url=http://127.0.0.1:%1/tarvolo.pac"_s.arg(m_port),
                                u"--host-resolver-rules=MAP video.ollisk.test 127.0.0.1"_s,
                                u"--remote-debugging-port=%1"_s.arg(m_devtools), u"about:blank"_s});
    QVERIFY(m_chromium.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(navigate(u"about:blank"_s), 20000);
}

void tst_Pac::cleanupTestCase()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
    m_program.close();
}

void tst_Pac::loadsWhileClosedAndIsCapturedWhileRunning()
{
    const QString site = u"http://video.ollisk.test:%1"_s.arg(m_origin.serverPort());
    // Closed: the page comes straight from the site.
    QVERIFY(navigate(site + u"/len/100"_s));
    QTRY_VERIFY_WITH_TIMEOUT(m_origin.heads.size() > 0 && m_origin.heads.last().startsWith("GET /len/100 "), 20000);

    // Running: the browser fetches the PAC again by itself (within seconds)
    // and its loads go through the capture proxy.
    QVERIFY(m_program.open(m_app, m_dir.path(), true));
    // The proxy itself answers the PAC URL.
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"--noproxy"_s, u"*"_s, u"http://127.0.0.1:%1/tarvolo.pac"_s.arg(m_port)});
    QVERIFY(curl.waitForFinished(10000));
    QVERIFY2(curl.readAll().contains("PROXY 127.0.0.1:" + QByteArray::number(m_port) + "; DIRECT"), "no PAC served");
    int attempt = 0;
    const auto captured = [&] {
        const QString url = site + u"/len/2000000/clip%1.flv"_s.arg(++attempt);
        navigate(url);
        return QTest::qWaitFor([&] { return m_program.main->detectedUrls().contains(url); }, 1000);
    };
    QVERIFY2(QTest::qWaitFor(captured, 60000), "the browser's loads did not reach the capture proxy");
    qInfo("captured after %d loads", attempt);
}

QTEST_MAIN(tst_Pac)
#include "tst_pac.moc"
