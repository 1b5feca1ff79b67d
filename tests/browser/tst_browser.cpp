// HTTPS capture for real: Debian's headless Chromium with the extension and
// a host manifest in its profile, a loopback HTTPS server with a
// self-signed certificate, the native host, Core.dll's relay, and the
// program's detection, offer and download, all in one run.
//
// Two ways in, by TARVOLO_BROWSER_ROUTE: the developer's (the unpacked
// extension, --load-extension) and "package", a user's: the packed
// extension named by the package's listing in /usr/share/chromium/extensions,
// which Chromium installs into the fresh profile at its start, with no
// developer mode and no command-line switch.

#include "app/Core.h"
#include "TestSupport.h"
#include "Chromium.h"
#include "desktop/NativeHostSetup.h"
#include "HttpsOrigin.h"
#include "MiniOrigin.h"
#include "jobs/JobListStore.h"
#include "Media.h"
#include "ProgramWindow.h"
#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"
#include "ui/frmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;


class tst_Browser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void offersAndDownloadsWhatTheBrowserPlays_data();
    void offersAndDownloadsWhatTheBrowserPlays();
    void latencyFromTheBrowserToTheDetector();
    void offersStreamsThePagePlays_data();
    void offersStreamsThePagePlays();

private:
    void navigate(const QString& url);
    void makeStreams();

    QTemporaryDir m_dir;
    QString m_app;
    SystemPlacement m_listing;
    quint16 m_devtools = 0;
    std::unique_ptr<HttpsOrigin> m_origin;
    ProgramWindow m_program;
    QProcess m_chromium;
};

void tst_Browser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The main window sets up browsers found in the home folder: an empty one.
    QString chromium;
    const QString why = PrepareBrowserTest(u"chromium"_s, m_dir.path(), &chromium, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString runtime = m_dir.filePath(u"run"_s);

    // The application folder: the real capture library and native host.
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    QVERIFY(CopyProgramFiles(m_app, {u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s}));
    QVERIFY(WriteSettings(m_app, BrowserTestSettings(freePort(), m_dir.filePath(u"downloads/"_s))));

    // A self-signed certificate for 127.0.0.1, trusted by this process only.
    QSslCertificate certificate;
    QSslKey privateKey;
    QVERIFY(MakeTrustedCertificate(m_dir.path(), &certificate, &privateKey));
    m_origin = std::make_unique<HttpsOrigin>(certificate, privateKey);
    QVERIFY(m_origin->listen(QHostAddress::LocalHost, 0));
    makeStreams();

    // The program's side, in this process, with capture started.
    QVERIFY(m_program.open(m_app, m_dir.path(), true));
    QTRY_VERIFY(QFile::exists(runtime + u"/tarvolo-relay"_s));

    // The browser, with a fresh profile and the host manifest the program
    // writes (both extension ids allowed).
    const bool package = qEnvironmentVariable("TARVOLO_BROWSER_ROUTE") == u"package"_s;
    const QString profile = m_dir.filePath(u"profile"_s);
    QVERIFY(MakeChromiumProfile(profile, m_app));
    QStringList extension{u"--load-extension="_s + bin + u"extension"_s};
    QString id = NativeHostSetup::ExtensionId;
    if (package) {
        const QString cannot = PlacePackedListing(m_listing, bin);
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
        extension.clear();
        id = NativeHostSetup::PackedExtensionId;
    }
    m_devtools = freePort();
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(chromium, HeadlessChromium(profile, m_devtools) +
                                   QStringList{u"--disable-quic"_s, u"--ignore-certificate-errors"_s, u"about:blank"_s} +
                                   extension);
    QVERIFY(m_chromium.waitForStarted());
    // The extension connects to its host, which says hello through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->core()->extensionSeen.isValid(), 30000);
    QCOMPARE(m_program.main->core()->extensionOrigin, u"chrome-extension://%1/"_s.arg(id));
    QCOMPARE(m_program.main->core()->extensionBrowser, u"chromium"_s);
    if (package) // installed from the CRX into the profile, as for any user
        QVERIFY(QFileInfo(profile + u"/Default/Extensions/"_s + id).isDir());
}

void tst_Browser::cleanupTestCase()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
    m_program.close();
}

// Streams made by ffmpeg from a test pattern, and the web players that
// play them (fetched from the npm registry by the set-up scripts).
void tst_Browser::makeStreams()
{
    const QString noStream = m_origin->PrepareHls(m_dir.filePath(u"streams"_s));
    QVERIFY2(noStream.isEmpty(), qPrintable(noStream));
    const auto ffmpeg = [this](const QString& folder, const QStringList& args) {
        QDir().mkpath(m_origin->streams + u'/' + folder);
        QProcess p;
        p.setWorkingDirectory(m_origin->streams + u'/' + folder);
        p.start(u"ffmpeg"_s, QStringList{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                         u"testsrc=size=320x240:rate=25:duration=%1"_s.arg(folder == u"live"_s ? 30 : 6),
                                         u"-f"_s, u"lavfi"_s, u"-i"_s,
                                         u"sine=frequency=440:duration=%1"_s.arg(folder == u"live"_s ? 30 : 6)} +
                             args);
        return p.waitForFinished(120000) && p.exitCode() == 0;
    };
    const QStringList h264 = {u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"25"_s, u"-c:a"_s, u"aac"_s};
    QDir().mkpath(m_origin->streams + u"/enc"_s);
    QFile key(m_origin->streams + u"/enc/enc.key"_s), info(m_origin->streams + u"/enc/keyinfo"_s);
    QVERIFY(key.open(QIODevice::WriteOnly) && info.open(QIODevice::WriteOnly));
    key.write(QByteArray::fromHex("8899aabbccddeeff0011223344556677"));
    info.write("enc.key\n" + QFile::encodeName(key.fileName()) + "\n");
    key.close();
    info.close();
    QVERIFY(ffmpeg(u"enc"_s, h264 + QStringList{u"-f"_s, u"hls"_s, u"-hls_time"_s, u"2"_s, u"-hls_playlist_type"_s,
                                                u"vod"_s, u"-hls_key_info_file"_s, u"keyinfo"_s,
                                                u"-hls_segment_filename"_s, u"e%03d.ts"_s, u"enc.m3u8"_s}));
    QVERIFY(ffmpeg(u"dash"_s, QStringList{u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s} + h264 +
                                  QStringList{u"-f"_s, u"dash"_s, u"-seg_duration"_s, u"2"_s, u"-use_template"_s, u"1"_s,
                                              u"-use_timeline"_s, u"1"_s, u"out.mpd"_s}));
    // The live stream: 1-second segments, shown three at a time as they "happen".
    QVERIFY(ffmpeg(u"live"_s, h264 + QStringList{u"-f"_s, u"hls"_s, u"-hls_time"_s, u"1"_s, u"-hls_playlist_type"_s,
                                                 u"vod"_s, u"-hls_segment_filename"_s, u"l%03d.ts"_s, u"all.m3u8"_s}));
    auto started = std::make_shared<QElapsedTimer>();
    m_origin->livePlaylist = [started] {
        if (!started->isValid())
            started->start();
        const int last = qMin(29, 2 + int(started->elapsed() / 1000));
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                          QByteArray::number(last - 2) + "\n";
        for (int i = last - 2; i <= last; ++i)
            text += "#EXTINF:1.000000,\nl" + QByteArray::number(i).rightJustified(3, '0') + ".ts\n";
        return text;
    };
}

void tst_Browser::offersStreamsThePagePlays_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<QStringList>("qualities"); // how each entry starts, best first
    QTest::addColumn<QString>("size");          // how the size caption starts
    QTest::addColumn<bool>("live");
    QTest::newRow("HLS, two variants and a separate audio rendition")
        << u"/ollisk/watch-hls.html"_s << u"/ollisk/s/hls/master.m3u8"_s
        << QStringList{u"320x240"_s, u"160x120"_s, u"audio only"_s} << u"File Size:about "_s << false;
    // A media playlist on its own names no bandwidth.
    QTest::newRow("HLS, AES-128") << u"/ollisk/watch-enc.html"_s << u"/ollisk/s/enc/enc.m3u8"_s
                                  << QStringList{u"as the page plays it"_s} << u"File Size:unknown"_s << false;
    QTest::newRow("DASH, separate video and audio") << u"/ollisk/watch-dash.html"_s << u"/ollisk/s/dash/out.mpd"_s
                                                    << QStringList{u"320x240"_s} << u"File Size:about "_s << false;
    QTest::newRow("live HLS, recorded until Stop") << u"/ollisk/watch-live.html"_s << u"/ollisk/s/live/live.m3u8"_s
                                                   << QStringList{u"as the page plays it"_s} << u"File Size:live"_s
                                                   << true;
}

void tst_Browser::offersStreamsThePagePlays()
{
    QFETCH(QString, page);
    QFETCH(QString, manifest);
    QFETCH(QStringList, qualities);
    QFETCH(QString, size);
    QFETCH(bool, live);
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    const QString folder = manifest.section(u'/', 0, -2) + u'/';
    const auto segmentsServed = [this, folder] {
        int n = 0;
        for (const QString& path : std::as_const(m_origin->requested))
            n += path.startsWith(folder) && (path.endsWith(u".ts"_s) || path.endsWith(u".m4s"_s)) ? 1 : 0;
        return n;
    };
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    navigate(origin + page);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 30000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), origin + manifest);
    QVERIFY(dialog->isStream());
    QCOMPARE(dialog->ComboQuality->ListCount(), qualities.size());
    for (int i = 0; i < qualities.size(); ++i)
        QVERIFY2(dialog->ComboQuality->List(i).startsWith(qualities.at(i)), qPrintable(dialog->ComboQuality->List(i)));
    QVERIFY2(dialog->lblFileSize->text().startsWith(size), qPrintable(dialog->lblFileSize->text()));
    // The page goes on playing: its variant playlists and segments come, and
    // none of them is a second offer.
    QTRY_VERIFY_WITH_TIMEOUT(segmentsServed() >= 3, 30000);
    QCOMPARE(offered.size(), 1);

    dialog->CmdStartDownload->click();
    JobListModel* jobs = m_program.main->jobs();
    const int row = jobs->Count() - 1;
    const QString key = jobs->KeyAt(row);
    double expected = 6.0;
    if (live) {
        const auto recorded = [jobs, key] {
            qint64 n = 0;
            for (const auto& [from, to] : jobs->Record(key).doneRanges)
                n += to - from;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded() >= 3, 30000);
        m_program.main->scheduler()->Stop(key);
        QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(row, JobListModel::Status), JobStates::Finished, 30000);
        expected = double(recorded()); // one second each, as the page saw them after the click
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(row, JobListModel::Status), JobStates::Finished, 30000);
    }
    const QString file = jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name);
    const MediaInfo info = ProbeMedia(file);
    QVERIFY2(info.codecs.contains(u"h264"_s) && info.codecs.contains(u"aac"_s) && info.width == 320,
             qPrintable(info.codecs.join(u',') + u", width "_s + QString::number(info.width)));
    QVERIFY2(qAbs(info.duration - expected) <= 0.1,
             qPrintable(u"%1 s, expected %2 s"_s.arg(info.duration).arg(expected)));
}

void tst_Browser::navigate(const QString& url)
{
    QVERIFY(OpenTab(m_devtools, url));
}

void tst_Browser::offersAndDownloadsWhatTheBrowserPlays_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("media");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("caption");
    QTest::newRow("a video on an HTTPS page") << u"/page.html"_s << u"/ollisk/clip.mp4"_s << qint64(700000)
                                              << u"File Size:0.67MB"_s;
    QTest::newRow("a redirect to an .flv") << u"/page2.html"_s << u"/ollisk/clip2.flv"_s << qint64(800000)
                                           << u"File Size:0.76MB"_s;
    QTest::newRow("a hot-linked video: 403 without the page's Referer and Cookie")
        << u"/page3.html"_s << u"/ollisk/guarded.mp4"_s << qint64(900000) << u"File Size:0.86MB"_s;
}

void tst_Browser::offersAndDownloadsWhatTheBrowserPlays()
{
    QFETCH(QString, page);
    QFETCH(QString, media);
    QFETCH(qint64, size);
    QFETCH(QString, caption);
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    QElapsedTimer timer;
    timer.start();
    navigate(origin + page);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 30000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), origin + media);
    QCOMPARE(dialog->lblFileSize->text(), caption);
    QCOMPARE(dialog->saveNameTag, media.section(u'.', -1));
    QVERIFY(dialog->txtSaveName->text().endsWith(media.section(u'/', -1).section(u'.', 0, 0)));
    qInfo("offered %lld ms after the navigation", static_cast<long long>(timer.elapsed()));

    dialog->CmdStartDownload->click();
    JobListModel* jobs = m_program.main->jobs();
    const int row = jobs->Count() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(row, JobListModel::Status), JobStates::Finished, 20000);
    QFile file(jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), MiniOrigin::pattern(0, size));
    // The page's cookie went with the probe and the download, and nowhere else.
    m_program.main->store()->SaveNow();
    QDirIterator files(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.startsWith(m_dir.filePath(u"profile/"_s)))
            continue; // the browser's own cookie store
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(!written.readAll().contains("BROWSER-COOKIE-42"), qPrintable(path));
    }
}

void tst_Browser::latencyFromTheBrowserToTheDetector()
{
    // Not a pass/fail figure: the time from the origin receiving a request to
    // the detector handing on its URL (the extension reports the head just
    // before the request leaves the browser).
    QHash<QString, qint64> detectedAt;
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    auto connection = connect(m_program.main.get(), &frmMain::PopDownloadWindow, this, [&](const QString& url) {
        detectedAt.insert(url.mid(origin.size()), m_origin->m_clock.elapsed());
    });
    navigate(origin + u"/many.html"_s);
    // A head may be detected before its request reaches the origin: wait
    // for both sides of a hundred of them.
    QList<qint64> deltas;
    const auto matched = [&] {
        deltas.clear();
        for (auto it = detectedAt.cbegin(); it != detectedAt.cend(); ++it) {
            if (m_origin->receivedAt.contains(it.key()))
                deltas << it.value() - m_origin->receivedAt.value(it.key());
        }
        return deltas.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(matched() >= 100, 30000);
    disconnect(connection);
    std::sort(deltas.begin(), deltas.end());
    qInfo("detector minus origin arrival over %lld requests: median %lld ms, max %lld ms",
          static_cast<long long>(deltas.size()), static_cast<long long>(deltas.at(deltas.size() / 2)),
          static_cast<long long>(deltas.last()));
}

QTEST_MAIN(tst_Browser)
#include "tst_browser.moc"
