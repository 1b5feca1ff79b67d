// Download jobs under the scheduler against the loopback origin, without a
// window: retries that continue where the body stopped, the server's
// Retry-After, failures that end a job and free its place, links renewed
// by a later capture, the conversion after a download decided by the file's
// codecs, and a thousand jobs at twenty at a time.

#include "FolderOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "TestSupport.h"
#include "transfer/DownloaderIII.h"
#include "jobs/JobDetails.h"
#include "jobs/JobListModel.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_DownloadJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void retries_data();
    void retries();
    void renewedLinkContinues();
    void startingOverIsSaid();
    void expiredLinkAfterARestart();
    void conversionByCodecs_data();
    void conversionByCodecs();
    void faults_data();
    void faults();
    void manyJobs();
    void detailsOfADownloadInParts();

private:
    QString add(const QString& path, const QString& name);
    QString url(const QString& path) const { return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path); }
    QString stateOf(const QString& key) const { return m_scheduler->model()->Cell(key, JobListModel::Status); }

    QTemporaryDir m_dir;
    MiniOrigin m_origin;
    // Answers TLS with a certificate nobody trusts; it never gets to HTTP.
    QSslServer m_tls;
    std::unique_ptr<JobScheduler> m_scheduler;
    QStringList m_states; // every Status text the rows showed, in order
    QStringList m_retryTips; // the tool tips shown while retrying
};

void tst_DownloadJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(ListenUntrusted(m_tls, m_dir.path()));
}

void tst_DownloadJob::init()
{
    m_scheduler = std::make_unique<JobScheduler>();
    m_scheduler->setAllowedProcess(3);
    m_states.clear();
    m_retryTips.clear();
    connect(m_scheduler->model(), &QAbstractItemModel::dataChanged, this, [this] {
        JobListModel* rows = m_scheduler->model();
        const QString s = rows->CellAt(0, JobListModel::Status);
        if (!s.isEmpty() && (m_states.isEmpty() || m_states.last() != s))
            m_states << s;
        if (rows->StateAt(0) == JobState::Retrying)
            m_retryTips << rows->ToolTip(rows->KeyAt(0));
    });
}

QString tst_DownloadJob::add(const QString& path, const QString& name)
{
    JobScheduler::DownloadRequest request;
    request.url = path.startsWith(u"http"_s) ? path : url(path);
    request.folder = m_dir.path() + u'/';
    request.fileName = name;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    request.sizeText = u"1.00MB"_s;
    m_scheduler->setTimings({0, -1, 5}); // the waits double from here
    return m_scheduler->AddDownload(request, true);
}

void tst_DownloadJob::retries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("ends");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("a connection cut mid-body: the next attempt continues")
        << u"/flaky/300000"_s << 5 << JobStates::Finished << 2 << QStringList{u"Retrying (1/5)..."_s} << 0;
    QTest::newRow("503 twice, then 200") << u"/busy/200000"_s << 5 << JobStates::Finished << 3
                                         << QStringList{u"Retrying (1/5)..."_s, u"Retrying (2/5)..."_s} << 0;
    QTest::newRow("429 with Retry-After: the server's wait wins")
        << u"/limited/200000"_s << 5 << JobStates::Finished << 2 << QStringList{u"Retrying (1/5)..."_s} << 900;
    QTest::newRow("404: no retry") << u"/status/404"_s << 5 << JobStates::Failed << 1 << QStringList() << 0;
    QTest::newRow("503 past the retries: fails with the last reason")
        << u"/busy/200000"_s << 2 << JobStates::Failed << 3
        << QStringList{u"Retrying (1/2)..."_s, u"Retrying (2/2)..."_s} << 0;
}

void tst_DownloadJob::retries()
{
    QFETCH(QString, path);
    QFETCH(int, retries);
    QFETCH(QString, ends);
    QFETCH(int, requests);
    QFETCH(QStringList, seen);
    QFETCH(int, atLeastMs);
    m_origin.cutsLeft = 1;
    m_origin.busyLeft = retries == 2 ? 100 : 2;
    m_origin.limitedLeft = 1;
    const auto reset = qScopeGuard([this] { m_origin.cutsLeft = m_origin.busyLeft = m_origin.limitedLeft = 0; });
    m_scheduler->setRetries([retries] { return retries; });
    const qsizetype before = m_origin.heads.size();
    QElapsedTimer took;
    took.start();
    static int n = 0;
    const QString name = u"retry-%1.mp4"_s.arg(++n);
    const QString key = add(path, name);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), ends, 15000);
    QCOMPARE(int(m_origin.heads.size() - before), requests);
    for (const QString& state : std::as_const(seen))
        QVERIFY2(m_states.contains(state), qPrintable(m_states.join(u" | "_s)));
    // While it waits to try again, the row's tool tip says why.
    if (!seen.isEmpty())
        QVERIFY2(!m_retryTips.isEmpty() && !m_retryTips.first().isEmpty(), qPrintable(m_retryTips.join(u" | "_s)));
    if (path.startsWith(u"/busy"_s))
        QVERIFY2(m_retryTips.first().startsWith(u"HTTP 503"_s), qPrintable(m_retryTips.first()));
    if (seen.isEmpty())
        QVERIFY2(!m_states.join(u' ').contains(u"Retrying"_s), qPrintable(m_states.join(u" | "_s)));
    QVERIFY(took.elapsed() >= atLeastMs);
    const QString file = m_dir.filePath(name);
    if (ends == JobStates::Finished) {
        QCOMPARE(fileBytes(file), MiniOrigin::pattern(0, path.section(u'/', 2).toLongLong()));
        if (path.startsWith(u"/flaky"_s)) // the second request asked only for the rest
            QVERIFY(m_origin.heads.last().contains("Range: bytes=150000-"));
    } else {
        QVERIFY(!QFile::exists(file));
        const QString tip = m_scheduler->model()->ToolTip(key);
        QVERIFY2(tip.startsWith(u"HTTP "_s + (path.contains(u"404"_s) ? u"404"_s : u"503"_s)), qPrintable(tip));
    }
    QCOMPARE(m_scheduler->ProcessCount(), 0);
}

void tst_DownloadJob::renewedLinkContinues()
{
    // A signed link expires (403); the page hands out the same path with a new
    // token; the job takes it and goes on from its .part.
    m_origin.validTokens = {"first"};
    const qint64 size = 500000;
    const QString key = add(u"/signed/%1?token=first"_s.arg(size), u"signed.mp4"_s);
    JobListModel* rows = m_scheduler->model();
    QTRY_VERIFY(rows->State(key) == JobState::Downloading && rows->Record(key).percent >= 20);
    m_scheduler->Stop(key);
    const qint64 kept = QFileInfo(m_dir.filePath(u"signed.mp4.part"_s)).size();
    QVERIFY(kept > 0);
    m_origin.validTokens = {"second"}; // the first token has expired
    m_scheduler->Start(key);
    QTRY_COMPARE(stateOf(key), JobStates::Failed);
    QVERIFY(rows->ToolTip(key).startsWith(u"HTTP 403"_s));
    // The same file under a new token is proven by its size and validator;
    // the same path with another size, or no validator, is another file.
    const QByteArray validator = rows->Record(key).validator;
    QVERIFY(!validator.isEmpty());
    QVERIFY(!m_scheduler->RefreshLink(url(u"/signed/%1?token=second"_s.arg(size + 1)), size + 1, validator, {}));
    QVERIFY(!m_scheduler->RefreshLink(url(u"/signed/%1?token=second"_s.arg(size)), size, {}, {}));
    const qsizetype before = m_origin.heads.size();
    QVERIFY(m_scheduler->RefreshLink(url(u"/signed/%1?token=second"_s.arg(size)), size, validator,
                                     {{"Referer", "http://page/"}}));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), JobStates::Finished, 15000);
    QCOMPARE(fileBytes(m_dir.filePath(u"signed.mp4"_s)), MiniOrigin::pattern(0, size));
    const QByteArray renewed = m_origin.heads.at(before);
    QVERIFY2(renewed.contains("token=second") && renewed.contains("Range: bytes="), renewed.constData());
    QCOMPARE(rows->Cell(key, JobListModel::URL), url(u"/signed/%1?token=second"_s.arg(size)));
    m_origin.validTokens.clear();
}

void tst_DownloadJob::startingOverIsSaid()
{
    // The file changed on the server while the job was stopped: Start fetches
    // it whole again, and the row's tool tip says so.
    const qint64 size = 500000;
    const QString key = add(u"/slowrange/%1"_s.arg(size), u"changed.mp4"_s);
    JobListModel* rows = m_scheduler->model();
    QTRY_VERIFY(rows->State(key) == JobState::Downloading && rows->Record(key).percent >= 10);
    m_scheduler->Stop(key);
    m_origin.etag = "\"v2\"";
    const auto reset = qScopeGuard([this] { m_origin.etag = "\"v1\""; });
    m_scheduler->Start(key);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), JobStates::Finished, 15000);
    QCOMPARE(fileBytes(m_dir.filePath(u"changed.mp4"_s)), MiniOrigin::pattern(0, size));
    QVERIFY2(rows->ToolTip(key).contains(u"changed on the server: started over"_s), qPrintable(rows->ToolTip(key)));
}

void tst_DownloadJob::expiredLinkAfterARestart()
{
    // The site's cookie opened the link; after a restart it is gone (it was
    // never written), and the refusal says what to do.
    m_origin.protectedReferer = "http://page.example/watch";
    m_origin.protectedCookie = "s=EXPIRES-WITH-THE-SESSION";
    const auto reset = qScopeGuard([this] { m_origin.protectedReferer = m_origin.protectedCookie = {}; });
    JobScheduler::DownloadRequest request;
    request.url = url(u"/protected/400000/slow"_s);
    request.folder = m_dir.path() + u'/';
    request.fileName = u"guarded.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    request.fields = {{"Referer", "http://page.example/watch"}, {"Cookie", "s=EXPIRES-WITH-THE-SESSION"}};
    const QString key = m_scheduler->AddDownload(request, true);
    JobListModel* rows = m_scheduler->model();
    QTRY_VERIFY(rows->State(key) == JobState::Downloading && rows->Record(key).percent >= 10);
    m_scheduler->Stop(key);
    const QString listPath = m_dir.filePath(u"joblist.json"_s);
    JobListStore(m_scheduler.get(), listPath).SaveNow();
    QVERIFY(!fileBytes(listPath).contains("EXPIRES-WITH-THE-SESSION"));

    // The program starts again: a new scheduler, the list from the file.
    init();
    JobListStore store(m_scheduler.get(), listPath);
    QVERIFY(store.Load(true));
    QCOMPARE(m_scheduler->model()->Count(), 1);
    m_scheduler->Start(key);
    QTRY_COMPARE(stateOf(key), JobStates::Failed);
    QCOMPARE(m_scheduler->model()->ToolTip(key), u"The link has expired: play the video in your browser again."_s);
    QVERIFY(QFileInfo::exists(m_dir.filePath(u"guarded.mp4.part"_s))); // kept for a renewed link
}

void tst_DownloadJob::conversionByCodecs_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("result"); // the file the row names at the end
    QTest::addColumn<QString>("videoCodec");
    QTest::newRow("an H.264 + AAC .mp4 asked for as H.264 + AAC: nothing to convert")
        << u"MP4 - H.264 + AAC (*.mp4)"_s << u"clip.mp4"_s << u"h264"_s;
    QTest::newRow("an .mp4 asked for as H.265 is converted, though the format names mp4")
        << u"MP4 - H.265 + AAC (*.mp4)"_s << u"clip(1).mp4"_s << u"hevc"_s;
    QTest::newRow("Keep streams in MP4 on an .mp4: nothing to convert")
        << u"MP4 - Keep streams (*.mp4)"_s << u"clip.mp4"_s << u"h264"_s;
    QTest::newRow("Keep streams in MKV: a new container") << u"MKV - Keep streams (*.mkv)"_s << u"clip(1).mkv"_s
                                                          << u"h264"_s;
}

void tst_DownloadJob::conversionByCodecs()
{
    QFETCH(QString, format);
    QFETCH(QString, result);
    QFETCH(QString, videoCodec);
    QTemporaryDir media, out;
    QVERIFY(RunTool(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                  u"testsrc=size=160x120:rate=25:duration=1"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                  u"sine=frequency=440:duration=1"_s, u"-c:v"_s, u"libx264"_s, u"-c:a"_s, u"aac"_s,
                                  media.filePath(u"clip.mp4"_s)}));
    const QByteArray source = fileBytes(media.filePath(u"clip.mp4"_s));
    FolderOrigin origin(media.path());
    QVERIFY(origin.isListening());
    m_scheduler->setAppFolder(qEnvironmentVariable("TARVOLO_APP_DIR") + u'/');

    JobScheduler::DownloadRequest request;
    request.url = origin.url(u"/clip.mp4"_s);
    request.folder = out.path() + u'/';
    request.fileName = u"clip.mp4"_s;
    request.format = format;
    request.sizeText = u"0.01MB"_s;
    m_scheduler->setTimings({0, 0, 0});
    const QString key = m_scheduler->AddDownload(request, true);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), JobStates::Finished, 60000);
    QCOMPARE(m_scheduler->model()->Cell(key, JobListModel::Name), result);
    // The download itself is always kept whole; a conversion adds its file,
    // and nothing else is left in the folder.
    QCOMPARE(fileBytes(out.filePath(u"clip.mp4"_s)), source);
    QStringList expected{u"clip.mp4"_s};
    if (result != u"clip.mp4"_s)
        expected << result;
    expected.sort();
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), expected);
    QCOMPARE(ProbeMedia(out.filePath(result)).codecs.value(0), videoCodec);
}

void tst_DownloadJob::faults_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("inactivityMs");
    const QString avi = u"AVI - DivX Video Standard (*.avi)"_s;
    QTest::newRow("server closes mid-body") << u"/short/300000"_s << QString() << u"of 300000 bytes"_s << 0;
    QTest::newRow("404") << u"/status/404"_s << QString() << u"HTTP 404"_s << 0;
    QTest::newRow("403") << u"/status/403"_s << QString() << u"HTTP 403"_s << 0;
    QTest::newRow("500") << u"/status/500"_s << QString() << u"HTTP 500"_s << 0;
    QTest::newRow("redirect loop") << u"/hop/15"_s << QString() << u"too many redirects"_s << 0;
    QTest::newRow("name that does not resolve") << u"http://tarvolo-test.invalid/a.flv"_s << QString()
                                                << u"host not found"_s << 0;
    QTest::newRow("stall past the job's inactivity time") << u"/stall/300000"_s << QString()
                                                        << u"timed out: no data for 0.5 s"_s << 500;
    QTest::newRow("TLS certificate invalid") << u"https://127.0.0.1:%1/a.flv"_s << QString()
                                             << u"TLS error"_s << 0;
    QTest::newRow("converter fails on a file that is no media")
        << u"/len/5000"_s << avi << u"the converter failed"_s << 0;
    QTest::newRow("converter missing") << u"/len/6000"_s << avi << u"Unable to locate avformat.dll"_s << 0;
}

void tst_DownloadJob::faults()
{
    // Each failure ends its job in "Failed!" with the reason, frees the place
    // and lets the waiting job run; nothing is shown as finished, and no
    // half-written file is left to look like a result.
    QFETCH(QString, address);
    QFETCH(QString, format);
    QFETCH(QString, reason);
    QFETCH(int, inactivityMs);
    QTemporaryDir noConverter, out;
    m_scheduler->setAllowedProcess(0);
    m_scheduler->setAppFolder(reason.contains(u"Unable to locate"_s) ? noConverter.path() + u'/'
                                                                       : qEnvironmentVariable("TARVOLO_APP_DIR") + u'/');
    const auto queue = [&](const QString& at, const QString& chosen, const QString& name, int inactivity) {
        JobScheduler::DownloadRequest request;
        request.url = at.startsWith(u"http"_s) ? at : url(at);
        request.folder = out.path() + u'/';
        request.fileName = name;
        request.format = chosen.isEmpty() ? u"Original Format(No Conversion)(*.flv)"_s : chosen;
        request.sizeText = u"1.00MB"_s;
        m_scheduler->setTimings({inactivity, 0, 10});
        return m_scheduler->AddDownload(request, true);
    };
    const QString failing = queue(address.contains(u"%1"_s) ? address.arg(m_tls.serverPort()) : address, format,
                                  u"failing.flv"_s, inactivityMs);
    const QString next = queue(u"/len/2000"_s, {}, u"next.flv"_s, 0);
    QCOMPARE(stateOf(next), JobStates::Pending);
    JobListModel* rows = m_scheduler->model();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(failing), JobStates::Failed, 45000);
    QVERIFY2(rows->ToolTip(failing).contains(reason), qPrintable(rows->ToolTip(failing)));
    QTRY_COMPARE(stateOf(next), JobStates::Finished);
    QCOMPARE(m_scheduler->ProcessCount(), 0);
    QVERIFY(m_scheduler->WorkingForms().isEmpty());
    QCOMPARE(fileBytes(out.filePath(u"next.flv"_s)), MiniOrigin::pattern(0, 2000));
    if (format.isEmpty()) {
        QVERIFY(!QFile::exists(out.filePath(u"failing.flv"_s))); // only a complete body takes the name
    } else {
        // The download is kept whole, the row names it, and no output is left.
        QCOMPARE(rows->Cell(failing, JobListModel::Name), u"failing.flv"_s);
        QCOMPARE(fileBytes(out.filePath(u"failing.flv"_s)), MiniOrigin::pattern(0, address.section(u'/', 2).toLongLong()));
        QVERIFY(QDir(out.path()).entryList({u"*.avi"_s}).isEmpty());
    }
}

void tst_DownloadJob::manyJobs()
{
    // A thousand downloads, twenty at a time: every one ends finished, with
    // its own bytes, and every place is given back.
    m_scheduler->setAllowedProcess(19);
    QElapsedTimer timer;
    timer.start();
    QStringList keys;
    QList<qint64> sizes;
    for (int i = 0; i < 1000; ++i) {
        const qint64 size = (1 + i % 5) * 262144 + i;
        sizes << size;
        keys << add(u"/len/%1/job%2.flv"_s.arg(size).arg(i), u"job%1.flv"_s.arg(i));
    }
    QCOMPARE(m_scheduler->ProcessCount(), 20);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(keys.cbegin(), keys.cend(),
                                         [this](const QString& k) { return stateOf(k) == JobStates::Finished; }),
                             300000);
    qInfo("1000 jobs of 0.25-1.25 MiB with 20 at a time: %lld ms", static_cast<long long>(timer.elapsed()));
    QCOMPARE(m_scheduler->ProcessCount(), 0);
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(fileBytes(m_dir.filePath(u"job%1.flv"_s.arg(i))), MiniOrigin::pattern(0, sizes.at(i)));
}

// What the details pane shows of a download in parts comes from the job's
// own reports: eight connections each fetching a part of the file, the
// speed once a second, and the tries again with their reasons.
void tst_DownloadJob::detailsOfADownloadInParts()
{
    m_scheduler->setConnections([] { return 8; });
    m_origin.slowRanges = true;
    const auto slow = qScopeGuard([this] { m_origin.slowRanges = false; });
    const qint64 size = 8 * 1024 * 1024;
    const QString key = add(u"/range/%1"_s.arg(size), u"parts.bin"_s);
    DetailsBook* book = m_scheduler->details();
    QTRY_COMPARE_WITH_TIMEOUT(book->Of(key).map.fetching(), 8, 20000);
    JobDetails details = book->Of(key);
    QCOMPARE(details.map.kind(), TransferMap::Kind::Parts);
    QCOMPARE(details.map.total(), size);
    QSet<int> connections;
    for (const TransferMap::Span& span : details.map.spans())
        if (span.state == TransferMap::State::Fetching)
            connections.insert(span.connection);
    QCOMPARE(connections.size(), 8);
    QVERIFY2(details.map.text().endsWith(u", 8 being fetched."_s), qPrintable(details.map.text()));
    QCOMPARE(details.connections, 8);
    QVERIFY(details.running);
    // A sample a second while it runs.
    QTRY_VERIFY_WITH_TIMEOUT(!book->Of(key).speeds.isEmpty(), 5000);
    QVERIFY(book->Of(key).speeds.last() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_scheduler->model()->State(key), JobState::Finished, 60000);
    details = book->Of(key);
    QVERIFY(!details.running);
    QCOMPARE(details.connections, 0);
    QVERIFY(details.retries.isEmpty());

    // Tries again, each with its time and reason.
    m_origin.busyLeft = 2;
    const QString busy = add(u"/busy/1000"_s, u"busy.bin"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_scheduler->model()->State(busy), JobState::Finished, 30000);
    const QStringList retries = book->Of(busy).retries;
    QCOMPARE(retries.size(), 2);
    for (const QString& line : retries)
        QVERIFY2(QRegularExpression(u"^\\d\\d:\\d\\d:\\d\\d .*HTTP 503"_s).match(line).hasMatch(), qPrintable(line));
    // A row deleted takes its details with it.
    m_scheduler->Delete(busy);
    QVERIFY(book->Of(busy).retries.isEmpty());
}

QTEST_GUILESS_MAIN(tst_DownloadJob)
#include "tst_downloadjob.moc"
