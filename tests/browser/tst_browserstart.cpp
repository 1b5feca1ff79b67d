// The browser starts Tarvolo: with Tarvolo closed, Debian's headless
// Chromium with the extension plays a page's video; the native host starts
// the real program, minimised, hands it what it held, and the video is
// offered. A second video goes to the running Tarvolo: no second start.

#include "MiniOrigin.h"
#include "TestSupport.h"
#include "Chromium.h"
#include "desktop/NativeHostSetup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// The processes running the program at path.
QList<qint64> processesOf(const QString& path)
{
    QList<qint64> found;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(u"/proc/%1/exe"_s.arg(pid)).canonicalFilePath() == wanted)
            found << pid;
    }
    return found;
}

} // namespace

class tst_BrowserStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void theBrowserStartsTarvoloOnce();

private:
    void navigate(const QString& url);

    QTemporaryDir m_dir;
    QString m_app;
    MiniOrigin m_origin;
    QProcess m_chromium;
    quint16 m_devtools = 0;
};

void tst_BrowserStart::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString chromium;
    const QString why = PrepareBrowserTest(u"chromium"_s, m_dir.path(), &chromium, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY(CopyProgramFiles(m_app, {u"tarvolo"_s, u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s}));
    QVERIFY(WriteSettings(m_app, "[General]\nEnable video monitor engine=1\nStart when the browser finds media=1\n"
                                 "Get started shown=1\n[Monitor]\nCapture proxy port=" +
                                     QByteArray::number(freePort()) +
                                     "\nSites=ollisk\nMonitor file types=.flv;.mp4;\n[Download]\nDefault location=" +
                                     QFile::encodeName(m_dir.filePath(u"downloads/"_s)) + "\n"));
    // What the started program says of its detection and offers lands in
    // the log the host gives it.
    qputenv("TARVOLO_TRACE_DETECTION", "1");

    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    m_origin.servedFolder = m_dir.filePath(u"site"_s);
    QVERIFY(QDir().mkpath(m_origin.servedFolder));
    for (const auto& [page, video] : {std::pair{"one.html", "/len/2000000?site=ollisk&v=first.mp4"},
                                      std::pair{"two.html", "/len/2100000?site=ollisk&v=second.mp4"}}) {
        QFile file(m_origin.servedFolder + u'/' + QLatin1StringView(page));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("<!doctype html><html><body><video src=\"") + video +
                   "\" autoplay muted></video></body></html>");
    }

    // The browser with the extension and its host's manifest; no Tarvolo yet.
    const QString profile = m_dir.filePath(u"profile"_s);
    QVERIFY(MakeChromiumProfile(profile, m_app));
    m_devtools = freePort();
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(chromium, HeadlessChromium(profile, m_devtools) +
                                   QStringList{u"--no-proxy-server"_s,
                                               u"--load-extension="_s + qEnvironmentVariable("TARVOLO_APP_DIR") +
                                                   u"/extension"_s,
                                               u"about:blank"_s});
    QVERIFY(m_chromium.waitForStarted());
    // The extension starts its host at once; it waits, holding what it sees.
    QTRY_VERIFY_WITH_TIMEOUT(!processesOf(m_app + u"tarvolo-native-host"_s).isEmpty(), 30000);
    QVERIFY(processesOf(m_app + u"tarvolo"_s).isEmpty());
}

void tst_BrowserStart::cleanupTestCase()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
    for (const qint64 pid : processesOf(m_app + u"tarvolo"_s))
        ::kill(pid_t(pid), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(m_app + u"tarvolo"_s).isEmpty(), 10000);
}

void tst_BrowserStart::navigate(const QString& url)
{
    QVERIFY(OpenTab(m_devtools, url));
}

void tst_BrowserStart::theBrowserStartsTarvoloOnce()
{
    const QString base = u"http://127.0.0.1:%1"_s.arg(m_origin.serverPort());
    const QString log = m_dir.filePath(u"run/tarvolo-browser-start.log"_s);
    // The page plays its video: the host starts Tarvolo, which offers it.
    navigate(base + u"/file/one.html"_s);
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(log).contains("offered " + base.toUtf8() + "/len/2000000?site=ollisk&v=first.mp4"),
                             30000);
    const QList<qint64> started = processesOf(m_app + u"tarvolo"_s);
    QCOMPARE(started.size(), 1);
    QVERIFY(QFile::exists(m_dir.filePath(u"run/tarvolo-instance"_s)));

    // A second video: offered by the same Tarvolo, and no second one starts.
    navigate(base + u"/file/two.html"_s);
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(log).contains("offered " + base.toUtf8() + "/len/2100000?site=ollisk&v=second.mp4"),
                             30000);
    QCOMPARE(processesOf(m_app + u"tarvolo"_s), started);
}

QTEST_GUILESS_MAIN(tst_BrowserStart)
#include "tst_browserstart.moc"
