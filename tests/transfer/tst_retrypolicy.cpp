// Which failures may pass and how long each try waits: one table for
// downloads, parts and segments alike, with no socket.
#include "transfer/Retrier.h"
#include "transfer/RetryPolicy.h"

#include <QSignalSpy>
#include <QTimer>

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
    void verdicts_data();
    void verdicts();
    void theRetrierCountsWaitsAndCancels();
};

// Each row gives a failure kind, an HTTP status (0 when the kind has none), the retries allowed,
// the failures so far, and whether another try is expected. With 5 retries the fifth failure still
// retries and the sixth gives up, so a try is allowed while failures stay at or below retries.
void tst_RetryPolicy::decisions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("retry");
    // Kinds go into the table as int and decisions() casts them back to ErrorKind.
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
    // The detail is left empty, so only the kind and the status differ between rows.
    const JobError error = JobError::make(ErrorKind(kind), {}, status);
    QCOMPARE(RetryPolicy(retries).shouldRetry(error, failures), retry);
}

// A retryAfter of -1 means the server gave none, so the wait doubles from the base. With base 0
// the first failure waits 1000 ms, and the nth waits 1000 × 2^(n-1), which is 16000 ms at the
// fifth. With base 5 the third failure waits 5 × 4 = 20 ms. A Retry-After of 0 or more replaces
// the computed wait, whether shorter or longer. Every result is capped at 3,600,000 ms, even at 60
// failures on base 1000, where doubling alone would far outgrow an int.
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

// Whole seconds, with spaces allowed, or an HTTP date. The result is in milliseconds, capped at an
// hour. Empty input, words, negatives and seconds too large for 64 bits give -1. A past date gives
// 0, and a date 90 s after the fixed now gives 90,000 ms.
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
    // A fixed UTC now keeps the date rows independent of when the test runs.
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);
    QCOMPARE(RetryPolicy::ParseRetryAfter(value, now), ms);
}

// Each row sends an HTTP status through decide() on a policy of 5 retries and a 100 ms base. With
// doubling the third failure waits 100 × 2² = 400 ms; without it, it stays at 100 ms. An empty
// reason column means the give-up reason keeps the error's own detail.
void tst_RetryPolicy::verdicts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("fieldsLost");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("doubling");
    QTest::addColumn<RetryPolicy::Verdict::Action>("action");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QString>("reason");
    using Action = RetryPolicy::Verdict::Action;
    QTest::newRow("503, third failure: retry after the doubled wait")
        << 503 << false << 3 << true << Action::Retry << 400 << QString();
    QTest::newRow("503, third failure, no doubling: the base")
        << 503 << false << 3 << false << Action::Retry << 100 << QString();
    QTest::newRow("503, sixth of five: give up with the server's answer")
        << 503 << false << 6 << true << Action::GiveUp << 0 << QString();
    QTest::newRow("403 whose cookies stayed with the browser: renew the link")
        << 403 << true << 1 << true << Action::RenewLink << 0 << RetryPolicy::ExpiredLinkText();
    QTest::newRow("410 without lost cookies: its own reason")
        << 410 << false << 1 << true << Action::GiveUp << 0 << QString();
    QTest::newRow("a lost cookie does not stop a 503 being retried")
        << 503 << true << 1 << true << Action::Retry << 100 << QString();
}

void tst_RetryPolicy::verdicts()
{
    QFETCH(int, status);
    QFETCH(bool, fieldsLost);
    QFETCH(int, failures);
    QFETCH(bool, doubling);
    QFETCH(RetryPolicy::Verdict::Action, action);
    QFETCH(int, waitMs);
    QFETCH(QString, reason);
    const JobError error = JobError::make(ErrorKind::HttpStatus, {}, status);
    // The -1 here is the same value the waits() rows use when no Retry-After was given.
    const RetryPolicy::Verdict verdict = RetryPolicy(5, 100, doubling).decide({error, failures, -1, fieldsLost});
    QCOMPARE(verdict.action, action);
    // A retry carries its wait and an attempt number equal to the failure count. Any other action
    // carries a reason holding the server's status instead.
    if (action == RetryPolicy::Verdict::Action::Retry) {
        QCOMPARE(verdict.waitMs, waitMs);
        QCOMPARE(verdict.attempt, failures);
    } else {
        QCOMPARE(verdict.reason.httpStatus, status);
        QCOMPARE(verdict.reason.detail, reason.isEmpty() ? error.detail : reason);
    }
}

void tst_RetryPolicy::theRetrierCountsWaitsAndCancels()
{
    // Two retries on a 1 ms base keep the scheduled tries short, so the QTRY waits below end
    // quickly. Failed() takes a fetch's key, the error and the try to run later, and returns the
    // verdict.
    Retrier retrier(RetryPolicy(2, 1));
    const JobError cut = JobError::make(ErrorKind::Network, u"cut"_s);
    QStringList ran;
    // Each fetch counts its own failures.
    QCOMPARE(retrier.Failed(u"a"_s, {cut}, [&] { ran << u"a"_s; }).attempt, 1);
    QCOMPARE(retrier.Failed(u"b"_s, {cut}, [&] { ran << u"b"_s; }).attempt, 1);
    QCOMPARE(retrier.Failed(u"a"_s, {cut}, [&] { ran << u"a"_s; }).attempt, 2);
    // Three tries are scheduled and none has run yet. QTRY_COMPARE spins the event loop until
    // every one has fired and Waiting() drops to zero.
    QCOMPARE(retrier.Waiting(), 3);
    QTRY_COMPARE(retrier.Waiting(), 0);
    QCOMPARE(ran.size(), 3);
    // The third failure of two retries gives up, and the count starts over.
    const RetryPolicy::Verdict third = retrier.Failed(u"a"_s, {cut}, [&] { ran << u"never"_s; });
    QCOMPARE(third.action, RetryPolicy::Verdict::Action::GiveUp);
    QCOMPARE(third.reason.detail, u"cut"_s);
    QCOMPARE(retrier.Failed(u"a"_s, {cut}, [] {}).attempt, 1);
    // A success starts a fetch's count over too.
    retrier.Succeeded(u"b"_s);
    QCOMPARE(retrier.Failed(u"b"_s, {cut}, [] {}).attempt, 1);
    QTRY_COMPARE(retrier.Waiting(), 0);

    // Cancel drops what waits: a try made after it runs, the one before does not.
    ran.clear();
    // This try is scheduled before Cancel(), which drops it. The one scheduled after Cancel()
    // still fires, so ran ends holding only after.
    retrier.Failed(u"c"_s, {cut}, [&] { ran << u"before"_s; });
    retrier.Cancel();
    QCOMPARE(retrier.Waiting(), 0);
    retrier.Failed(u"c"_s, {cut}, [&] { ran << u"after"_s; });
    QTRY_COMPARE(ran, QStringList{u"after"_s});
}

QTEST_GUILESS_MAIN(tst_RetryPolicy)
#include "tst_retrypolicy.moc"
