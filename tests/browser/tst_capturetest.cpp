// The capture test of Get started, with Debian's headless Chromium as the
// user's browser: green through the proxy route (the PAC), green through
// the extension route, and with neither the fix is said. The test's clip
// never brings an offer, nor a row of the not-offered list.

#include "app/Core.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "Chromium.h"
#include "detection/NotOfferedList.h"
#include "ui/frmGetStarted.h"

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_CaptureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void saysWhichRouteDelivered_data();
    void saysWhichRouteDelivered();

private:
    void startChromium(const QStringList& route, const QString& url);

    QTemporaryDir m_dir;
    QString m_app;
    QString m_chromiumPath;
    quint16 m_port = 0;
    quint16 m_devtools = 0;
    int m_profiles = 0;
    ProgramWindow m_program;
    QProcess m_chromium;
};

void tst_CaptureTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString why = PrepareBrowserTest(u"chromium"_s, m_dir.path(), &m_chromiumPath, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(CopyProgramFiles(m_app, {u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s, u"test-clip.mp4"_s}));
    m_port = freePort();
    // Every site watched: a clip of the test that reached detection would be offered.
    QVERIFY(WriteSettings(m_app, "[General]\nGet started shown=1\n[Monitor]\nCapture proxy port=" +
                                     QByteArray::number(m_port) + "\nSites=*\n[Download]\nDefault location=" +
                                     QFile::encodeName(m_dir.filePath(u"downloads/"_s)) + "\n"));
    // The user has used Chromium before: Get started lists it.
    QVERIFY(QDir().mkpath(m_dir.filePath(u".config/chromium"_s)));
    QVERIFY(m_program.open(m_app, m_dir.path(), true));
    QTRY_COMPARE(m_program.main->Sniffer1()->CaptureStatus(nullptr), 1);
    m_program.main->RefreshCaptureStatus();
    QCOMPARE(m_program.main->PacUrl(), u"http://127.0.0.1:%1/tarvolo.pac"_s.arg(m_port));
}

void tst_CaptureTest::cleanup()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
}

void tst_CaptureTest::cleanupTestCase()
{
    m_program.close();
}

void tst_CaptureTest::startChromium(const QStringList& route, const QString& url)
{
    const QString profile = m_dir.filePath(u"profile%1"_s.arg(++m_profiles));
    MakeChromiumProfile(profile, m_app);
    m_devtools = freePort();
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(m_chromiumPath, HeadlessChromium(profile, m_devtools) + route + QStringList{url});
}

void tst_CaptureTest::saysWhichRouteDelivered_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("ok");
    QTest::newRow("the proxy route") << u"pac"_s << u"The proxy route delivered the test clip"_s << true;
    QTest::newRow("the extension route") << u"extension"_s << u"The extension delivered the test clip in Chromium"_s
                                         << true;
    QTest::newRow("neither: the fix is said") << u"none"_s
                                              << u"The test page opened, but no route delivered its clip. Fix:"_s
                                              << false;
}

void tst_CaptureTest::saysWhichRouteDelivered()
{
    QFETCH(QString, route);
    QFETCH(QString, said);
    QFETCH(bool, ok);
    frmMain* main = m_program.main.get();
    QSignalSpy offered(main, &frmMain::Offered);
    const int notOffered = main->acceptance()->notOffered()->count();
    QStringList switches{u"--no-proxy-server"_s};
    if (route == u"pac"_s)
        switches = {u"--proxy-pac-url="_s + main->PacUrl()};
    if (route == u"extension"_s) {
        // The browser runs with its extension connected before the test.
        main->core()->extensionSeen = {};
        startChromium(switches + QStringList{u"--load-extension="_s + qEnvironmentVariable("TARVOLO_APP_DIR") +
                                             u"/extension"_s},
                      u"about:blank"_s);
        QTRY_VERIFY_WITH_TIMEOUT(main->core()->extensionSeen.isValid(), 30000);
        // Get started shows it live.
        main->ShowGetStarted();
        QTRY_VERIFY2(main->getStarted()->lblBrowsers->text().contains(u"<b>Chromium</b>: <span style=\"color:#1d7a33\">connected"_s),
                     qPrintable(main->getStarted()->lblBrowsers->text()));
        main->setUrlOpener([this](const QUrl& url) { return OpenTab(m_devtools, url.toString()); });
    } else {
        main->setUrlOpener([this, switches](const QUrl& url) {
            startChromium(switches, url.toString());
            return true;
        });
    }
    main->ShowGetStarted();
    frmGetStarted* window = main->getStarted();
    window->cmdTest->click();
    QVERIFY(!window->cmdTest->isEnabled()); // one test at a time
    QTRY_VERIFY_WITH_TIMEOUT(!main->captureTest()->Running(), 15000);
    QVERIFY2(window->lblTest->text().startsWith(said), qPrintable(window->lblTest->text()));
    QCOMPARE(main->captureTest()->result().ok(), ok);
    QVERIFY(main->captureTest()->result().pageOpened);
    QVERIFY(window->cmdTest->isEnabled());
    // Never an offer, nor a row of what was not offered.
    QCOMPARE(offered.count(), 0);
    QCOMPARE(main->acceptance()->notOffered()->count(), notOffered);
}

QTEST_MAIN(tst_CaptureTest)
#include "tst_capturetest.moc"
