/*
 * Qt Test cases check the HTTP head helpers of a capture proxy, built on Boost.Beast header types.
 * They cover parsing absolute-form URLs and authorities, stripping hop-by-hop fields before
 * forwarding, and resolving relative references. They also cover the text reports for redirects,
 * stream playlists, auto-configuration and errors, reading the capture port from INI text, and
 * parsing the test-page path. Each data-driven slot has a _data partner that Qt Test runs first to
 * fill a row table, and the slot then reads one row at a time with QFETCH. Slots share no state,
 * and every case builds its own header or input.
 */
#include "ipc/SettingsLocation.h"
#include "HeadRules.h"

#include <QFile>
#include <QTest>

namespace http = boost::beast::http;


// Qt Test runs the private slots in declaration order, and a slot named X_data supplies the rows
// for slot X.
class tst_HeadRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void absoluteUrl_data();
    void absoluteUrl();
    void authority_data();
    void authority();
    void hopByHop();
    void upgradeKeepsItsFields();
    void reports();
    void relativeLocation_data();
    void relativeLocation();
    void port_data();
    void port();
    void testPath_data();
    void testPath();
};

void tst_HeadRules::absoluteUrl_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("authority");
    QTest::addColumn<QByteArray>("path");
    // With no explicit port the expected port is 80 and the authority has no port suffix, while
    // the path keeps its query.
    QTest::newRow("plain") << QByteArray("http://a.example/v/clip.flv?x=1") << true << QByteArray("a.example") << 80
                           << QByteArray("a.example") << QByteArray("/v/clip.flv?x=1");
    // The scheme is expected to match regardless of case, an empty path becomes "/", and the
    // authority keeps the explicit port.
    QTest::newRow("port and no path") << QByteArray("HTTP://a.example:8080") << true << QByteArray("a.example") << 8080
                                      << QByteArray("a.example:8080") << QByteArray("/");
    QTest::newRow("query without path") << QByteArray("http://a.example?q") << true << QByteArray("a.example") << 80
                                        << QByteArray("a.example") << QByteArray("/?q");
    // The host loses the IPv6 brackets, but the authority keeps them together with the port.
    QTest::newRow("IPv6 literal") << QByteArray("http://[::1]:81/x") << true << QByteArray("::1") << 81 << QByteArray("[::1]:81")
                                  << QByteArray("/x");
    QTest::newRow("fragment dropped") << QByteArray("http://a.example/x#frag") << true << QByteArray("a.example") << 80
                                      << QByteArray("a.example") << QByteArray("/x");
    // Rejected rows carry empty values that are never fetched, because absoluteUrl returns once ok
    // is false.
    QTest::newRow("origin form") << QByteArray("/x") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    // Only plain http absolute form is accepted, so https, user info, port 0, port 65536, a space
    // in the host and an empty host all fail.
    QTest::newRow("https") << QByteArray("https://a.example/") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    QTest::newRow("user info") << QByteArray("http://u:p@a.example/") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    QTest::newRow("port 0") << QByteArray("http://a.example:0/") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    QTest::newRow("port too large") << QByteArray("http://a.example:65536/") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    QTest::newRow("bad host characters") << QByteArray("http://a b/") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
    QTest::newRow("empty host") << QByteArray("http:///x") << false << QByteArray("") << 0 << QByteArray("") << QByteArray("");
}

void tst_HeadRules::absoluteUrl()
{
    QFETCH(QByteArray, url);
    QFETCH(bool, ok);
    const auto target = capture::ParseAbsoluteUrl(url.toStdString());
    QCOMPARE(target.has_value(), ok);
    // Returning here means rejected rows never need meaningful host, port, authority or path
    // columns.
    if (!ok)
        return;
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, authority);
    QFETCH(QByteArray, path);
    QCOMPARE(QByteArray::fromStdString(target->host), host);
    // The cast lines the port up with the int column so QCOMPARE sees matching types.
    QCOMPARE(int(target->port), port);
    QCOMPARE(QByteArray::fromStdString(target->authority), authority);
    QCOMPARE(QByteArray::fromStdString(target->path), path);
}

void tst_HeadRules::authority_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    // A valid authority needs an explicit all-digit port, so a bare host, an empty port, a
    // non-digit port and empty text all fail.
    QTest::newRow("host and port") << QByteArray("video.example:443") << true;
    QTest::newRow("IPv6") << QByteArray("[::1]:443") << true;
    QTest::newRow("no port") << QByteArray("video.example") << false;
    QTest::newRow("empty port") << QByteArray("video.example:") << false;
    QTest::newRow("letters in port") << QByteArray("video.example:44x") << false;
    QTest::newRow("empty") << QByteArray("") << false;
}

void tst_HeadRules::authority()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QCOMPARE(capture::ParseAuthority(text.toStdString()).has_value(), ok);
}

void tst_HeadRules::hopByHop()
{
    // The request is HTTP/1.0 and carries every hop-by-hop field plus X-Private, which is named in
    // Connection, so one report shows which fields survive.
    http::request_header<> head;
    head.method(http::verb::get);
    head.target("http://a.example:8080/x?y");
    head.version(10);
    // This Host disagrees with the target URL, and the expected report replaces it with the URL's
    // authority a.example:8080.
    head.set(http::field::host, "wrong.example");
    head.set(http::field::connection, "keep-alive, X-Private");
    head.set("X-Private", "secret");
    head.set(http::field::keep_alive, "300");
    head.set(http::field::proxy_connection, "keep-alive");
    head.set(http::field::proxy_authorization, "Basic abc");
    head.set(http::field::te, "trailers");
    head.set(http::field::upgrade, "h2c");
    head.set(http::field::transfer_encoding, "chunked");
    head.set(http::field::cookie, "a=1");
    const auto target = capture::ParseAbsoluteUrl(head.target());
    QVERIFY(target);
    QVERIFY(!capture::IsUpgradeRequest(head));
    // Passing false marks a non-upgrade request, as checked above. The expected result keeps only
    // Transfer-Encoding and Cookie, turns the target into origin form /x?y, appends Host last and
    // raises the version.
    capture::PrepareForOrigin(head, *target, false);

    const std::string report = capture::RequestReport(head);
    QCOMPARE(QString::fromStdString(report),
             QString::fromLatin1("GET /x?y HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                                 "Cookie: a=1\r\nHost: a.example:8080\r\n\r\n"));
    // Beast stores the version as major*10+minor, so 11 means HTTP/1.1.
    QCOMPARE(head.version(), 11u);
}

void tst_HeadRules::upgradeKeepsItsFields()
{
    http::request_header<> head;
    head.method(http::verb::get);
    head.target("http://ws.example/chat");
    head.set(http::field::connection, "keep-alive, Upgrade");
    head.set(http::field::upgrade, "websocket");
    QVERIFY(capture::IsUpgradeRequest(head));
    // With upgrade true the Upgrade field survives, and Connection is cut down to the Upgrade
    // token, dropping keep-alive.
    capture::PrepareForOrigin(head, *capture::ParseAbsoluteUrl(head.target()), true);
    QCOMPARE(std::string(head[http::field::upgrade]), std::string("websocket"));
    QCOMPARE(std::string(head[http::field::connection]), std::string("Upgrade"));
}

void tst_HeadRules::relativeLocation_data()
{
    // The examples of RFC 3986, 5.4, and what redirects send in practice.
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("resolved");
    // The reference doubles as the row name, so the empty-reference row has an empty name.
    const auto row = [](const char* ref, const char* out) {
        QTest::newRow(ref) << QByteArray(ref) << QByteArray(out);
    };
    row("g", "http://a/b/c/g");
    row("./g", "http://a/b/c/g");
    row("g/", "http://a/b/c/g/");
    row("/g", "http://a/g");
    row("//g", "http://g");
    row("?y", "http://a/b/c/d;p?y");
    row("g?y", "http://a/b/c/g?y");
    // A fragment-only reference keeps the base query, while "?y" replaces it and keeps the base
    // path.
    row("#s", "http://a/b/c/d;p?q#s");
    row("", "http://a/b/c/d;p?q");
    row(".", "http://a/b/c/");
    row("..", "http://a/b/");
    row("../g", "http://a/b/g");
    row("../..", "http://a/");
    // Surplus ".." segments stop at the root instead of failing.
    row("../../../g", "http://a/g");
    row("/./g", "http://a/g");
    row("g/../h", "http://a/b/c/h");
    row("https://cdn.example/x.mp4", "https://cdn.example/x.mp4");
}

void tst_HeadRules::relativeLocation()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, resolved);
    QCOMPARE(QByteArray::fromStdString(capture::ResolveReference("http://a/b/c/d;p?q", reference.toStdString())),
             resolved);
    // Empty and fragment-only references skip the redirect check. Every other row expects the
    // report's Location to be the resolved absolute URL.
    if (reference.isEmpty() || reference.startsWith('#'))
        return;
    // A redirect's report names where it leads, whatever form the Location has.
    http::response_header<> res;
    res.result(302);
    res.set(http::field::location, reference.toStdString());
    const auto report = capture::RedirectReport(res, "http://a/b/c/d;p?q");
    QVERIFY(report);
    // The CRLFs around the match make it a whole header line, and QVERIFY2 prints the full report
    // on failure.
    QVERIFY2(QByteArray::fromStdString(*report).contains("\r\nLocation: " + resolved + "\r\n"), report->c_str());
}

void tst_HeadRules::reports()
{
    http::response_header<> res;
    res.result(302);
    res.version(11);
    res.set(http::field::location, "http://cdn.example/clip.mp4");
    res.set(http::field::content_length, "0");
    // With no base given, the absolute Location is copied as is. The expected report is just the
    // status line, Location and Content-Length.
    QCOMPARE(QString::fromStdString(*capture::RedirectReport(res)),
             QString::fromLatin1("HTTP/1.1 302 Found\r\nLocation: http://cdn.example/clip.mp4\r\n"
                                 "Content-Length: 0\r\n\r\n"));
    // A redirect status without Location yields no report, and so does a Location on a 200.
    res.erase(http::field::location);
    QVERIFY(!capture::RedirectReport(res));
    res.result(200);
    res.set(http::field::location, "http://x/");
    QVERIFY(!capture::RedirectReport(res));

    // A playlist known only by its Content-Type is reported with the URL it answers.
    http::response_header<> playlist;
    playlist.result(200);
    // Content-Type is expected to match regardless of case and parameters. The report lowercases
    // the type, drops the charset and names the request URL in Content-Location.
    playlist.set(http::field::content_type, "Application/X-MpegURL; charset=utf-8");
    QCOMPARE(QString::fromStdString(*capture::StreamReport(playlist, "http://v.example/play?id=1")),
             QString::fromLatin1("HTTP/1.1 200 OK\r\nContent-Location: http://v.example/play?id=1\r\n"
                                 "Content-Type: application/x-mpegurl\r\n\r\n"));
    // A non-playlist type gives no report, and neither does a DASH manifest type on a 404.
    playlist.set(http::field::content_type, "video/mp4");
    QVERIFY(!capture::StreamReport(playlist, "http://v.example/a.mp4"));
    playlist.set(http::field::content_type, "application/dash+xml");
    playlist.result(404);
    QVERIFY(!capture::StreamReport(playlist, "http://v.example/a.mpd"));

    // The shipped auto-configuration file is the one the proxy serves on the shipped port.
    QFile shipped(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + QStringLiteral("/resources/tarvolo.pac"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QCOMPARE(shipped.readAll().toStdString(), capture::PacScript(8849));
    // With true the reply ends with the script's return line naming the given port; with false it
    // does not end with the script's closing brace.
    const std::string pac = capture::PacResponse(18849, true);
    QVERIFY(pac.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"));
    QVERIFY(pac.ends_with("return \"PROXY 127.0.0.1:18849; DIRECT\";\n}\n"));
    QVERIFY(!capture::PacResponse(18849, false).ends_with("}\n"));

    const std::string error = capture::ErrorResponse(502, "Bad Gateway", "refused");
    QVERIFY(error.starts_with("HTTP/1.1 502 Bad Gateway\r\n"));
    // A length of 8 counts "refused" plus the trailing newline that the body is expected to get.
    QVERIFY(error.find("Content-Length: 8\r\n") != std::string::npos);
    QVERIFY(error.ends_with("\r\n\r\nrefused\n"));
}

void tst_HeadRules::port_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("port");
    // Section and key names are matched regardless of case and surrounding blanks. A missing key,
    // another section, a non-number, 0 or 70000 all fall back to 8849.
    QTest::newRow("set") << QByteArray("[Monitor]\nCapture proxy port=9000\n") << 9000;
    QTest::newRow("case and blanks") << QByteArray("[monitor]\r\n capture PROXY port = 9001 \r\n")
                                     << 9001;
    QTest::newRow("absent") << QByteArray("[Monitor]\nFileSize=10\n") << 8849;
    QTest::newRow("other section") << QByteArray("[General]\nCapture proxy port=9000\n") << 8849;
    QTest::newRow("not a number") << QByteArray("[Monitor]\nCapture proxy port=abc\n") << 8849;
    QTest::newRow("zero") << QByteArray("[Monitor]\nCapture proxy port=0\n") << 8849;
    QTest::newRow("too large") << QByteArray("[Monitor]\nCapture proxy port=70000\n") << 8849;
    // Binary bytes check that unreadable input falls back to the default instead of failing.
    QTest::newRow("garbage file") << QByteArray("\x01\x02[\xff\n=\n", 7) << 8849;
}

void tst_HeadRules::port()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, port);
    QCOMPARE(int(tarvolo::ipc::CapturePortFromIni(ini.toStdString())), port);
}

void tst_HeadRules::testPath_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("token"); // empty: not the capture test's
    QTest::addColumn<bool>("clip");
    // A trailing slash after the token means the page, and only clip.mp4 under the token means the
    // clip; another file name is rejected.
    QTest::newRow("the page") << QByteArray("/tarvolo-test/a1B2/") << QByteArray("a1B2") << false;
    QTest::newRow("the clip") << QByteArray("/tarvolo-test/a1B2/clip.mp4") << QByteArray("a1B2") << true;
    QTest::newRow("another file") << QByteArray("/tarvolo-test/a1B2/other.mp4") << QByteArray() << false;
    // Tokens with percent-escapes, a quote or no characters are rejected. The accepted token is
    // pasted into the HTML attributes checked in testPath.
    QTest::newRow("markup in the token") << QByteArray("/tarvolo-test/%3Cb%3E/") << QByteArray() << false;
    QTest::newRow("a quote in the token") << QByteArray("/tarvolo-test/a\"b/") << QByteArray() << false;
    QTest::newRow("no token") << QByteArray("/tarvolo-test//") << QByteArray() << false;
    // A token may be at most 64 characters: 65 fails and 64 passes.
    QTest::newRow("a token too long") << "/tarvolo-test/" + QByteArray(65, 'a') + "/" << QByteArray() << false;
    QTest::newRow("a longest token") << "/tarvolo-test/" + QByteArray(64, 'a') + "/" << QByteArray(64, 'a') << false;
    QTest::newRow("another path") << QByteArray("/tarvolo.pac") << QByteArray() << false;
}

void tst_HeadRules::testPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, token);
    QFETCH(bool, clip);
    const auto test = capture::ParseTestPath(path.toStdString());
    // An empty expected token encodes rejection, so has_value must match whether the token column
    // is non-empty.
    QCOMPARE(test.has_value(), !token.isEmpty());
    if (!test)
        return;
    QCOMPARE(QByteArray::fromStdString(test->token), token);
    QCOMPARE(test->clip, clip);
    // The page asks for the clip at the proxy's own address and at the test host.
    const QByteArray page = QByteArray::fromStdString(capture::TestPage(test->token));
    QVERIFY(page.contains("src=\"/tarvolo-test/" + token + "/clip.mp4\""));
    // The .invalid name never resolves through public DNS.
    QVERIFY(page.contains("src=\"http://tarvolo-test.invalid/tarvolo-test/" + token + "/clip.mp4\""));
}

// The slots run without a GUI application object, and the moc include supplies the meta-object
// code for the class declared in this .cpp.
QTEST_GUILESS_MAIN(tst_HeadRules)
#include "tst_headrules.moc"
