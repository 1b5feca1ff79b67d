// Which failures may pass and how long each try waits: one table for
// downloads, parts and segments alike, with no socket.
#include "transfer/RetryPolicy.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_RetryPolicy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decisions_data();
    void decisions();
    void waits_data();
    void waits();
    void retryAfter_data();
    void retryAfter();
};

void tst_RetryPolicy::decisions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("retry");
    auto row = [](const char* name, ErrorKind kind, int status, int retries, int failures, bool retry) {
        QTest::newRow(name) << int(kind) << status << retries << failures << retry;
    };
    row("a cut connection, first failure: try again", ErrorKind::Network, 0, 5, 1, true);
    row("a time-out, fifth failure of five: try again", ErrorKind::Timeout, 0, 5, 5, true);
    row("a time-out, sixth failure of five: give up", ErrorKind::Timeout, 0, 5, 6, false);
    row("503: the server is busy", ErrorKind::HttpStatus, 503, 5, 1, true);
    row("500: may pass", ErrorKind::HttpStatus, 500, 5, 1, true);
    row("429: too many requests", ErrorKind::HttpStatus, 429, 5, 1, true);
    row("408: request time-out", ErrorKind::HttpStatus, 408, 5, 1, true);
    row("404 never passes", ErrorKind::HttpStatus, 404, 5, 1, false);
    row("403 never passes", ErrorKind::HttpStatus, 403, 5, 1, false);
    row("host not found never passes", ErrorKind::NoSuchHost, 0, 5, 1, false);
    row("a TLS failure never passes", ErrorKind::Tls, 0, 5, 1, false);
    row("a full disk never passes", ErrorKind::DiskFull, 0, 5, 1, false);
    row("a refused redirect never passes", ErrorKind::Redirects, 0, 5, 1, false);
    row("a stop is no failure to pass", ErrorKind::Cancelled, 0, 5, 1, false);
    row("no retries set: the first failure ends it", ErrorKind::Network, 0, 0, 1, false);
    row("negative retries count as none", ErrorKind::Network, 0, -3, 1, false);
}

void tst_RetryPolicy::decisions()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(int, retries);
    QFETCH(int, failures);
    QFETCH(bool, retry);
    const JobError error = JobError::make(ErrorKind(kind), {}, status);
    QCOMPARE(RetryPolicy(retries).shouldRetry(error, failures), retry);
}

void tst_RetryPolicy::waits_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<int>("wait");
    QTest::newRow("default base, first failure: 1 s") << 0 << 1 << -1 << 1000;
    QTest::newRow("then 2 s") << 0 << 2 << -1 << 2000;
    QTest::newRow("then 4 s") << 0 << 3 << -1 << 4000;
    QTest::newRow("then 8 s") << 0 << 4 << -1 << 8000;
    QTest::newRow("the fifth: 16 s") << 0 << 5 << -1 << 16000;
    QTest::newRow("a job's own base doubles the same way") << 5 << 3 << -1 << 20;
    QTest::newRow("Retry-After wins over a shorter wait") << 0 << 1 << 7000 << 7000;
    QTest::newRow("Retry-After wins over a longer wait") << 0 << 5 << 500 << 500;
    QTest::newRow("Retry-After 0: at once") << 0 << 3 << 0 << 0;
    QTest::newRow("Retry-After past an hour: an hour") << 0 << 1 << 9'000'000 << 3'600'000;
    QTest::newRow("many failures never overflow: an hour at most") << 1000 << 60 << -1 << 3'600'000;
}

void tst_RetryPolicy::waits()
{
    QFETCH(int, base);
    QFETCH(int, failures);
    QFETCH(int, retryAfter);
    QFETCH(int, wait);
    QCOMPARE(RetryPolicy(5, base).waitMs(failures, retryAfter), wait);
}

void tst_RetryPolicy::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("ms");
    QTest::newRow("seconds") << QByteArray("120") << 120'000;
    QTest::newRow("seconds with spaces") << QByteArray(" 3 ") << 3000;
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("a day of seconds: an hour") << QByteArray("86400") << 3'600'000;
    QTest::newRow("more seconds than 64 bits hold: not read") << QByteArray("99999999999999999999999") << -1;
    QTest::newRow("negative: not read") << QByteArray("-5") << -1;
    QTest::newRow("a date 90 s ahead") << QByteArray("Sun, 13 Dec 2026 12:01:30 GMT") << 90'000;
    QTest::newRow("a date in the past: at once") << QByteArray("Sun, 13 Dec 2026 11:00:00 GMT") << 0;
    QTest::newRow("a date two days ahead: an hour") << QByteArray("Tue, 15 Dec 2026 12:00:00 GMT") << 3'600'000;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("words") << QByteArray("soon") << -1;
}

void tst_RetryPolicy::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(int, ms);
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);
    QCOMPARE(RetryPolicy::ParseRetryAfter(value, now), ms);
}

QTEST_GUILESS_MAIN(tst_RetryPolicy)
#include "tst_retrypolicy.moc"
