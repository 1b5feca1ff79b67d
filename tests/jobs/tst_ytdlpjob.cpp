// Pages downloaded by yt-dlp (Debian's package) as jobs of the scheduler,
// from loopback origins with media made by ffmpeg: an HTML5 video and an
// HLS stream, Stop then Start going on from the parts, the page's cookie
// reaching the origin through a file that is gone afterwards, and errors
// worded on the row.

#include "TestSupport.h"
#include "FolderOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/YtdlpJob.h"
#include "streams/Ytdlp.h"
#include "streams/YtdlpFinder.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs page downloads through JobScheduler and YtdlpJob, with the installed yt-dlp, against two
// loopback servers. A FolderOrigin serves a www folder holding an ffmpeg-made clip, an HLS stream
// and generated pages, and a MiniOrigin is what the slow page's video points at. initTestCase
// builds both once, so every test shares the temporary folder, the out folder inside it and the
// servers, and tests clear the servers' recorded heads or ranges before relying on them. Each test
// makes its own scheduler, adds a page with add, waits with waitForEnd, then checks the row in the
// scheduler's model and the files in out.
class tst_YtdlpJob : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pagesAreSaved_data();
    void pagesAreSaved();
    void stopThenStartGoesOn();
    void errorsAreWordedOnTheRow_data();
    void errorsAreWordedOnTheRow();

private:
    // Addresses starting with http or "-" go to the scheduler unchanged, and any other name
    // becomes a URL on the folder origin. The format id asks yt-dlp for the best video plus the
    // best audio, else the best single file.
    QString add(JobScheduler& scheduler, const QString& page, const QString& name,
                const QList<QPair<QByteArray, QByteArray>>& fields = {});
    // Polls the model, handling events, until the row is Finished or Failed. A Cancelled row does
    // not count as ended, so this waits out the full ms and returns false.
    bool waitForEnd(JobScheduler& scheduler, const QString& key, int ms = 60000);

    QTemporaryDir m_dir;
    std::unique_ptr<FolderOrigin> m_origin;
    MiniOrigin m_mini;
};

void tst_YtdlpJob::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!Ytdlp::Program().isEmpty(), "yt-dlp is needed (the set-up scripts install it)");
    // Port 0 lets the system pick a free port, which the slow page reads back through serverPort.
    QVERIFY(m_mini.listen(QHostAddress::LocalHost, 0));
    const QString www = m_dir.filePath(u"www"_s);
    QVERIFY(QDir().mkpath(www));
    QVERIFY(MakeClip(www + u"/clip.mp4"_s));
    QVERIFY(MakeHlsStream(www, 4));
    m_origin = std::make_unique<FolderOrigin>(www);
    QVERIFY(m_origin->isListening());
    // page returns a generator that rebuilds the HTML on each request, with src placed in the
    // video element.
    const auto page = [](const QString& src) {
        return [src] { return u"<html><head><title>A clip</title></head><body><video src=\"%1\" controls></video>"
                              "</body></html>"_s.arg(src).toUtf8(); };
    };
    m_origin->generated.insert(u"video.html"_s, page(u"clip.mp4"_s));
    m_origin->generated.insert(u"stream.html"_s, page(u"master.m3u8"_s));
    // 1500000 is the length that the stop-and-start test later expects from MiniOrigin::pattern.
    m_origin->generated.insert(u"slow.html"_s,
                               page(u"http://127.0.0.1:%1/slowrange/1500000/v.mp4"_s.arg(m_mini.serverPort())));
    // A page with no video element, for the Unsupported URL error.
    m_origin->generated.insert(u"empty.html"_s, [] { return QByteArray("<html><body>No video.</body></html>"); });
    m_origin->contentTypes.insert(u"video.html"_s, "text/html");
    m_origin->contentTypes.insert(u"stream.html"_s, "text/html");
    m_origin->contentTypes.insert(u"slow.html"_s, "text/html");
    m_origin->contentTypes.insert(u"empty.html"_s, "text/html");
}

QString tst_YtdlpJob::add(JobScheduler& scheduler, const QString& page, const QString& name,
                          const QList<QPair<QByteArray, QByteArray>>& fields)
{
    JobScheduler::PageRequest request;
    request.url = page.startsWith(u"http"_s) || page.startsWith(u'-') ? page : m_origin->url(page);
    request.folder = m_dir.filePath(u"out/"_s);
    request.fileName = name;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    request.formatId = u"bv*+ba/b"_s;
    request.fields = fields;
    return scheduler.AddPage(request, true);
}

bool tst_YtdlpJob::waitForEnd(JobScheduler& scheduler, const QString& key, int ms)
{
    return QTest::qWaitFor([&] {
        const JobState state = scheduler.model()->State(key);
        return state == JobState::Finished || state == JobState::Failed;
    }, ms);
}

void tst_YtdlpJob::pagesAreSaved_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("an HTML5 video") << u"video.html"_s;
    QTest::newRow("an HLS stream") << u"stream.html"_s;
}

void tst_YtdlpJob::pagesAreSaved()
{
    QFETCH(QString, page);
    JobScheduler scheduler;
    // Clears the recorded heads so that the cookie check below sees only requests from this run.
    m_origin->heads.clear();
    const QString name = QString(page).replace(u".html"_s, u".mp4"_s);
    const QString key = add(scheduler, page, name, {{"Cookie", "sid=PAGE-7"}, {"Referer", "http://127.0.0.1/"}});
    QCOMPARE(scheduler.model()->Record(key).spec.kind, JobSpec::Kind::Page);
    QCOMPARE(scheduler.model()->Cell(key, JobListModel::ActionType), u"Page"_s);
    // The cookies file, while the run has it: the user's alone.
    QString cookies;
    // Polls until the running job reports its cookies file. The path is kept to check that the
    // file is removed once the job ends.
    QTRY_VERIFY(!(cookies = qobject_cast<YtdlpJob*>(scheduler.WorkingForms().value(key))->cookiesFile()).isEmpty());
    // While the file exists, it must have neither group nor other read permission.
    QCOMPARE(QFile::permissions(cookies) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVERIFY(waitForEnd(scheduler, key));
    QVERIFY2(scheduler.model()->State(key) == JobState::Finished, qPrintable(scheduler.model()->ToolTip(key)));
    const QString file = m_dir.filePath(u"out/"_s + name);
    // The HTML5 video must arrive byte for byte as the served clip. The HLS result is probed
    // instead, for a duration above 3 seconds and an h264 stream.
    if (page == u"video.html"_s) {
        QCOMPARE(fileBytes(file), fileBytes(m_origin->folder + u"/clip.mp4"_s));
    } else {
        const MediaInfo info = ProbeMedia(file);
        QVERIFY2(info.duration > 3, qPrintable(QString::number(info.duration)));
        QVERIFY(info.codecs.contains(u"h264"_s));
    }
    QCOMPARE(scheduler.model()->Cell(key, JobListModel::Status), JobStates::Finished);
    // The page's cookie reached the origin; its file is gone.
    QVERIFY(std::any_of(m_origin->heads.cbegin(), m_origin->heads.cend(),
                        [](const QByteArray& head) { return head.contains("sid=PAGE-7"); }));
    QVERIFY(!QFile::exists(cookies));
}

void tst_YtdlpJob::stopThenStartGoesOn()
{
    JobScheduler scheduler;
    // Clears the recorded ranges so that the resume check sees only this test's requests.
    m_mini.rangesAsked.clear();
    const QString key = add(scheduler, u"slow.html"_s, u"slow.mp4"_s);
    const QString part = m_dir.filePath(u"out/slow.mp4.part"_s);
    // Stopped once a good part has come.
    QTRY_VERIFY_WITH_TIMEOUT(scheduler.model()->Record(key).bytesDone > 300'000, 30000);
    scheduler.Stop(key);
    // The row reads Cancelled as soon as Stop returns, while the process may still be ending; the
    // next lines wait for that and for a non-empty .part file.
    QCOMPARE(scheduler.model()->State(key), JobState::Cancelled);
    QTRY_VERIFY(!scheduler.IsRunning(key));
    QTRY_VERIFY(QFileInfo(part).size() > 0);
    const qint64 kept = QFileInfo(part).size();
    scheduler.Start(key);
    QVERIFY(waitForEnd(scheduler, key));
    QVERIFY2(scheduler.model()->State(key) == JobState::Finished, qPrintable(scheduler.model()->ToolTip(key)));
    // The finished file must equal the whole pattern, which holds only if the resumed run joined
    // its bytes onto the kept part correctly.
    QCOMPARE(fileBytes(m_dir.filePath(u"out/slow.mp4"_s)), MiniOrigin::pattern(0, 1500000));
    // The second run asked for the rest only.
    QVERIFY(std::any_of(m_mini.rangesAsked.cbegin(), m_mini.rangesAsked.cend(),
                        [kept](const QPair<qint64, qint64>& range) { return range.first > 0 && range.first <= kept; }));
}

void tst_YtdlpJob::errorsAreWordedOnTheRow_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("error");
    // An empty tool column runs the installed yt-dlp as it is; only the page and the expected
    // tooltip vary.
    QTest::newRow("a page without video") << u"empty.html"_s << QString() << u"yt-dlp: Unsupported URL"_s;
    QTest::newRow("a page the server refuses") << u"gone.html"_s << QString() << u"yt-dlp: HTTP Error 404"_s;
    // add passes this address through unchanged, and the job must refuse it with its own wording.
    QTest::newRow("an address that reads as an option")
        << u"--exec=touch /tmp/x"_s << QString() << u"yt-dlp: a page address cannot start with \"-\""_s;
    QTest::newRow("no yt-dlp") << u"video.html"_s << u"missing"_s << Ytdlp::MissingText;
    QTest::newRow("an old yt-dlp says how to bring it up to date")
        << u"empty.html"_s << u"old"_s
        << u"yt-dlp: Unsupported URL. yt-dlp 2023.03.04 is more than three months old, and sites change faster: "
           "update it with \"pipx install yt-dlp\"."_s;
}

void tst_YtdlpJob::errorsAreWordedOnTheRow()
{
    QFETCH(QString, page);
    QFETCH(QString, tool);
    QFETCH(QString, error);
    // gone.html is marked missing, so the origin answers it with 404.
    m_origin->missing.insert(u"gone.html"_s);
    // The missing row points TARVOLO_YTDLP at a file that does not exist before the scheduler is
    // made, and the variable stays set until the job has ended.
    if (tool == u"missing"_s)
        qputenv("TARVOLO_YTDLP", QFile::encodeName(m_dir.filePath(u"no-such-tool"_s)));
    JobScheduler scheduler;
    if (tool == u"old"_s) {
        // The old row runs the installed program but tells the scheduler its version is
        // 2023.03.04. StaleText, measured against today's date, then adds the update advice to the
        // error.
        const YtdlpFinder::Copy old{Ytdlp::Program(), YtdlpFinder::Copy::Kind::System, u"2023.03.04"_s};
        scheduler.setYtdlp(old.program, old.version, YtdlpFinder::StaleText(old, QDate::currentDate()));
    }
    const QString key = add(scheduler, page, u"bad.mp4"_s);
    QVERIFY(waitForEnd(scheduler, key));
    qunsetenv("TARVOLO_YTDLP");
    QCOMPARE(scheduler.model()->State(key), JobState::Failed);
    QCOMPARE(scheduler.model()->Cell(key, JobListModel::Status), JobStates::Failed);
    QCOMPARE(scheduler.model()->ToolTip(key), error);
    // A failed job leaves no output file behind.
    QVERIFY(!QFile::exists(m_dir.filePath(u"out/bad.mp4"_s)));
}

QTEST_GUILESS_MAIN(tst_YtdlpJob)
#include "tst_ytdlpjob.moc"
