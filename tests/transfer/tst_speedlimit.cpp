// Speed limits against a loopback origin: the limit holds for one transfer,
// for several sharing it, and nested in a job's own; a change holds within
// a second; a limited transfer opens only the connections it can fill.

#include "TestSupport.h"
#include "MiniOrigin.h"
#include "transfer/DownloaderIII.h"
#include "transfer/Network.h"
#include "transfer/SpeedLimit.h"
#include "transfer/StreamFetch.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The transfer's own progress reports, timed as they come.
struct Reports
{
    explicit Reports(DownloaderIII* engine)
    {
        clock.start();
        QObject::connect(engine, &DownloaderIII::DownloadProgress, engine, [this, engine](qint64 bytes) {
            points.append({clock.elapsed(), bytes});
            most = qMax(most, engine->ConnectionsUsed());
        });
    }
    // Waits for the report that reaches `bytes`; the moment of that report,
    // or -1 when none came.
    qint64 reached(qint64 bytes) const
    {
        if (!QTest::qWaitFor([&] { return !points.isEmpty() && points.constLast().second >= bytes; }, 30000))
            return -1;
        for (const auto& [when, done] : points)
            if (done >= bytes)
                return when;
        return -1;
    }
    qint64 bytesNow() const { return points.isEmpty() ? 0 : points.constLast().second; }

    QElapsedTimer clock;
    QList<QPair<qint64, qint64>> points;
    int most = 0;
};

constexpr double MB = 1e6;

} // namespace

class tst_SpeedLimit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void limitHolds_data();
    void limitHolds();
    void aChangeHoldsWithinASecond();
    void connectionsTheLimitCanFill_data();
    void connectionsTheLimitCanFill();
    void streamPiecesKeepToTheLimit();

private:
    QString url(const QString& path) const { return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path); }

    MiniOrigin m_origin;
    Network m_network; // the limit of all downloads, as the program's
    QTemporaryDir m_dir;
    int m_files = 0;
};

void tst_SpeedLimit::initTestCase()
{
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_dir.isValid());
}

void tst_SpeedLimit::cleanup()
{
    m_network.speedLimit()->setRate(0);
    m_origin.slowRanges = false;
    m_origin.rangesAsked.clear();
}

void tst_SpeedLimit::limitHolds_data()
{
    QTest::addColumn<qint64>("global");
    QTest::addColumn<qint64>("own");
    QTest::addColumn<int>("transfers");
    QTest::addColumn<int>("connections");
    QTest::addColumn<double>("expected"); // bytes a second, all transfers together
    QTest::newRow("the global limit, one connection") << qint64(2 * MB) << qint64(0) << 1 << 1 << 2 * MB;
    QTest::newRow("the global limit, eight connections") << qint64(2 * MB) << qint64(0) << 1 << 8 << 2 * MB;
    QTest::newRow("a job's own limit below the global") << qint64(4 * MB) << qint64(1 * MB) << 1 << 8 << 1 * MB;
    QTest::newRow("the global limit below a job's own") << qint64(1 * MB) << qint64(4 * MB) << 1 << 8 << 1 * MB;
    QTest::newRow("two transfers share the global limit") << qint64(2 * MB) << qint64(0) << 2 << 4 << 2 * MB;
    QTest::newRow("own limits only, two transfers") << qint64(0) << qint64(1 * MB) << 2 << 4 << 2 * MB;
}

void tst_SpeedLimit::limitHolds()
{
    QFETCH(qint64, global);
    QFETCH(qint64, own);
    QFETCH(int, transfers);
    QFETCH(int, connections);
    QFETCH(double, expected);
    m_network.speedLimit()->setRate(global);
    // About two and a half seconds at the limit.
    const qint64 size = qint64(expected * 2.5) / transfers;
    std::vector<std::unique_ptr<SpeedLimit>> jobs;
    std::vector<std::unique_ptr<DownloaderIII>> engines;
    std::vector<std::unique_ptr<QSignalSpy>> done;
    QStringList targets;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < transfers; ++i) {
        jobs.push_back(std::make_unique<SpeedLimit>(m_network.speedLimit()));
        jobs.back()->setRate(own);
        engines.push_back(std::make_unique<DownloaderIII>(nullptr, &m_network));
        engines.back()->setSpeedLimit(jobs.back().get());
        engines.back()->setConnections(connections);
        done.push_back(std::make_unique<QSignalSpy>(engines.back().get(), &DownloaderIII::DownloadComplete));
        targets << m_dir.filePath(u"limited-%1.bin"_s.arg(++m_files));
        engines.back()->BeginDownload(url(u"/range/%1"_s.arg(size)), targets.last());
    }
    for (int i = 0; i < transfers; ++i)
        QTRY_COMPARE_WITH_TIMEOUT(done[size_t(i)]->count(), 1, 30000);
    const double seconds = double(clock.elapsed()) / 1000.0;
    for (const QString& target : std::as_const(targets))
        QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
    const double rate = double(size * transfers) / seconds;
    // Never faster than the limit; and not held far below it either.
    QVERIFY2(rate <= expected * 1.1, qPrintable(u"%1 MB/s for a limit of %2"_s.arg(rate / MB).arg(expected / MB)));
    QVERIFY2(rate >= expected * 0.6, qPrintable(u"%1 MB/s for a limit of %2"_s.arg(rate / MB).arg(expected / MB)));
}

void tst_SpeedLimit::aChangeHoldsWithinASecond()
{
    // The rate is read from the transfer's own progress reports: after each
    // change, once as many bytes as a second brings at the new rate have
    // come, the next second's worth must come at that rate.
    m_network.speedLimit()->setRate(qint64(1 * MB));
    DownloaderIII engine(nullptr, &m_network);
    engine.setConnections(8);
    QSignalSpy done(&engine, &DownloaderIII::DownloadComplete);
    const qint64 size = 16'000'000;
    const QString target = m_dir.filePath(u"changing.bin"_s);
    Reports reports(&engine);
    engine.BeginDownload(url(u"/range/%1"_s.arg(size)), target);

    // The rate between two amounts, from the moments the reports reached them.
    const auto rateBetween = [&reports](qint64 from, qint64 to) {
        const qint64 start = reports.reached(from), end = reports.reached(to);
        return start < 0 || end <= start ? 0.0 : double(to - from) * 1000.0 / double(end - start);
    };
    QVERIFY(reports.reached(qint64(1 * MB)) >= 0);
    m_network.speedLimit()->setRate(qint64(4 * MB));
    const qint64 raised = reports.bytesNow();
    const double fast = rateBetween(raised + qint64(4 * MB), raised + qint64(8 * MB));
    QVERIFY2(fast >= 4 * MB * 0.7 && fast <= 4 * MB * 1.1, qPrintable(u"%1 MB/s after raising to 4"_s.arg(fast / MB)));

    m_network.speedLimit()->setRate(qint64(1 * MB));
    const qint64 lowered = reports.bytesNow();
    const double slow = rateBetween(lowered + qint64(1 * MB), lowered + qint64(2 * MB));
    QVERIFY2(slow >= 1 * MB * 0.5 && slow <= 1 * MB * 1.15, qPrintable(u"%1 MB/s after lowering to 1"_s.arg(slow / MB)));
    QCOMPARE(done.count(), 0);

    // No limit: the rest comes at once, and the file is whole.
    m_network.speedLimit()->setRate(0);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
}

void tst_SpeedLimit::connectionsTheLimitCanFill_data()
{
    QTest::addColumn<bool>("slowServer");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    // One connection reads faster than the limit: it stays alone.
    QTest::newRow("a fast server") << false << qint64(1 * MB) << qint64(2'500'000) << 1 << 1;
    // A server that sends each connection about 400 KB/s: a few connections
    // reach 800 KB/s, and more would only wait.
    QTest::newRow("a server slow per connection") << true << qint64(800'000) << qint64(3'000'000) << 2 << 5;
}

void tst_SpeedLimit::connectionsTheLimitCanFill()
{
    QFETCH(bool, slowServer);
    QFETCH(qint64, limit);
    QFETCH(qint64, size);
    QFETCH(int, fewest);
    QFETCH(int, most);
    m_origin.slowRanges = slowServer;
    m_network.speedLimit()->setRate(limit);
    DownloaderIII engine(nullptr, &m_network);
    engine.setConnections(8);
    QSignalSpy done(&engine, &DownloaderIII::DownloadComplete);
    Reports reports(&engine);
    const QString target = m_dir.filePath(u"fill-%1.bin"_s.arg(++m_files));
    engine.BeginDownload(url(u"/range/%1"_s.arg(size)), target);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);
    QCOMPARE(fileBytes(target), MiniOrigin::pattern(0, size));
    QVERIFY2(reports.most >= fewest && reports.most <= most, qPrintable(QString::number(reports.most)));
    if (most == 1)
        QVERIFY(m_origin.rangesAsked.isEmpty()); // never split
}

void tst_SpeedLimit::streamPiecesKeepToTheLimit()
{
    // A stream's pieces read through the job's bucket too.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    SpeedLimit job(m_network.speedLimit());
    job.setRate(qint64(1 * MB));
    StreamFetch fetch(&network, {});
    fetch.setSpeedLimit(&job);
    QByteArray body;
    JobError error;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    const qint64 size = 1'500'000;
    fetch.get({url(u"/len/%1"_s.arg(size)), 0, -1}, 8 * 1024 * 1024,
              [&](const QByteArray& b, const QUrl&, const JobError& e) {
                  body = b;
                  error = e;
                  ended = true;
              });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
    QVERIFY2(!error.isError(), qPrintable(error.describe()));
    QCOMPARE(body, MiniOrigin::pattern(0, size));
    const double rate = double(size) * 1000.0 / double(clock.elapsed());
    QVERIFY2(rate <= 1 * MB * 1.1, qPrintable(u"%1 MB/s"_s.arg(rate / MB)));
}

QTEST_GUILESS_MAIN(tst_SpeedLimit)
#include "tst_speedlimit.moc"
