// The download engine against a loopback origin with canned answers.

#include "TestSupport.h"
#include "MiniOrigin.h"
#include "transfer/ConnectionBudget.h"
#include "transfer/DownloaderIII.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Every signal of one engine, in order.
struct Events
{
    // The spies connect when Events is built, so each test builds it before BeginDownload; some
    // signals come during that call, and targetCannotBeOpened counts its error with no wait.
    explicit Events(DownloaderIII* d)
        : progress(d, &DownloaderIII::DownloadProgress),
          complete(d, &DownloaderIII::DownloadComplete),
          cancelled(d, &DownloaderIII::DownloadCancelled), error(d, &DownloaderIII::DownloadError)
    {
    }
    // Complete, cancelled and error are the three ways a transfer ends; each test expects exactly
    // one in total, so a second, late ending shows up as 2.
    int endings() const { return complete.count() + cancelled.count() + error.count(); }
    // Gives the first argument of the latest error signal as text, or an empty string when none
    // came; the tests use it as the failure message.
    QString lastError() const { return error.isEmpty() ? QString() : error.last().at(0).toString(); }

    // Each test reads the first argument of a progress signal as a byte count.
    QSignalSpy progress;
    QSignalSpy complete;
    QSignalSpy cancelled;
    QSignalSpy error;
};

} // namespace

// Every case shares one MiniOrigin and one temporary folder, so a case that changes the origin's
// settings puts them back with a scope guard before the next case runs.
class tst_DownloaderIII : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void transferCompletes_data();
    void transferCompletes();
    void transferFails_data();
    void transferFails();
    void targetCannotBeOpened_data();
    void targetCannotBeOpened();
    void diskFull();
    void existingFileIsReplaced();
    void cancelMidBody();
    void cancelAfterCompletion();
    void progressAtAHumanRate();
    void probeLearnsSizeFromHead();
    void probeWithoutSize();
    void probeGivenNewUrlStopsOldRead();
    void probeOfMissingPage();
    void speed_data();
    void speed();
    void resume_data();
    void resume();
    void secretsStayWithTheirHost();
    void parts_data();
    void parts();
    void partsContinueAfterAStop();
    void connectionsInTotal();

private:
    // A later event than any an ended transfer may still bring: a whole
    // request to the origin and back, through the event loop.
    bool roundTrip()
    {
        // Running a whole request of its own through the event loop gives any signal the tested
        // engine might still send time to arrive; callers then check that their counts did not
        // change.
        QNetworkAccessManager network;
        // With no proxy the request goes straight to the loopback origin.
        network.setProxy(QNetworkProxy::NoProxy);
        // The reply is declared after the manager, so unique_ptr deletes it first when roundTrip
        // returns.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url(u"/len/1"_s)))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // False if nothing finishes within 10 s or the request ends in any network error.
        return finished.wait(10000) && reply->error() == QNetworkReply::NoError;
    }
    QString url(const QString& path) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path);
    }

    // Its record of request heads grows across all cases, so tests compare against a count taken
    // earlier or look at the last entry.
    MiniOrigin m_origin;
    // A single folder for all cases; cases that could be hurt by an earlier file or .part use
    // their own names.
    QTemporaryDir m_dir;
};

void tst_DownloaderIII::initTestCase()
{
    // Port 0 lets the system choose a free port; url() reads it back through serverPort.
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_dir.isValid());
}

// Each row pairs a path with the body size it must yield, covering a stated length, chunked
// framing, a body ended by closing, a redirect chain and an empty body.
void tst_DownloaderIII::transferCompletes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("Content-Length") << u"/len/3000000"_s << qint64(3000000);
    QTest::newRow("chunked, no length") << u"/chunked/250000"_s << qint64(250000);
    QTest::newRow("close-delimited") << u"/close/100000"_s << qint64(100000);
    QTest::newRow("a chain of 5 redirects") << u"/hop/5"_s << qint64(1000);
    QTest::newRow("empty body") << u"/empty"_s << qint64(0);
}

void tst_DownloaderIII::transferCompletes()
{
    QFETCH(QString, path);
    QFETCH(qint64, bytes);
    DownloaderIII engine;
    Events events(&engine);
    const QString target = m_dir.filePath(u"complete.bin"_s);
    engine.BeginDownload(url(path), target);
    QCOMPARE(engine.Filename(), target);
    QCOMPARE(engine.URL(), url(path));
    // Waits up to 10 s until exactly one ending has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(events.endings(), 1, 10000);
    QVERIFY2(events.error.isEmpty(), qPrintable(events.lastError()));
    QCOMPARE(events.complete.count(), 1);
    // The first argument of the complete signal is the total byte count.
    QCOMPARE(events.complete.at(0).at(0).toLongLong(), bytes);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, bytes));
    // An empty body is not checked here because its progress spy may hold no entries, and last()
    // on an empty list is not valid.
    if (bytes > 0)
        QCOMPARE(events.progress.last().at(0).toLongLong(), bytes); // the final report
    // The request asked for a fresh copy, as a browser would.
    const QByteArray head = m_origin.heads.constLast().toLower();
    QVERIFY(head.contains("user-agent: mozilla/5.0"));
    QVERIFY(head.contains("cache-control: no-cache"));
}

void tst_DownloaderIII::transferFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");
    // Each row pairs an address with text the error must contain; the empty text in the TLS row
    // matches any message, so only the failure itself is checked.
    QTest::newRow("404") << url(u"/status/404"_s) << u"HTTP 404 Status 404"_s;
    QTest::newRow("500") << url(u"/status/500"_s) << u"HTTP 500 Status 500"_s;
    QTest::newRow("body cut short") << url(u"/short/200000"_s) << u"of 200000 bytes"_s;
    QTest::newRow("stall") << url(u"/stall/200000"_s) << u"timed out"_s;
    // The address points at a port with no listener, so the connection is refused.
    QTest::newRow("connection refused")
        << u"http://127.0.0.1:%1/x"_s.arg(freePort()) << u"connection refused"_s;
    // Twelve hops go past the limit; tst_HttpRules shows that redirect ten is followed and
    // redirect eleven is refused.
    QTest::newRow("too many redirects") << url(u"/hop/12"_s) << u"too many redirects"_s;
    QTest::newRow("not http") << u"ftp://127.0.0.1/x"_s << u"not an http or https URL"_s;
    QTest::newRow("TLS to a server that speaks none")
        << url(u"/len/10"_s).replace(u"http:"_s, u"https:"_s) << u""_s;
}

void tst_DownloaderIII::transferFails()
{
    QFETCH(QString, address);
    QFETCH(QString, error);
    DownloaderIII engine;
    // A 500 ms inactivity limit makes the stall row fail long before the 10 s wait runs out.
    engine.setInactivityTimeout(500);
    Events events(&engine);
    const QString target = m_dir.filePath(u"failed.bin"_s);
    engine.BeginDownload(address, target);
    QTRY_COMPARE_WITH_TIMEOUT(events.endings(), 1, 10000);
    QCOMPARE(events.complete.count(), 0);
    QCOMPARE(events.error.count(), 1);
    QVERIFY2(events.lastError().contains(error), qPrintable(events.lastError()));
    // A failed transfer never takes the target's name, and nothing follows the error.
    QVERIFY(!QFile::exists(target));
    // After a round trip the count is still one, so no second signal follows the error.
    QVERIFY(roundTrip());
    QCOMPARE(events.endings(), 1);
    QVERIFY(!engine.isRunning());
}

void tst_DownloaderIII::targetCannotBeOpened_data()
{
    QTest::addColumn<QString>("target");
    // One row has a missing parent folder and one names an existing folder; neither can be opened
    // as a file.
    QTest::newRow("folder missing") << m_dir.filePath(u"no/such/folder/clip.flv"_s);
    QTest::newRow("target is a folder") << m_dir.path();
}

void tst_DownloaderIII::targetCannotBeOpened()
{
    QFETCH(QString, target);
    DownloaderIII engine;
    Events events(&engine);
    // The head count is taken first so the test can show that the failed start sent no request.
    const int heads = int(m_origin.heads.size());
    engine.BeginDownload(url(u"/len/10"_s), target);
    // No wait is needed: the error comes out during BeginDownload itself.
    QCOMPARE(events.error.count(), 1);
    QVERIFY2(events.lastError().startsWith(u"cannot open "_s + target), qPrintable(events.lastError()));
    QVERIFY(roundTrip());
    QCOMPARE(events.endings(), 1);
    // Nothing was fetched: the one head since is the round trip's.
    QCOMPARE(int(m_origin.heads.size()), heads + 1);
    QVERIFY(m_origin.heads.constLast().startsWith("GET /len/1 "));
}

void tst_DownloaderIII::diskFull()
{
    // /dev/full exists only on some systems; the test skips where it is absent.
    if (!QFile::exists(u"/dev/full"_s))
        QSKIP("no /dev/full");
    DownloaderIII engine;
    Events events(&engine);
    // The .part is where the bytes go: make it lead to a device that is always full.
    const QString target = m_dir.filePath(u"full.bin"_s);
    // A symbolic link at the .part name sends the engine's writes to a device on which every write
    // fails for lack of space.
    QVERIFY(QFile::link(u"/dev/full"_s, target + u".part"_s));
    engine.BeginDownload(url(u"/len/500000"_s), target);
    QTRY_COMPARE(events.endings(), 1);
    QVERIFY(!QFile::exists(target));
    QCOMPARE(events.complete.count(), 0);
    QVERIFY2(events.lastError().startsWith(u"disk full"_s), qPrintable(events.lastError()));
}

void tst_DownloaderIII::existingFileIsReplaced()
{
    const QString target = m_dir.filePath(u"existing.bin"_s);
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old file of 50000 bytes is longer than the 1000 that are downloaded, so the exact
    // comparison below fails if any old tail remains.
    old.write(QByteArray(50000, 'o'));
    old.close();
    DownloaderIII engine;
    Events events(&engine);
    engine.BeginDownload(url(u"/len/1000"_s), target);
    QTRY_COMPARE(events.complete.count(), 1);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, 1000));
}

void tst_DownloaderIII::cancelMidBody()
{
    DownloaderIII engine;
    Events events(&engine);
    const QString target = m_dir.filePath(u"cancelled.bin"_s);
    engine.BeginDownload(url(u"/slow/10000000"_s), target);
    // Waiting until more than 20000 bytes have arrived makes the cancel land in the middle of the
    // body.
    QTRY_VERIFY(engine.CurBytes() > 20000);
    // CancelAllDownload(true) returns true on a running transfer, and the cancelled signal has
    // already come when it returns.
    QVERIFY(engine.CancelAllDownload(true));
    QVERIFY(engine.Aborted);
    QVERIFY(engine.Cancelled());
    QCOMPARE(events.cancelled.count(), 1);
    // The cancelled signal carries the same byte count as CurBytes.
    QCOMPARE(events.cancelled.at(0).at(0).toLongLong(), engine.CurBytes());
    // The target name stays free; what arrived is kept in the .part.
    QVERIFY(!QFile::exists(target));
    // The .part holds exactly the first CurBytes bytes of the origin's pattern: nothing more was
    // written than was counted.
    QCOMPARE(fileBytes(DownloaderIII::PartFileOf(target)), MiniOrigin::pattern(0, engine.CurBytes()));
    // Progress is counted before the round trip to show that no report follows the cancel.
    const int progress = int(events.progress.count());
    QVERIFY(roundTrip());
    QCOMPARE(events.endings(), 1);
    QCOMPARE(int(events.progress.count()), progress);
}

void tst_DownloaderIII::cancelAfterCompletion()
{
    DownloaderIII engine;
    Events events(&engine);
    engine.BeginDownload(url(u"/len/100"_s), m_dir.filePath(u"done.bin"_s));
    QTRY_COMPARE(events.complete.count(), 1);
    // Cancelling a transfer that has already completed returns false and sends no cancelled
    // signal.
    QVERIFY(!engine.CancelAllDownload());
    QCOMPARE(events.cancelled.count(), 0);
    QCOMPARE(events.error.count(), 1);
    QCOMPARE(fileBytes(m_dir.filePath(u"done.bin"_s)), MiniOrigin::pattern(0, 100));
}

void tst_DownloaderIII::progressAtAHumanRate()
{
    DownloaderIII engine;
    Events events(&engine);
    QElapsedTimer timer;
    timer.start();
    engine.BeginDownload(url(u"/slow/400000"_s), m_dir.filePath(u"rate.bin"_s));
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, 20000);
    // The body came in about a hundred pieces; progress is reported about ten
    // times a second and once at the end.
    const qint64 bound = timer.elapsed() / DownloaderIII::ProgressIntervalMs + 2;
    // The bound allows one report per ProgressIntervalMs that passed, plus two for the first and
    // the final report.
    QVERIFY2(events.progress.count() <= bound,
             qPrintable(u"%1 reports in %2 ms"_s.arg(events.progress.count()).arg(timer.elapsed())));
    // There must be at least two reports, one while the body arrives and one at the end.
    QVERIFY(events.progress.count() >= 2);
    QVERIFY(engine.Speed > 0);
}

void tst_DownloaderIII::probeLearnsSizeFromHead()
{
    // Earlier cases' connections have closed: the close counted below is this one's.
    QTRY_COMPARE(m_origin.openConnections(), 0);
    DownloaderIII probe;
    Events events(&probe);
    // closedMidBody counts connections the client closed before their body was finished.
    const int closedBefore = m_origin.closedMidBody;
    // bSizeProbe and a temporary file name, starting with "temp" and holding no colon, are already
    // set when GetURLFileSize returns.
    probe.GetURLFileSize(url(u"/len/100000000"_s));
    QVERIFY(probe.bSizeProbe);
    QVERIFY(probe.Filename().startsWith(u"temp"_s));
    QVERIFY(!probe.Filename().contains(u':'));
    // One progress report carries the size from the stated length; the body of 100000000 bytes is
    // never read.
    QTRY_COMPARE(events.progress.count(), 1);
    QCOMPARE(probe.FileSize(), qint64(100000000));
    // The read stopped before the body: the server saw the connection close.
    QTRY_COMPARE(m_origin.closedMidBody, closedBefore + 1);
    QVERIFY(roundTrip());
    QCOMPARE(events.progress.count(), 1);
    // A probe sends no complete, cancelled or error signal.
    QCOMPARE(events.endings(), 0);
}

void tst_DownloaderIII::probeWithoutSize()
{
    DownloaderIII probe;
    Events events(&probe);
    // The path becomes /chunked/300000: with no stated length the probe reports size 0 and stops
    // on its own.
    probe.GetURLFileSize(url(u"/slow/300000"_s).replace(u"/slow/"_s, u"/chunked/"_s));
    QTRY_VERIFY(!probe.isRunning());
    QVERIFY(events.progress.count() >= 1);
    QCOMPARE(probe.FileSize(), qint64(0));
    QCOMPARE(events.endings(), 0); // no self-cancel, and no event at the end
}

void tst_DownloaderIII::probeGivenNewUrlStopsOldRead()
{
    DownloaderIII probe;
    Events events(&probe);
    // The first probe reads a chunked body; the second call replaces it, so only the 777-byte size
    // is reported, and the round trip shows that no late report comes from the first read.
    probe.GetURLFileSize(url(u"/stall/5000"_s).replace(u"/stall/"_s, u"/chunked/"_s));
    probe.GetURLFileSize(url(u"/len/777"_s));
    QTRY_COMPARE(events.progress.count(), 1);
    QCOMPARE(probe.FileSize(), qint64(777));
    QCOMPARE(probe.URL(), url(u"/len/777"_s));
    QVERIFY(roundTrip());
    QCOMPARE(events.progress.count(), 1);
}

void tst_DownloaderIII::probeOfMissingPage()
{
    DownloaderIII probe;
    Events events(&probe);
    // A 404 answer ends the probe with an error signal.
    probe.GetURLFileSize(url(u"/status/404"_s));
    QTRY_COMPARE(events.error.count(), 1);
    QCOMPARE(events.progress.count(), 0); // the error page's size is no file size
    QCOMPARE(probe.FileSize(), qint64(0));
}

// Each row gives bytes, milliseconds and the expected result, in bytes per millisecond: 0 when no
// time has passed, halves rounded to even, and values capped at the int maximum.
void tst_DownloaderIII::speed_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<int>("speed");
    QTest::newRow("no time yet") << qint64(5000) << qint64(0) << 0;
    // 9000 bytes in 3 ms is 3000.
    QTest::newRow("exact") << qint64(9000) << qint64(3) << 3000;
    // 5 bytes in 2 ms is 2.5, rounded to the even 2; the next row's 7 bytes in 2 ms is 3.5,
    // rounded to 4.
    QTest::newRow("half rounds down to even") << qint64(5) << qint64(2) << 2;
    QTest::newRow("half rounds up to even") << qint64(7) << qint64(2) << 4;
    QTest::newRow("huge") << qint64(1) << qint64(1) << 1;
    // 2^50 bytes in 1 ms does not fit an int and is capped at 2147483647.
    QTest::newRow("beyond 32 bits") << (qint64(1) << 50) << qint64(1) << 2147483647;
}

void tst_DownloaderIII::speed()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, ms);
    QFETCH(int, speed);
    QCOMPARE(DownloaderIII::ComputeSpeed(bytes, ms), speed);
}

void tst_DownloaderIII::resume_data()
{
    // Each row gives the change made at the origin between stop and restart, whether the .part is
    // continued, and text the restart note must contain.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("continues");
    QTest::addColumn<QString>("note");
    QTest::newRow("the server has the same file: a 206 appends") << QString() << true << QString();
    QTest::newRow("the ETag changed: the whole file again") << u"etag"_s << false << u"changed"_s;
    QTest::newRow("the server answers the range with 200") << u"ignore"_s << false << u"whole file again"_s;
    QTest::newRow("the server answers the range with 416") << u"refuse"_s << false << u"416"_s;
}

void tst_DownloaderIII::resume()
{
    // A stopped transfer continues its .part; whatever the server does with
    // the range, the file ends byte-exact.
    QFETCH(QString, change);
    QFETCH(bool, continues);
    QFETCH(QString, note);
    const qint64 size = 600000;
    const QString target = m_dir.filePath(u"resumed-%1.bin"_s.arg(change));
    DownloaderIII engine;
    Events events(&engine);
    // The /slowrange/ path sends slowly enough that the cancel below lands partway through the
    // file.
    engine.BeginDownload(url(u"/slowrange/%1"_s.arg(size)), target);
    QTRY_VERIFY(engine.CurBytes() > 100000);
    QVERIFY(engine.CancelAllDownload(true));
    // kept is the length of the .part on disk after the stop.
    const qint64 kept = QFileInfo(DownloaderIII::PartFileOf(target)).size();
    QVERIFY(kept > 0 && kept < size);
    // The validator is the ETag of the first answer; "\"v1\"" is the value the scope guard
    // restores as the origin's default.
    QCOMPARE(engine.Validator(), QByteArray("\"v1\""));

    if (change == u"etag"_s)
        m_origin.etag = "\"v2\"";
    m_origin.ignoreRanges = change == u"ignore"_s;
    m_origin.refuseRanges = change == u"refuse"_s;
    // The guard restores the shared origin state even when a failed comparison returns early.
    const auto restore = qScopeGuard([this] {
        m_origin.etag = "\"v1\"";
        m_origin.ignoreRanges = m_origin.refuseRanges = false;
    });
    // The next head recorded after this index belongs to the restarted transfer.
    const qsizetype heads = m_origin.heads.size();
    // The saved validator is sent back as If-Range with the restart's request.
    engine.setResume("\"v1\"");
    engine.BeginDownload(url(u"/range/%1"_s.arg(size)), target);
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, 10000);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
    // The first request asked for the rest of the file, for the version it has.
    const QByteArray asked = m_origin.heads.at(heads);
    // With kept at 150000, for example, the head must contain "Range: bytes=150000-".
    QVERIFY2(asked.contains("Range: bytes=" + QByteArray::number(kept) + "-\r\n"), asked.constData());
    QVERIFY(asked.contains("If-Range: \"v1\"\r\n"));
    // ResumedFrom is the kept length when the server appended with 206, and 0 when the whole file
    // was fetched again.
    QCOMPARE(engine.ResumedFrom(), continues ? kept : 0);
    QVERIFY2(engine.RestartNote().contains(note), qPrintable(engine.RestartNote()));
    // The restart note is empty exactly when the .part was continued.
    QCOMPARE(engine.RestartNote().isEmpty(), continues);
}

void tst_DownloaderIII::secretsStayWithTheirHost()
{
    // The browser's cookie and login go to the host they came with, and are
    // dropped when a redirect leads to another host.
    MiniOrigin other;
    // A second origin on its own port is the other host for the redirect.
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    DownloaderIII engine;
    Events events(&engine);
    // These stand for the browser's headers: two secret fields and two plain ones.
    engine.setRequestHeaders({{"Referer", "http://page.example/"}, {"Cookie", "s=SECRET"},
                              {"Authorization", "Bearer SECRET"}, {"User-Agent", "TestBrowser/1"}});
    // 127.0.0.1 and localhost are two hosts to the engine.
    const QString away = u"http://localhost:%1/len/100"_s.arg(other.serverPort());
    // The percent-encoded target address goes in the query of /hopto, and the main origin
    // redirects there.
    engine.BeginDownload(url(u"/hopto?"_s) + QString::fromLatin1(QUrl::toPercentEncoding(away)),
                         m_dir.filePath(u"away.bin"_s));
    QTRY_COMPARE(events.endings(), 1);
    QCOMPARE(events.complete.count(), 1);
    // The request to the first host carries both secrets.
    const QByteArray first = m_origin.heads.last();
    QVERIFY(first.contains("Cookie: s=SECRET") && first.contains("Authorization: Bearer SECRET"));
    // The other host received exactly one request, and it held no secret, while Referer and
    // User-Agent were kept.
    QCOMPARE(other.heads.size(), 1);
    const QByteArray second = other.heads.first();
    QVERIFY2(!second.contains("SECRET"), second.constData());
    QVERIFY(second.contains("Referer: http://page.example/") && second.contains("User-Agent: TestBrowser/1"));
}

void tst_DownloaderIII::parts_data()
{
    // Each row gives the number of connections, the file size and a key that picks the server's
    // behaviour.
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("server");
    QTest::newRow("1 connection") << 1 << qint64(1000001) << QString();
    QTest::newRow("2 connections, an odd size") << 2 << qint64(1500001) << QString();
    QTest::newRow("8 connections") << 8 << qint64(3000000) << QString();
    QTest::newRow("16 connections") << 16 << qint64(5000003) << QString();
    QTest::newRow("a fast connection is not split") << 8 << qint64(50000000) << u"fast"_s;
    QTest::newRow("a capped connection that bursts first is split") << 8 << qint64(12000000) << u"burst"_s;
    QTest::newRow("a 1-byte file") << 8 << qint64(1) << QString();
    QTest::newRow("a 0-byte file") << 8 << qint64(0) << QString();
    QTest::newRow("one part's connection is cut halfway") << 8 << qint64(2000000) << u"cut"_s;
    QTest::newRow("a server that answers parts with the whole file") << 8 << qint64(1200000) << u"ignore"_s;
    QTest::newRow("a server that answers a third connection with 503") << 8 << qint64(1500000) << u"two"_s;
    QTest::newRow("the file changes between parts") << 8 << qint64(1200000) << u"change"_s;
}

void tst_DownloaderIII::parts()
{
    // However the server behaves, the parts make the file, byte-exact.
    QFETCH(int, connections);
    QFETCH(qint64, size);
    QFETCH(QString, server);
    // Each setting below is chosen from the row's key; the scope guard puts back the defaults
    // afterwards.
    m_origin.rangesAsked.clear();
    m_origin.cutsLeft = server == u"cut"_s ? 2 : 0;
    m_origin.ignoreRanges = server == u"ignore"_s;
    m_origin.concurrentLimit = server == u"two"_s ? 2 : 0;
    m_origin.changeAfter = server == u"change"_s ? 2 : -1;
    m_origin.rangeAnswers = 0;
    // A server that holds each connection back, as one that caps them does.
    m_origin.slowRanges = server != u"fast"_s;
    // For the burst row the server sends 4 MiB before it starts holding the connection back.
    m_origin.slowBurst = server == u"burst"_s ? 4 * 1024 * 1024 : 0;
    const auto restore = qScopeGuard([this] {
        m_origin.slowRanges = false;
        m_origin.slowBurst = 0;
        m_origin.cutsLeft = 0;
        m_origin.ignoreRanges = false;
        m_origin.concurrentLimit = 0;
        m_origin.changeAfter = -1;
        m_origin.etag = "\"v1\"";
    });
    // A static counter gives every row its own target name, so no row finds the .part of an
    // earlier one.
    static int n = 0;
    const QString target = m_dir.filePath(u"parts-%1.bin"_s.arg(++n));
    DownloaderIII engine;
    Events events(&engine);
    engine.setConnections(connections);
    // A cut row uses /flaky/, the 503 row uses /slowrange/, and every other row uses /range/.
    const QString route = server == u"cut"_s ? u"/flaky/%1"_s : server == u"two"_s ? u"/slowrange/%1"_s : u"/range/%1"_s;
    engine.BeginDownload(url(route.arg(size)), target);
    QTRY_COMPARE_WITH_TIMEOUT(events.endings(), 1, 20000);
    QVERIFY2(events.complete.count() == 1, qPrintable(events.lastError()));
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
    // After a completed transfer the .part is gone.
    QVERIFY(!QFile::exists(DownloaderIII::PartFileOf(target)));
    const int asked = int(m_origin.rangesAsked.size());
    // The first answer is a part too; the others, and halves taken over from
    // slower parts, are asked for with ranges.
    if (server.isEmpty() && (connections == 1 || size < 2 * DownloaderIII::MinPart))
        QCOMPARE(asked, 0);
    else if (server.isEmpty() || server == u"burst"_s)
        QVERIFY2(asked >= connections - 1, qPrintable(QString::number(asked)));
    if (server == u"ignore"_s || server == u"change"_s)
        QVERIFY2(engine.RestartNote().contains(server == u"ignore"_s ? u"does not send the file in parts"_s
                                                                    : u"changed on the server"_s),
                 qPrintable(engine.RestartNote()));
    if (server == u"two"_s)
        QCOMPARE(engine.ConnectionNote(), u"The server allowed 2 connections."_s);
    // A fast connection is not split, so it asks for no ranges.
    if (server == u"fast"_s)
        QCOMPARE(asked, 0);
}

void tst_DownloaderIII::partsContinueAfterAStop()
{
    // Several parts half done when the transfer stops; the next start asks
    // only for what is missing.
    const qint64 size = 2000000;
    const QString target = m_dir.filePath(u"parts-stopped.bin"_s);
    DownloaderIII engine;
    Events events(&engine);
    engine.setConnections(4);
    // Four connections on a slow path leave several parts half done when the cancel comes.
    engine.BeginDownload(url(u"/slowrange/%1"_s.arg(size)), target);
    QTRY_VERIFY(engine.CurBytes() > 600000);
    QVERIFY(engine.CancelAllDownload(true));
    // Done ranges are half-open [from, to) pairs, which is why their lengths are summed as to
    // minus from.
    const DownloaderIII::Ranges done = engine.DoneRanges();
    QVERIFY2(done.size() >= 2, "several parts were under way");
    qint64 doneBytes = 0;
    for (const auto& [from, to] : done)
        doneBytes += to - from;
    QVERIFY(doneBytes > 0 && doneBytes < size);

    m_origin.rangesAsked.clear();
    // The restart gets the old validator and the done ranges with the total size, so it can ask
    // only for the gaps.
    engine.setResume(engine.Validator());
    engine.setResumeParts(done, size);
    engine.BeginDownload(url(u"/range/%1"_s.arg(size)), target);
    QTRY_COMPARE_WITH_TIMEOUT(events.complete.count(), 1, 20000);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
    // Every byte asked for again was missing, and none was asked for twice.
    qint64 asked = 0;
    for (const auto& [from, to] : std::as_const(m_origin.rangesAsked)) {
        asked += to - from;
        for (const auto& [doneFrom, doneTo] : done)
            QVERIFY2(to <= doneFrom || from >= doneTo, qPrintable(u"%1-%2 was done"_s.arg(from).arg(to)));
    }
    // The total asked for again must not exceed the bytes that were missing.
    QVERIFY2(asked <= size - doneBytes, qPrintable(u"asked %1 of %2 missing"_s.arg(asked).arg(size - doneBytes)));
}

void tst_DownloaderIII::connectionsInTotal()
{
    // Two downloads of eight connections each, under a total of five: both
    // end byte-exact, and no more than five connections are ever open.
    Network network;
    ConnectionBudget* budget = network.budget();
    budget->setTotal(5);
    const qint64 size = 1500000;
    DownloaderIII a(nullptr, &network), b(nullptr, &network);
    Events endA(&a), endB(&b);
    a.setConnections(8);
    b.setConnections(8);
    int most = 0;
    QTimer sample;
    // The timer samples the budget every 5 ms and keeps the highest number of connections seen in
    // use.
    connect(&sample, &QTimer::timeout, this, [&most, budget] { most = qMax(most, budget->inUse()); });
    sample.start(5);
    a.BeginDownload(url(u"/slowrange/%1"_s.arg(size)), m_dir.filePath(u"total-a.bin"_s));
    b.BeginDownload(url(u"/slowrange/%1"_s.arg(size)), m_dir.filePath(u"total-b.bin"_s));
    QTRY_VERIFY_WITH_TIMEOUT(endA.complete.count() == 1 && endB.complete.count() == 1, 30000);
    // The peak must reach the total but never pass it; the lower bound of 4 allows for a 5 ms
    // sample missing the moment all five were open.
    QVERIFY2(most <= 5 && most >= 4, qPrintable(QString::number(most)));
    QCOMPARE(fileBytes(m_dir.filePath(u"total-a.bin"_s)), MiniOrigin::pattern(0, size));
    QCOMPARE(fileBytes(m_dir.filePath(u"total-b.bin"_s)), MiniOrigin::pattern(0, size));
    // Every connection is returned to the budget once both transfers have ended.
    QCOMPARE(budget->inUse(), 0);
}

// The test runs with a core application and event loop and no GUI.
QTEST_GUILESS_MAIN(tst_DownloaderIII)
#include "tst_downloader.moc"
