/*
 * Checks that HeadRebuild::FromMessage turns a JSON message of type request, redirect or stream
 * into the exact HTTP head it should yield, and that it yields nothing for broken, unsafe or
 * oversized input. The data functions build each message with the helpers below, and heads or
 * rejected runs it once. reader checks that MessageReader splits a byte stream of length-prefixed
 * frames and skips a frame that is longer than its limit.
 */
#include "HeadRebuild.h"
#include "MessageReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Builds a compact JSON request message. Headers default to none and the method to GET, so each
// row names only what it varies.
QByteArray request(const QString& url, const QJsonArray& headers = {}, const QString& method = u"GET"_s)
{
    return QJsonDocument(QJsonObject{{u"type"_s, u"request"_s}, {u"method"_s, method}, {u"url"_s, url},
                                     {u"headers"_s, headers}})
        .toJson(QJsonDocument::Compact);
}

QJsonObject header(const QString& name, const QString& value)
{
    return QJsonObject{{u"name"_s, name}, {u"value"_s, value}};
}

// Puts the length in front of the message as four bytes in host byte order, since the quint32 is
// copied with memcpy. On a little-endian machine "one" becomes 03 00 00 00 followed by "one".
QByteArray frame(const QByteArray& message)
{
    const quint32 length = quint32(message.size());
    QByteArray out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out + message;
}

} // namespace

class tst_HeadRebuild : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void heads_data();
    void heads();
    void rejected_data();
    void rejected();
    void reader();
};

void tst_HeadRebuild::heads_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("head");
    const QJsonArray ua{header(u"User-Agent"_s, u"Mozilla/5.0"_s), header(u"Cookie"_s, u"s=1"_s)};
    // The head keeps the path and query as written, leaves the default port out of Host, and adds
    // X-Forwarded-Proto only for https. The message's own headers follow in their given order.
    QTest::newRow("https, default port, query kept")
        << request(u"https://video.ollisk.example/media/clip.mp4?start=0&x=%20"_s, ua)
        << QByteArray("GET /media/clip.mp4?start=0&x=%20 HTTP/1.1\r\nHost: video.ollisk.example\r\n"
                      "X-Forwarded-Proto: https\r\nUser-Agent: Mozilla/5.0\r\nCookie: s=1\r\n\r\n");
    QTest::newRow("explicit port") << request(u"https://v.example:8443/a.flv"_s)
                                   << QByteArray("GET /a.flv HTTP/1.1\r\nHost: v.example:8443\r\n"
                                                 "X-Forwarded-Proto: https\r\n\r\n");
    // 443 is dropped only as the https default. For http it stays in Host, and no
    // X-Forwarded-Proto line is written.
    QTest::newRow("http on 443 keeps the port") << request(u"http://v.example:443/a"_s)
                                                << QByteArray("GET /a HTTP/1.1\r\nHost: v.example:443\r\n\r\n");
    QTest::newRow("IPv6 host") << request(u"http://[::1]:8080/x"_s)
                               << QByteArray("GET /x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n");
    // An empty path becomes "/".
    QTest::newRow("no path") << request(u"https://v.example"_s)
                             << QByteArray("GET / HTTP/1.1\r\nHost: v.example\r\nX-Forwarded-Proto: https\r\n\r\n");
    // The message's host header is dropped even though it is lowercase. Host always comes from the
    // URL.
    QTest::newRow("a Host header of the message is replaced")
        << request(u"https://v.example/a"_s, {header(u"host"_s, u"evil"_s), header(u"Accept"_s, u"*/*"_s)})
        << QByteArray("GET /a HTTP/1.1\r\nHost: v.example\r\nX-Forwarded-Proto: https\r\nAccept: */*\r\n\r\n");
    // For a redirect the status line is copied as given. The location field replaces the Location
    // header in the list, and the other headers follow it.
    QTest::newRow("absolute Location")
        << QJsonDocument(QJsonObject{{u"type"_s, u"redirect"_s}, {u"statusLine"_s, u"HTTP/1.1 302 Found"_s},
                                     {u"url"_s, u"https://a.example/watch"_s},
                                     {u"location"_s, u"https://cdn.example/v/clip.flv"_s},
                                     {u"headers"_s, QJsonArray{header(u"Location"_s, u"x"_s),
                                                              header(u"Server"_s, u"s"_s)}}})
               .toJson(QJsonDocument::Compact)
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: https://cdn.example/v/clip.flv\r\nServer: s\r\n\r\n");
    QTest::newRow("relative Location is resolved")
        << QJsonDocument(QJsonObject{{u"type"_s, u"redirect"_s}, {u"statusLine"_s, u"HTTP/1.1 301 Moved"_s},
                                     {u"url"_s, u"https://a.example/dir/watch?x=1"_s},
                                     {u"location"_s, u"../v/clip.flv"_s}})
               .toJson(QJsonDocument::Compact)
        << QByteArray("HTTP/1.1 301 Moved\r\nLocation: https://a.example/v/clip.flv\r\n\r\n");
    // A stream message becomes a 200 OK head that names its URL as Content-Location.
    QTest::newRow("a stream answer by its Content-Type")
        << QJsonDocument(QJsonObject{{u"type"_s, u"stream"_s}, {u"url"_s, u"https://a.example/play?id=4"_s},
                                     {u"contentType"_s, u"application/vnd.apple.mpegurl"_s}})
               .toJson(QJsonDocument::Compact)
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Location: https://a.example/play?id=4\r\n"
                      "Content-Type: application/vnd.apple.mpegurl\r\n\r\n");
}

void tst_HeadRebuild::heads()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, head);
    // The result tests false when the message is rejected and is dereferenced for the head.
    const auto rebuilt = HeadRebuild::FromMessage(message);
    QVERIFY(rebuilt);
    QCOMPARE(*rebuilt, head);
}

void tst_HeadRebuild::rejected_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("not JSON") << QByteArray("{{{");
    QTest::newRow("not an object") << QByteArray("[1,2]");
    QTest::newRow("unknown type") << QByteArray(R"({"type":"ping","url":"https://a/"})");
    QTest::newRow("not http") << request(u"ftp://a.example/x"_s);
    QTest::newRow("no host") << request(u"https:///x"_s);
    // A CR LF inside a value would start a new header line, here a second Host. The whole message
    // is rejected, not just the one header dropped.
    QTest::newRow("header with a line break")
        << request(u"https://a.example/x"_s, {header(u"X"_s, u"a\r\nHost: evil"_s)});
    QTest::newRow("method with a blank") << request(u"https://a.example/x"_s, {}, u"GET /evil"_s);
    QTest::newRow("a stream answer with a line break in its type")
        << QByteArray(R"({"type":"stream","url":"https://a/","contentType":"x\r\nCookie: y"})");
    // The message is one byte over MaxMessage and is made only of blanks, so it is rejected for
    // its size alone.
    QTest::newRow("too large") << QByteArray(int(HeadRebuild::MaxMessage) + 1, ' ');
    QTest::newRow("redirect without Location")
        << QByteArray(R"({"type":"redirect","statusLine":"HTTP/1.1 302 Found","url":"https://a/x"})");
}

void tst_HeadRebuild::rejected()
{
    QFETCH(QByteArray, message);
    QVERIFY(!HeadRebuild::FromMessage(message));
}

void tst_HeadRebuild::reader()
{
    MessageReader reader(100);
    const QByteArray stream = frame("one") + frame(QByteArray(300, 'x')) + frame("two");
    QList<QByteArray> got;
    // The stream is fed one byte at a time, so every length prefix and frame is split across
    // calls. The 300-byte frame exceeds the limit of 100 and is skipped, and the reader must stay
    // in step to deliver "two".
    for (char c : stream)
        got += reader.feed(&c, 1);
    QCOMPARE(got, (QList<QByteArray>{"one", "two"}));
    QCOMPARE(reader.skipped(), 1);
}

QTEST_GUILESS_MAIN(tst_HeadRebuild)
#include "tst_headrebuild.moc"
