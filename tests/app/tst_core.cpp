// The whole program without a window: the core on the shipped setting.ini,
// unchanged, with no widget library in the process. A captured head reaches
// it through the capture endpoint, as the capture library delivers it; the
// offer follows, and the download it makes finishes.

#include "FolderOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "TestSupport.h"
#include "app/Core.h"
#include "detection/BrowserLink.h"
#include "detection/SnifferVC.h"
#include "desktop/LauncherEntry.h"
#include "detection/frmMessage.h"
#include "ipc/Frames.h"
#include "jobs/JobDetails.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "streams/FrameGrab.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// A dock on the bus: the properties of each Update it hears.
class DockEar : public QObject
{
    Q_OBJECT
public:
    explicit DockEar(QList<QVariantMap>* into) : m_into(into) {}
public Q_SLOTS:
    void Update(const QDBusMessage& message) { m_into->append(qdbus_cast<QVariantMap>(message.arguments().value(1))); }

private:
    QList<QVariantMap>* m_into;
};

class tst_Core : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void startsOffersAndDownloadsWithoutAWindow();
    void appliesTheSettingsItReads();
    void showsWhatRunsOnTheDock();
    void framesReachTheBrowser();
    void detailsAreToldAFewTimesASecond();
    void linksTheUserGives_data();
    void linksTheUserGives();

private:
    // A core on a fresh copy of the shipped setting.ini.
    std::unique_ptr<Core> freshCore(const QString& name);
    // Connects as a browser's host that said hello; each message it is
    // told goes to told.
    bool connectAsBrowser(Core* core, QLocalSocket& browser, tarvolo::ipc::FrameDecoder& heard,
                          const std::function<void(const QByteArray&)>& told);

    QTemporaryDir m_dir;
};

void tst_Core::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
}

std::unique_ptr<Core> tst_Core::freshCore(const QString& name)
{
    const QString app = m_dir.filePath(name + u"/"_s);
    if (!QDir().mkpath(app))
        return nullptr;
    const QString shipped = qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s;
    if (!QFile::copy(shipped, app + u"setting.ini"_s))
        return nullptr;
    QFile::setPermissions(app + u"setting.ini"_s, QFile::ReadOwner | QFile::WriteOwner);
    // No capture library: heads come through the endpoint alone.
    auto* bridge = new SnifferVC(app + u"Core.dll"_s, m_dir.filePath(name + u".endpoint"_s));
    return std::make_unique<Core>(Core::Setup{app, app + u"setting.ini"_s, nullptr, bridge, m_dir.path()});
}

bool tst_Core::connectAsBrowser(Core* core, QLocalSocket& browser, tarvolo::ipc::FrameDecoder& heard,
                                const std::function<void(const QByteArray&)>& told)
{
    browser.connectToServer(core->browserLink()->socketPath());
    if (!browser.waitForConnected(5000))
        return false;
    const std::string hello =
        tarvolo::ipc::EncodeFrame(R"({"v":1,"type":"hello","origin":"chrome-extension://abc/","browser":"chromium"})");
    browser.write(hello.data(), qint64(hello.size()));
    connect(&browser, &QLocalSocket::readyRead, this, [&browser, &heard, told] {
        const QByteArray bytes = browser.readAll();
        for (const std::string& frame : heard.feed(bytes.constData(), size_t(bytes.size())))
            told(QByteArray::fromStdString(frame));
    });
    return true;
}

void tst_Core::startsOffersAndDownloadsWithoutAWindow()
{
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<Core> core = freshCore(u"offer"_s);
    QVERIFY(core);
    const QByteArray shipped = fileBytes(core->appFolder() + u"setting.ini"_s);
    QSignalSpy ytdlp(core.get(), &Core::YtdlpFound);
    QString error;
    QVERIFY2(core->Start(&error), qPrintable(error));
    QCOMPARE(core->DownloadPath(), m_dir.filePath(u"Downloads/"_s));
    // The yt-dlp the set-up installed is found and says its version.
    QVERIFY(ytdlp.wait(20000));
    QVERIFY2(ytdlp.first().first().toString().startsWith(u"yt-dlp 20"_s), qPrintable(ytdlp.first().first().toString()));
    QVERIFY(QFileInfo(core->DownloadPath()).isDir());

    // A browser's host says hello and is told the take-over settings, then
    // the media found.
    QLocalSocket browser;
    tarvolo::ipc::FrameDecoder heard;
    QStringList told;
    QVERIFY(connectAsBrowser(core.get(), browser, heard,
                             [&told](const QByteArray& message) { told << QString::fromUtf8(message); }));
    QTRY_VERIFY(!told.isEmpty());
    QVERIFY2(told.first().contains(u"\"type\":\"settings\""_s), qPrintable(told.first()));

    QSignalSpy offered(core->acceptance(), &Acceptance::Offer);
    QLocalSocket capture;
    QVERIFY2(core->sniffer()->mfrmMessage()->isListening(), qPrintable(core->sniffer()->mfrmMessage()->errorString()));
    capture.connectToServer(core->sniffer()->mfrmMessage()->socketPath());
    QVERIFY(capture.waitForConnected(5000));
    const QString head = u"GET /slow/700000?f=clip.flv HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                         "Referer: http://www.ollisk.example/watch\r\n\r\n"_s.arg(origin.serverPort());
    const std::string frame = tarvolo::ipc::EncodeFrame(head.toStdString());
    capture.write(frame.data(), qint64(frame.size()));
    QVERIFY(capture.waitForBytesWritten(5000));
    QVERIFY(offered.wait(15000));
    const QString url = offered.at(0).at(0).toString();
    QCOMPARE(offered.at(0).at(1).toLongLong(), 700000);
    QTRY_VERIFY(told.join(u'\n').contains(u"\"type\":\"media\""_s));

    // What the offer's dialog would hand the scheduler.
    JobScheduler::DownloadRequest request;
    request.url = url;
    request.folder = core->DownloadPath();
    request.fileName = u"clip.flv"_s;
    QSignalSpy ended(core->scheduler(), &JobScheduler::JobEnded);
    const QString key = core->scheduler()->AddDownload(request, core->settings().downloadImmediately);
    QVERIFY(ended.wait(20000));
    QCOMPARE(ended.at(0).at(0).toString(), key);
    QCOMPARE(ended.at(0).at(1).value<JobState>(), JobState::Finished);
    QCOMPARE(fileBytes(core->DownloadPath() + u"clip.flv"_s), MiniOrigin::pattern(0, 700000));

    // Exit saves the list beside the settings, which it leaves as they were.
    core->Exit();
    QVERIFY(QFileInfo::exists(core->appFolder() + u"joblist.json"_s));
    QCOMPARE(fileBytes(core->appFolder() + u"setting.ini"_s), shipped);
}

// The media found reach the browser's list with a frame of each video, taken
// with the capture's own fields; a protected stream gets none, and none of
// its segments is fetched for one.
void tst_Core::framesReachTheBrowser()
{
    QTemporaryDir served;
    QVERIFY(RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s, u"-t"_s,
                     u"12"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-movflags"_s, u"+faststart"_s,
                     u"clip.mp4"_s},
                    served.path()));
    QFile drm(served.filePath(u"drm.m3u8"_s));
    QVERIFY(drm.open(QIODevice::WriteOnly));
    drm.write("#EXTM3U\n#EXT-X-TARGETDURATION:6\n"
              "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
              "#EXTINF:6,\nclip.ts\n#EXT-X-ENDLIST\n");
    drm.close();
    FolderOrigin origin(served.path());
    origin.demanded.insert("Referer", "http://www.ollisk.example/watch");
    origin.demanded.insert("Cookie", "session=s3cret");

    std::unique_ptr<Core> core = freshCore(u"frames"_s);
    QVERIFY(core);
    QString error;
    QVERIFY2(core->Start(&error), qPrintable(error));
    QLocalSocket browser;
    tarvolo::ipc::FrameDecoder heard;
    QList<QJsonObject> media;
    QVERIFY(connectAsBrowser(core.get(), browser, heard, [&media](const QByteArray& text) {
        const QJsonObject message = QJsonDocument::fromJson(text).object();
        if (message.value(u"type"_s) == u"media"_s)
            media << message;
    }));

    QLocalSocket capture;
    capture.connectToServer(core->sniffer()->mfrmMessage()->socketPath());
    QVERIFY(capture.waitForConnected(5000));
    for (const QString& path : {u"drm.m3u8"_s, u"clip.mp4"_s}) {
        const QString head = u"GET /%1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nReferer: http://www.ollisk.example/watch\r\n"
                             "Cookie: session=s3cret\r\n\r\n"_s.arg(path)
                                 .arg(origin.serverPort());
        const std::string frame = tarvolo::ipc::EncodeFrame(head.toStdString());
        capture.write(frame.data(), qint64(frame.size()));
    }
    QVERIFY(capture.waitForBytesWritten(5000));
    const auto framed = [&media](const QString& path) {
        for (const QJsonObject& m : media)
            if (m.value(u"url"_s).toString().endsWith(path) && m.contains(u"frame"_s))
                return m;
        return QJsonObject();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!framed(u"/clip.mp4"_s).isEmpty(), 30000);
    const QString url = framed(u"/clip.mp4"_s).value(u"frame"_s).toString();
    const QString prefix = u"data:image/jpeg;base64,"_s;
    QVERIFY(url.startsWith(prefix));
    const QByteArray jpeg = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
    QCOMPARE(FrameGrabber::JpegSize(jpeg), QSize(FrameGrabber::Width, 120));
    QCOMPARE(core->FoundFrame(framed(u"/clip.mp4"_s).value(u"url"_s).toString()), jpeg);

    // The protected stream is listed, never with a frame, and nothing of it
    // beyond its playlist was asked for.
    const auto drmMessages = [&media] {
        QList<QJsonObject> found;
        for (const QJsonObject& m : media)
            if (m.value(u"url"_s).toString().endsWith(u"/drm.m3u8"_s))
                found << m;
        return found;
    };
    QTRY_VERIFY(!drmMessages().isEmpty());
    for (const QJsonObject& m : drmMessages()) {
        QVERIFY(!m.value(u"canDownload"_s).toBool());
        QVERIFY(!m.contains(u"frame"_s));
    }
    QCOMPARE(origin.count(u"clip.ts"_s), 0);
    core->Exit();
}

// The details pane is told of its job at once, then at most once a quarter
// second however often the job reports; another job's reports tell nothing.
void tst_Core::detailsAreToldAFewTimesASecond()
{
    std::unique_ptr<Core> core = freshCore(u"details"_s);
    QVERIFY(core);
    QSignalSpy told(core.get(), &Core::DetailsChanged);
    core->WatchDetails(u"K1"_s);
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().value<JobDetails>().key, u"K1"_s);
    DetailsBook* book = core->scheduler()->details();
    Job::Progress report;
    report.state = JobState::Downloading;
    report.extent = {0, 1000};
    for (int i = 0; i < 100; ++i) {
        report.bytesDone = i * 10;
        book->Took(u"K1"_s, report, false);
        book->Took(u"K2"_s, report, false);
    }
    QCOMPARE(told.size(), 1); // nothing at once
    QVERIFY(told.wait(2000));
    QCOMPARE(told.size(), 2);
    // The last report is what it tells.
    QCOMPARE(told.last().first().value<JobDetails>().map.count(TransferMap::State::Done), 990);
    // Not watched: nothing, as the next report of the watched job shows.
    book->Took(u"K2"_s, report, false);
    book->Took(u"K1"_s, report, false);
    QVERIFY(told.wait(2000));
    QCOMPARE(told.size(), 3);
    core->WatchDetails({});
    book->Took(u"K1"_s, report, false);
    core->WatchDetails(u"K2"_s); // a later event: nothing came of K1 between
    QCOMPARE(told.size(), 4);
    QCOMPARE(told.last().first().value<JobDetails>().key, u"K2"_s);
}

// A download that runs shows on the task bar or dock entry, as a dock on
// the session bus hears it, and leaves it clear when it is done.
void tst_Core::showsWhatRunsOnTheDock()
{
    QProcess bus;
    const QString address = StartPrivateBus(bus, m_dir.filePath(u"dock-bus"_s));
    QVERIFY2(!address.isEmpty(), "dbus-daemon is needed (the set-up scripts install it)");
    QDBusConnection dock = QDBusConnection::connectToBus(address, u"dock"_s);
    QList<QVariantMap> heard;
    DockEar ear(&heard);
    QVERIFY(dock.connect({}, {}, LauncherEntry::Interface, u"Update"_s, &ear, SLOT(Update(QDBusMessage))));
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<Core> core = freshCore(u"dock"_s);
    QVERIFY(core);
    core->setLauncherEntry(new LauncherEntry(QDBusConnection::connectToBus(address, u"core"_s)));
    JobScheduler::DownloadRequest request;
    request.url = u"http://127.0.0.1:%1/slow/700000?f=clip.flv"_s.arg(origin.serverPort());
    request.folder = m_dir.filePath(u"dock-downloads/"_s);
    request.fileName = u"clip.flv"_s;
    QSignalSpy ended(core->scheduler(), &JobScheduler::JobEnded);
    core->scheduler()->AddDownload(request, true);
    QTRY_VERIFY(!heard.isEmpty());
    QCOMPARE(heard.first().value(u"count"_s).toLongLong(), 1);
    QCOMPARE(heard.first().value(u"progress-visible"_s).toBool(), true);
    QVERIFY(ended.wait(20000));
    QTRY_COMPARE(heard.last().value(u"progress-visible"_s).toBool(), false);
    QCOMPARE(heard.last().value(u"count"_s).toLongLong(), 0);
    core.reset();
    QDBusConnection::disconnectFromBus(u"dock"_s);
    QDBusConnection::disconnectFromBus(u"core"_s);
    bus.kill();
    bus.waitForFinished();
}

void tst_Core::appliesTheSettingsItReads()
{
    std::unique_ptr<Core> core = freshCore(u"apply"_s);
    QVERIFY(core);
    QString error;
    QVERIFY(core->Start(&error));
    // The shipped choices, in force with no Options dialog.
    QCOMPARE(core->scheduler()->AllowedProcess(), core->settings().maxJobs - 1);
    QCOMPARE(core->WatchedSitesText(), u"Watching sites containing: ollisk."_s);
    QVERIFY(core->tmrStart()->isActive());
    // The status line is whole sentences, each with its full stop, also
    // where the capture library's message has none (here: no library).
    QCOMPARE(core->RefreshCaptureStatus(), u"Capture is off. Watching sites containing: ollisk."_s);
    QSignalSpy captureTried(core.get(), &Core::CaptureStatusChanged);
    core->tmrStart()->start(0);
    QVERIFY(captureTried.wait(5000));
    const QString status = core->RefreshCaptureStatus();
    QVERIFY2(status.startsWith(u"Capture is not running: "_s), qPrintable(status));
    QVERIFY2(status.endsWith(u"directory. Watching sites containing: ollisk."_s), qPrintable(status));
    QSignalSpy applied(core.get(), &Core::SettingsApplied);
    Settings::Values values = core->settings();
    values.maxJobs = 3;
    values.sites = u"*"_s;
    core->settingsObject()->setValues(values);
    core->ApplySettings();
    QCOMPARE(applied.count(), 1);
    QCOMPARE(core->scheduler()->AllowedProcess(), 2);
    QCOMPARE(core->WatchedSitesText(), u"Watching every site."_s);
}

void tst_Core::linksTheUserGives_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asFile");
    QTest::addColumn<int>("choices");   // links offered to choose from, 0: none
    QTest::addColumn<QString>("status"); // the start of the status line's message
    QTest::newRow("one link is looked at") << u"http://127.0.0.1:9/clip.mp4"_s << false << 0 << u"Looking at http"_s;
    QTest::newRow("not an address: why") << u"hello there"_s << false << 0 << QString();
    QTest::newRow("several links: the checklist") << u"http://a.example/1.mp4 https://b.example/2.mp4"_s << false
                                                  << 2 << QString();
    QTest::newRow("a file of links: the checklist")
        << u"http://a.example/1.mp4\nhttp://a.example/2.mp4\nhttp://a.example/3.mp4\n"_s << true << 3 << QString();
    QTest::newRow("a file without links: said") << u"nothing here\n"_s << true << 0 << u"No http:// or https:// links"_s;
}

void tst_Core::linksTheUserGives()
{
    QFETCH(QString, text);
    QFETCH(bool, asFile);
    QFETCH(int, choices);
    QFETCH(QString, status);
    static int run = 0;
    std::unique_ptr<Core> core = freshCore(u"links-%1"_s.arg(++run));
    QVERIFY(core);
    QSignalSpy said(core.get(), &Core::Status);
    QSignalSpy choose(core.get(), &Core::LinksToChoose);
    if (asFile) {
        const QString path = m_dir.filePath(u"links-%1.txt"_s.arg(QString::number(qHash(text))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        core->TakeLinksFile(path);
    } else {
        core->TakeLinks(text);
    }
    if (choices > 0) {
        QCOMPARE(choose.count(), 1);
        QCOMPARE(choose.at(0).at(0).toStringList().size(), choices);
        QCOMPARE(said.count(), 0);
        return;
    }
    QCOMPARE(choose.count(), 0);
    QCOMPARE(said.count(), 1);
    const QString message = said.at(0).at(0).toString();
    QVERIFY2(!message.isEmpty(), "a clear message");
    if (!status.isEmpty())
        QVERIFY2(message.startsWith(status), qPrintable(message));
}

QTEST_GUILESS_MAIN(tst_Core)
#include "tst_core.moc"
