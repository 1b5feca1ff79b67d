// How every read of the program is made and its answers read, with no
// socket: file names from Content-Disposition, Content-Range, media types,
// which redirects are refused, and which fields go to which host.
#include "transfer/HttpRules.h"

#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

// Each case calls a static HttpRules function on fixed input and compares its result, with no
// socket or event loop.
class tst_HttpRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void disposition_data();
    void disposition();
    void contentRange_data();
    void contentRange();
    void mediaType_data();
    void mediaType();
    void redirects_data();
    void redirects();
    void secretsOnlyToTheirHost();
};

void tst_HttpRules::disposition_data()
{
    // Each row pairs a raw Content-Disposition value with the expected file name, or an empty name
    // when the value gives none.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray("attachment; filename=\"clip one.mp4\"") << u"clip one.mp4"_s;
    QTest::newRow("unquoted") << QByteArray("inline; filename=clip.webm") << u"clip.webm"_s;
    // The percent-encoded UTF-8 in filename* is decoded and wins over the plain filename.
    QTest::newRow("RFC 8187 wins over the plain name")
        << QByteArray("attachment; filename=\"fallback.mp4\"; filename*=UTF-8''%C3%A9t%C3%A9%20%E2%82%AC.mp4")
        << u"\u00e9t\u00e9 \u20ac.mp4"_s;
    QTest::newRow("a ; inside quotes") << QByteArray("attachment; filename=\"a;b.mp4\"") << u"a;b.mp4"_s;
    // Folder parts such as "../" are dropped, so the name cannot lead out of the target folder.
    QTest::newRow("a path keeps only its last part")
        << QByteArray("attachment; filename=\"../../x/evil.mp4\"") << u"evil.mp4"_s;
    QTest::newRow("no name") << QByteArray("inline") << QString();
}

void tst_HttpRules::disposition()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, name);
    QCOMPARE(HttpRules::FileNameFromDisposition(value), name);
}

void tst_HttpRules::contentRange_data()
{
    // Each row gives a value, whether it parses, the expected first byte offset and the total,
    // where a total of "*" is read as 0.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("total");
    QTest::newRow("a part of a known file") << QByteArray("bytes 100-199/1000") << true << qint64(100) << qint64(1000);
    QTest::newRow("the total unknown") << QByteArray("bytes 0-99/*") << true << qint64(0) << qint64(0);
    // Offsets past 4 GiB check that the parse keeps 64 bits.
    QTest::newRow("past 4 GiB") << QByteArray("bytes 5000000000-5000000099/6000000000") << true
                                << qint64(5000000000) << qint64(6000000000);
    QTest::newRow("another unit") << QByteArray("items 0-1/2") << false << qint64(0) << qint64(0);
    QTest::newRow("no range") << QByteArray("bytes */1000") << false << qint64(0) << qint64(0);
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << qint64(0);
}

void tst_HttpRules::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, read);
    QFETCH(qint64, first);
    QFETCH(qint64, total);
    // The -1 starting values show when a field was not written; they are compared only when the
    // parse succeeds.
    qint64 gotFirst = -1, gotTotal = -1;
    QCOMPARE(HttpRules::ParseContentRange(value, &gotFirst, &gotTotal), read);
    if (read) {
        QCOMPARE(gotFirst, first);
        QCOMPARE(gotTotal, total);
    }
}

void tst_HttpRules::mediaType_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("type");
    QTest::newRow("plain") << QByteArray("video/mp4") << u"video/mp4"_s;
    // The type is lowercased and its parameters are dropped.
    QTest::newRow("with parameters and capitals") << QByteArray("Application/VND.Apple.MpegURL; charset=UTF-8")
                                                  << u"application/vnd.apple.mpegurl"_s;
    QTest::newRow("none") << QByteArray() << QString();
}

void tst_HttpRules::mediaType()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, type);
    QCOMPARE(HttpRules::MediaType(value), type);
}

void tst_HttpRules::redirects_data()
{
    // Each row gives the current URL, the redirect target, the number of redirects already
    // followed, and the expected refusal, where an empty refusal means the redirect is allowed.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("followed");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("http to https") << u"http://a/x"_s << u"https://b/y"_s << 0 << QString();
    // With 9 already followed the next is allowed, and with 10 it is refused, so ten redirects at
    // most are followed.
    QTest::newRow("the tenth is still followed") << u"http://a/x"_s << u"http://a/y"_s << 9 << QString();
    QTest::newRow("the eleventh is one too many") << u"http://a/x"_s << u"http://a/y"_s << 10
                                                   << u"too many redirects"_s;
    QTest::newRow("https to http") << u"https://a/x"_s << u"http://a/y"_s << 0
                                   << u"refused a redirect from https to http"_s;
    QTest::newRow("to a local file") << u"http://a/x"_s << u"file:///etc/passwd"_s << 0
                                     << u"refused a redirect to file"_s;
}

void tst_HttpRules::redirects()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, followed);
    QFETCH(QString, refusal);
    // describe() gives an empty string when the redirect is allowed.
    QCOMPARE(HttpRules::RedirectRefusal(QUrl(from), QUrl(to), followed).describe(), refusal);
}

void tst_HttpRules::secretsOnlyToTheirHost()
{
    const HttpRules::Headers fields{{"Cookie", "s=SECRET"}, {"Authorization", "Bearer SECRET"}, {"Referer", "http://page/"}};
    // The third argument names the host the secrets belong to; only a request to that host carries
    // them.
    const QNetworkRequest same = HttpRules::RequestFor(QUrl(u"https://cdn.example/a"_s), fields, u"cdn.example"_s);
    QCOMPARE(same.rawHeader("Cookie"), QByteArray("s=SECRET"));
    QCOMPARE(same.rawHeader("Authorization"), QByteArray("Bearer SECRET"));
    const QNetworkRequest other = HttpRules::RequestFor(QUrl(u"https://other.example/a"_s), fields, u"cdn.example"_s);
    QVERIFY(!other.hasRawHeader("Cookie"));
    QVERIFY(!other.hasRawHeader("Authorization"));
    // Referer is not a secret and goes to any host.
    QCOMPARE(other.rawHeader("Referer"), QByteArray("http://page/"));
    // The request uses Qt's manual redirect policy, so Qt does not follow redirects by itself.
    QCOMPARE(other.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::ManualRedirectPolicy));
}

QTEST_GUILESS_MAIN(tst_HttpRules)
#include "tst_httprules.moc"
