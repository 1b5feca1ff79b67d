// The capture library for real: dlopen of Core.dll, StartHook with this
// process's id, traffic from curl and Qt's network stack through the proxy
// to a loopback origin, and the heads arriving at this process's endpoint.

#include "TestSupport.h"
#include "MiniOrigin.h"
#include "ipc/Frames.h"
#include "detection/frmMessage.h"
#include "ipc/Endpoint.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QLocalSocket>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QtEndian>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <csignal>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A text as the relay and the endpoint take it: length, then the bytes.
QByteArray framed(const QByteArray& text)
{
    // EncodeFrame does the framing. Passing the text through std::string keeps its size, so any
    // NUL bytes stay in the frame.
    return QByteArray::fromStdString(tarvolo::ipc::EncodeFrame(text.toStdString()));
}

// exitCode is -1 when curl did not exit normally, for example after a timeout kill. err is kept
// for failure messages.
struct CurlResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// Loads the capture library once for the whole run, and every test shares it: the proxy listens on
// m_port, and its reports reach m_frames through m_endpoint. Qt runs the test slots in the order
// they are declared, and several of them stop and restart the hook. startTwiceAndPortInUse leaves
// capture running for endHookFreesThePort, which leaves it stopped.
class tst_Capture : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fetchWithCurl_data();
    void fetchWithCurl();
    void keepAliveOnBothSides();
    void qtNetworkThroughProxy();
    void chunkedUpload();
    void redirectIsReported();
    void staleKeepAliveIsRetried_data();
    void staleKeepAliveIsRetried();
    void connectTunnel();
    void upgradeTunnel();
    void proxyErrors_data();
    void proxyErrors();
    void hostileHeads_data();
    void hostileHeads();
    void oneGibStreamed();
    void relayReportsHeads();
    void relayRefusesAnotherUser();
    void proxyOnlyOnLoopback();
    void nativeHostRelaysBrowserMessages();
    void nativeHostHoldsMessagesUntilTheRelayIsBack();
    void captureTestIsAnsweredByTheProxy_data();
    void captureTestIsAnsweredByTheProxy();
    void startTwiceAndPortInUse();
    void endHookFreesThePort();

private:
    CurlResult curl(const QStringList& args, int timeoutMs = 30000);
    QString url(const QString& path) const;
    QByteArray rawExchange(const QByteArray& request, const QByteArray& until = "\r\n\r\n");
    bool sawFrame(const QByteArray& start, const QByteArray& contains) const;
    // Returns the library's state code: 1 when listening, 0 after EndHook, 2 when the port was
    // taken. The message can be fetched too.
    int captureStatus(QByteArray* message = nullptr) const;

    // m_runtime becomes XDG_RUNTIME_DIR, which is where the relay socket appears. m_app holds the
    // library copy, the native host, the clip and setting.ini.
    QTemporaryDir m_runtime;
    QTemporaryDir m_app;
    quint16 m_port = 0;
    void* m_library = nullptr;
    // These function pointers are resolved by dlsym in initTestCase and stay null if that fails
    // early.
    void (*m_start)(qint32) = nullptr;
    void (*m_end)() = nullptr;
    qint32 (*m_status)(char*, qint32) = nullptr;
    qint32 (*m_capturePort)() = nullptr;
    std::unique_ptr<frmMessage> m_endpoint;
    // Holds each text the endpoint reports, as UTF-8. Tests clear it before acting and then look
    // only for their own frames.
    QList<QByteArray> m_frames;
    MiniOrigin m_origin;
};

void tst_Capture::initTestCase()
{
    ::signal(SIGPIPE, SIG_IGN);
    QVERIFY(m_runtime.isValid() && m_app.isValid());
    // Set before the endpoint and the library start, so the relay socket is created in the
    // temporary folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    if (QStandardPaths::findExecutable(u"curl"_s).isEmpty())
        QFAIL("curl is needed (the set-up scripts install it)");

    // A copy of the library in a folder of its own, with its own settings.
    QVERIFY(QFile::copy(QStringLiteral(CORE_DLL_PATH), m_app.filePath(u"Core.dll"_s)));
    // The native host runs from the test's application folder, where no
    // Tarvolo lives that it could start for the media it hands on.
    QVERIFY(QFile::copy(QStringLiteral(NATIVE_HOST_PATH), m_app.filePath(u"tarvolo-native-host"_s)));
    QVERIFY(QFile::copy(qEnvironmentVariable("TARVOLO_APP_DIR") + u"/test-clip.mp4"_s,
                        m_app.filePath(u"test-clip.mp4"_s)));
    // setting.ini next to the library copy tells the proxy which port to listen on. freePort picks
    // one that is unused at this moment.
    m_port = freePort();
    QFile ini(m_app.filePath(u"setting.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Monitor]\nCapture proxy port=" + QByteArray::number(m_port) + "\n");
    ini.close();

    m_endpoint = std::make_unique<frmMessage>();
    QVERIFY(m_endpoint->isListening());
    // Each report is stored so that sawFrame and direct comparisons can find it.
    connect(m_endpoint.get(), &frmMessage::mOnPacket, this,
            [this](const QString& text) { m_frames << text.toUtf8(); });

    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here, with
    // dlerror's text as the message.
    m_library = ::dlopen(QFile::encodeName(m_app.filePath(u"Core.dll"_s)).constData(), RTLD_NOW);
    QVERIFY2(m_library, ::dlerror());
    m_start = reinterpret_cast<void (*)(qint32)>(::dlsym(m_library, "StartHook"));
    m_end = reinterpret_cast<void (*)()>(::dlsym(m_library, "EndHook"));
    m_status = reinterpret_cast<qint32 (*)(char*, qint32)>(::dlsym(m_library, "CaptureStatus"));
    m_capturePort = reinterpret_cast<qint32 (*)()>(::dlsym(m_library, "CapturePort"));
    QVERIFY(m_start && m_end && m_status && m_capturePort);
    m_end(); // harmless before any start
    // StartHook is given this process's id. Status 1 and a message naming the configured port show
    // that the proxy took the port from setting.ini.
    m_start(qint32(::getpid()));
    QByteArray message;
    QCOMPARE(captureStatus(&message), 1);
    QVERIFY2(message.contains(QByteArray::number(m_port)), message.constData());

    // The origin listens on any free loopback port, and url() builds addresses from it.
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
}

void tst_Capture::cleanupTestCase()
{
    // Both steps are guarded because initTestCase may have failed before the library was loaded or
    // its symbols resolved. The hook is stopped before the library is unloaded.
    if (m_end)
        m_end();
    if (m_library)
        QCOMPARE(::dlclose(m_library), 0);
}

int tst_Capture::captureStatus(QByteArray* message) const
{
    char text[256];
    // The buffer size is passed along with it. The assignment below reads the text up to its first
    // NUL.
    const int state = m_status(text, sizeof text);
    if (message)
        *message = text;
    return state;
}

QString tst_Capture::url(const QString& path) const
{
    return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path);
}

CurlResult tst_Capture::curl(const QStringList& args, int timeoutMs)
{
    QProcess process;
    QByteArray out;
    connect(&process, &QProcess::readyReadStandardOutput, this,
            [&] { out += process.readAllStandardOutput(); });
    QSignalSpy finished(&process, &QProcess::finished);
    // -sS hides progress but keeps errors. An empty --noproxy overrides any NO_PROXY setting in
    // the environment, so -x sends every request through the capture proxy.
    process.start(u"curl"_s, QStringList{u"-sS"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                                         u"http://127.0.0.1:%1"_s.arg(m_port)} +
                                 args);
    // The origin runs in this thread: wait by running the event loop.
    if (!finished.wait(timeoutMs))
        process.kill();
    // Collects whatever output is still buffered after the process finished or was killed.
    out += process.readAllStandardOutput();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, out,
            process.readAllStandardError()};
}

// Writes the request bytes unchanged on a new connection and collects the answer until the until
// marker appears or the proxy closes. A failed connect returns the words no connection, so a
// status check fails and shows them. A timeout is not treated as an error; whatever arrived is
// returned.
QByteArray tst_Capture::rawExchange(const QByteArray& request, const QByteArray& until)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(3000))
        return "no connection";
    socket.write(request);
    QByteArray answer;
    (void)QTest::qWaitFor([&] {
        answer += socket.readAll();
        return answer.contains(until) || socket.state() != QAbstractSocket::ConnectedState;
    }, 10000);
    return answer + socket.readAll();
}

bool tst_Capture::sawFrame(const QByteArray& start, const QByteArray& contains) const
{
    for (const QByteArray& frame : m_frames) {
        // Only a complete head ending in a blank line counts, so a cut-off report does not match.
        if (frame.startsWith(start) && frame.contains(contains) && frame.endsWith("\r\n\r\n"))
            return true;
    }
    return false;
}

// The path tells the origin how to answer: /len/N with a Content-Length, /chunked/N in chunks, and
// /close/N by closing the connection. bytes is the body size expected. The two Content-Length rows
// use a small and a large size.
void tst_Capture::fetchWithCurl_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("Content-Length, relayed") << u"/len/100000"_s << false << 200 << qint64(100000);
    QTest::newRow("Content-Length, spliced") << u"/len/3000000"_s << false << 200 << qint64(3000000);
    QTest::newRow("chunked") << u"/chunked/3000001"_s << false << 200 << qint64(3000001);
    QTest::newRow("close-delimited") << u"/close/5000000"_s << false << 200 << qint64(5000000);
    QTest::newRow("empty") << u"/empty"_s << false << 200 << qint64(0);
    QTest::newRow("HEAD") << u"/len/5000"_s << true << 200 << qint64(0);
    QTest::newRow("304") << u"/notmod"_s << false << 304 << qint64(0);
}

void tst_Capture::fetchWithCurl()
{
    QFETCH(QString, path);
    QFETCH(bool, head);
    QFETCH(int, status);
    QFETCH(qint64, bytes);
    m_frames.clear();
    // -w adds a newline and the status code, so the output splits at its last newline into the
    // body and the status.
    QStringList args{u"-w"_s, u"\n%{http_code}"_s};
    if (head)
        args << u"--head"_s;
    const CurlResult r = curl(args << url(path));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const qsizetype split = r.out.lastIndexOf('\n');
    QCOMPARE(r.out.mid(split + 1).toInt(), status);
    if (!head)
        QCOMPARE(r.out.left(split), MiniOrigin::pattern(0, bytes));
    // QTRY_VERIFY polls because reports reach the endpoint asynchronously. The reported head must
    // keep the origin's Host with its port.
    QTRY_VERIFY(sawFrame((head ? "HEAD " : "GET ") + path.toLatin1() + " HTTP/1.1\r\n",
                         "\r\nHost: 127.0.0.1:" + QByteArray::number(m_origin.serverPort()) + "\r\n"));
    // The origin got the request in origin form, without proxy fields.
    const QByteArray seen = m_origin.heads.constLast();
    // The origin's last head must be in origin form, with no proxy-only fields.
    QVERIFY(seen.startsWith((head ? "HEAD " : "GET ") + path.toLatin1() + " HTTP/1.1\r\n"));
    QVERIFY(!seen.toLower().contains("proxy-connection"));
}

void tst_Capture::keepAliveOnBothSides()
{
    // Three URLs in one curl run must reach the origin over a single new connection, so the proxy
    // must keep both the client side and the origin side alive. /empty adds nothing to the output.
    const int before = m_origin.connections;
    const CurlResult r = curl({url(u"/len/1000"_s), url(u"/chunked/1000"_s), url(u"/empty"_s)});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, MiniOrigin::pattern(0, 1000) + MiniOrigin::pattern(0, 1000));
    QCOMPARE(m_origin.connections - before, 1);
}

void tst_Capture::qtNetworkThroughProxy()
{
    // Qt's HTTP proxy support sends absolute-form requests. The GET checks a chunked body of
    // 200000 bytes, and the POST checks that all 300000 upload bytes arrive, using the SHA-256 hex
    // that /upload answers with.
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_port));
    QNetworkReply* get = nam.get(QNetworkRequest(QUrl(url(u"/chunked/200000"_s))));
    QSignalSpy getDone(get, &QNetworkReply::finished);
    QVERIFY(getDone.wait(10000));
    QCOMPARE(get->error(), QNetworkReply::NoError);
    QCOMPARE(get->readAll(), MiniOrigin::pattern(0, 200000));
    get->deleteLater();

    const QByteArray body = MiniOrigin::pattern(7, 300000);
    QNetworkRequest request(QUrl(url(u"/upload"_s)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/octet-stream"_s);
    QNetworkReply* post = nam.post(request, body);
    QSignalSpy postDone(post, &QNetworkReply::finished);
    QVERIFY(postDone.wait(10000));
    QCOMPARE(post->error(), QNetworkReply::NoError);
    QCOMPARE(post->readAll(), QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    post->deleteLater();
}

void tst_Capture::chunkedUpload()
{
    QTemporaryDir dir;
    const QByteArray body = MiniOrigin::pattern(3, 150000);
    QFile file(dir.filePath(u"body"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    // curl sends the body in chunks after Expect: 100-continue, so the proxy must pass on the
    // interim answer and then the whole body. The origin's hash shows every byte arrived.
    const CurlResult r = curl({u"-H"_s, u"Transfer-Encoding: chunked"_s, u"-H"_s,
                               u"Expect: 100-continue"_s, u"--data-binary"_s,
                               u"@"_s + file.fileName(), url(u"/upload"_s)});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
}

void tst_Capture::redirectIsReported()
{
    m_frames.clear();
    const CurlResult r = curl({u"-w"_s, u"%{http_code}"_s, url(u"/redirect"_s)});
    // Without -L, curl stops at the redirect and prints only its status.
    QCOMPARE(r.out, QByteArray("302"));
    const QByteArray location = "\r\nLocation: " + url(u"/len/10"_s).toLatin1() + "\r\n";
    QTRY_VERIFY(sawFrame("HTTP/1.1 302 Found\r\n", location));
    // A relative Location is reported resolved against the request.
    m_frames.clear();
    QCOMPARE(curl({u"-w"_s, u"%{http_code}"_s, url(u"/rel"_s)}).out, QByteArray("302"));
    QTRY_VERIFY(sawFrame("HTTP/1.1 302 Found\r\n", location));
    // A playlist its URL does not name is reported by its Content-Type.
    m_frames.clear();
    QCOMPARE(curl({url(u"/play?id=4"_s)}).out, QByteArray("#EXTM3U\n"));
    QTRY_VERIFY(sawFrame("HTTP/1.1 200 OK\r\n", "\r\nContent-Location: " + url(u"/play?id=4"_s).toLatin1() +
                                                     "\r\nContent-Type: application/vnd.apple.mpegurl\r\n"));
}

void tst_Capture::staleKeepAliveIsRetried_data()
{
    QTest::addColumn<bool>("dropOnReuse");
    QTest::newRow("origin closes idle connections; the client comes back after it did") << false;
    QTest::newRow("origin closes a reused connection just as the request arrives") << true;
}

void tst_Capture::staleKeepAliveIsRetried()
{
    // A browser keeps its connection to the proxy and reuses it; whatever
    // the origin did with the proxy's connection meanwhile, a GET gets 200.
    QFETCH(bool, dropOnReuse);
    // With dropOnReuse off, the origin closes idle connections after 100 ms. With it on, the
    // origin drops a reused connection just as the request arrives.
    m_origin.idleCloseMs = dropOnReuse ? 0 : 100;
    m_origin.idleClosed = 0;
    m_origin.dropReusedRequests = dropOnReuse;
    // The guard restores the origin's defaults even when a check fails and the test returns early.
    const auto reset = qScopeGuard([this] {
        m_origin.idleCloseMs = 0;
        m_origin.dropReusedRequests = false;
    });
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(browser.waitForConnected(3000));
    const QByteArray request = "GET " + url(u"/len/100"_s).toLatin1() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    const QByteArray expected = MiniOrigin::pattern(0, 100);
    // Three rounds on one client connection. Each round finds the proxy's origin connection gone,
    // and the client must still get the full 200 answer.
    for (int round = 0; round < 3; ++round) {
        browser.write(request);
        QByteArray answer;
        QVERIFY2(QTest::qWaitFor([&] {
                     answer += browser.readAll();
                     return answer.endsWith(expected) || browser.state() != QAbstractSocket::ConnectedState;
                 }, 10000),
                 answer.constData());
        QVERIFY2(answer.startsWith("HTTP/1.1 200 "), answer.left(200).constData());
        QVERIFY(answer.endsWith(expected));
        // The client idles until the origin closed the proxy's connection.
        if (!dropOnReuse && round < 2)
            QTRY_COMPARE_WITH_TIMEOUT(m_origin.idleClosed, round + 1, 10000);
    }
    // The client's own connection to the proxy survives every round.
    QCOMPARE(browser.state(), QAbstractSocket::ConnectedState);
}

void tst_Capture::connectTunnel()
{
    // The first exchange checks only the answer to CONNECT. The second, which has no Host line,
    // keeps its socket for data after the 200.
    const QByteArray answer =
        rawExchange("CONNECT 127.0.0.1:" + QByteArray::number(m_origin.serverPort()) +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(3000));
    socket.write("CONNECT 127.0.0.1:" + QByteArray::number(m_origin.serverPort()) +
                 " HTTP/1.1\r\n\r\n");
    QByteArray got;
    QTRY_VERIFY((got += socket.readAll()).contains("\r\n\r\n"));
    // Binary bytes, including NUL and 0xff, followed by 100000 pattern bytes. The origin echoes
    // tunnel data, so everything must come back unchanged.
    const QByteArray payload = "\x16\x03\x01 binary \x00\xff tunnel bytes" + MiniOrigin::pattern(0, 100000);
    socket.write(payload);
    QByteArray echoed;
    QTRY_COMPARE((echoed += socket.readAll()).size(), payload.size());
    QCOMPARE(echoed, payload);
}

void tst_Capture::upgradeTunnel()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(socket.waitForConnected(3000));
    // After the 101 answer the connection carries raw bytes both ways, and the origin echoes the
    // frame.
    socket.write("GET " + url(u"/ws"_s).toLatin1() +
                 " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    QByteArray head;
    QTRY_VERIFY((head += socket.readAll()).contains("\r\n\r\n"));
    QVERIFY2(head.startsWith("HTTP/1.1 101"), head.constData());
    QVERIFY(head.toLower().contains("upgrade: websocket"));
    socket.write("frame one");
    QByteArray echoed;
    QTRY_COMPARE(echoed += socket.readAll(), QByteArray("frame one"));
}

void tst_Capture::proxyErrors_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("malformed request line") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("400");
    QTest::newRow("origin-form target") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                                        << QByteArray("400");
    QTest::newRow("https in the request line")
        << QByteArray("GET https://127.0.0.1/ HTTP/1.1\r\n\r\n") << QByteArray("400");
    // A head over 64 KiB is refused with 431.
    QTest::newRow("head over 64 KiB")
        << QByteArray("GET http://127.0.0.1/ HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a') +
                      "\r\n\r\n")
        << QByteArray("431");
    // freePort returns a port nobody is listening on right now, so both the plain request and
    // CONNECT to it get 502.
    const QByteArray closed = QByteArray::number(freePort());
    QTest::newRow("unreachable origin")
        << QByteArray("GET http://127.0.0.1:" + closed + "/ HTTP/1.1\r\n\r\n") << QByteArray("502");
    QTest::newRow("CONNECT to a closed port")
        << QByteArray("CONNECT 127.0.0.1:" + closed + " HTTP/1.1\r\n\r\n") << QByteArray("502");
}

void tst_Capture::proxyErrors()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    const QByteArray answer = rawExchange(request);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status + ' '), answer.left(200).constData());
    // Every error answer also announces that the connection will close.
    QVERIFY(answer.contains("Connection: close"));
}

void tst_Capture::hostileHeads_data()
{
    QTest::addColumn<QByteArray>("request");
    const auto get = [this](const QByteArray& path, const QByteArray& headers) {
        return "GET " + url(QString::fromLatin1(path)).toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
               headers + "\r\n";
    };
    // The explicit length of 15 keeps the NUL bytes, which the char* constructor would stop at.
    QTest::newRow("NUL bytes in a header") << get("/len/10", QByteArray("X-Nul: a\0b\0c\r\n", 15));
    QTest::newRow("invalid UTF-8 in path and header")
        << get("/len/10/\xff\xfe\xc3(.flv", "Referer: http://\xed\xa0\x80\xc0\xaf/\r\n");
    // 60 KiB stays under the 64 KiB head limit that proxyErrors shows being answered with 431.
    QTest::newRow("60 KiB of headers") << get("/len/10", "X-Big: " + QByteArray(60 * 1024, 'b') + "\r\n");
    QTest::newRow("a thousand short headers") << get("/len/10", QByteArray("X-A: 1\r\n").repeated(1000));
}

void tst_Capture::hostileHeads()
{
    // The proxy answers each (relayed or refused), keeps serving, and what it
    // reports reaches the endpoint as one frame or not at all.
    QFETCH(QByteArray, request);
    m_frames.clear();
    const QByteArray answer = rawExchange(request);
    QVERIFY2(answer.startsWith("HTTP/1.1 "), answer.left(200).constData());
    // A refused head need not be reported, but a relayed one must be, in full.
    if (answer.startsWith("HTTP/1.1 200 ")) {
        QVERIFY(answer.endsWith(MiniOrigin::pattern(0, 10)));
        QTRY_VERIFY(!m_frames.isEmpty());
    }
    for (const QByteArray& frame : std::as_const(m_frames))
        QVERIFY(frame.size() <= 64 * 1024);
    // A normal fetch afterwards shows the proxy is still serving.
    QCOMPARE(curl({url(u"/len/10"_s)}).out, MiniOrigin::pattern(0, 10));
}

void tst_Capture::oneGibStreamed()
{
    // One GiB goes through the proxy and is hashed as it streams, so the body is never held in
    // memory.
    constexpr qint64 size = qint64(1) << 30;
    QProcess process;
    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 count = 0;
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] {
        const QByteArray data = process.readAllStandardOutput();
        received.addData(data);
        count += data.size();
    });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(u"curl"_s, {u"-sS"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                              u"http://127.0.0.1:%1"_s.arg(m_port), url(u"/len/%1"_s.arg(size))});
    QVERIFY(finished.wait(300000));
    const QByteArray rest = process.readAllStandardOutput();
    received.addData(rest);
    count += rest.size();
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(count, size);

    QCryptographicHash expected(QCryptographicHash::Sha256);
    // The expected hash is built from 1 MiB pattern slices, one for each offset. pattern(at, n)
    // must therefore carry on the same sequence that starts at at.
    for (qint64 at = 0; at < size; at += 1 << 20)
        expected.addData(MiniOrigin::pattern(at, 1 << 20));
    QCOMPARE(received.result().toHex(), expected.result().toHex());
}

void tst_Capture::relayReportsHeads()
{
    const QString relay = m_runtime.filePath(u"tarvolo-relay"_s);
    QFileInfo info(relay);
    QVERIFY(info.exists());
    // Others may not read or write the relay socket, and the group may not read it.
    QCOMPARE(int(info.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup)), 0);
    m_frames.clear();
    QLocalSocket peer;
    peer.connectToServer(relay);
    QVERIFY(peer.waitForConnected(2000));
    const QByteArray head = "GET /ollisk/clip.mp4 HTTP/1.1\r\nHost: v.example\r\n\r\n";
    peer.write(framed(head));
    QTRY_VERIFY(m_frames.contains(head));
    // A length over 64 KiB ends that peer's connection, nothing else.
    QByteArray huge(4, '\0');
    // A 4-byte big-endian length of 70000 is more than the 64 KiB limit.
    qToBigEndian<quint32>(70000, huge.data());
    peer.write(huge);
    QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
}

void tst_Capture::relayRefusesAnotherUser()
{
    if (::geteuid() != 0)
        QSKIP("needs root to run a peer as another user");
    const QByteArray relay = QFile::encodeName(m_runtime.filePath(u"tarvolo-relay"_s));
    const QByteArray folder = QFile::encodeName(m_runtime.path());
    // Open the way to the socket so that only the credentials check is left.
    QCOMPARE(::chmod(folder.constData(), 0711), 0);
    QCOMPARE(::chmod(relay.constData(), 0666), 0);
    const auto restore = qScopeGuard([&] {
        ::chmod(folder.constData(), 0700);
        ::chmod(relay.constData(), 0600);
    });
    m_frames.clear();
    const QByteArray head = "GET /from-nobody/clip.mp4 HTTP/1.1\r\nHost: v.example\r\n\r\n";
    // connectAsNobody runs a child as another user, which writes the framed head to the relay and
    // returns a one-character result code.
    const char code = connectAsNobody(relay, framed(head));
    // It could connect (a refusal by file modes would be '3'); the relay then
    // closed the connection unread, before or while the child wrote ('4').
    QVERIFY2(code == '0' || code == '4', QByteArray(1, code).constData());
    // A head of our own, sent after the other user's was, arrives alone.
    QLocalSocket own;
    own.connectToServer(QFile::decodeName(relay));
    QVERIFY(own.waitForConnected(2000));
    const QByteArray ours = "GET /from-us/clip.mp4 HTTP/1.1\r\nHost: v.example\r\n\r\n";
    own.write(framed(ours));
    QTRY_VERIFY(m_frames.contains(ours));
    // The other user's head must never have been reported.
    QVERIFY(!m_frames.contains(head));
}

void tst_Capture::proxyOnlyOnLoopback()
{
    QList<QHostAddress> others;
    // Collects every address except loopback and link-local ones. A connection to the proxy port
    // on each of them must be refused.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && !address.isLinkLocal())
            others << address;
    }
    if (others.isEmpty())
        QSKIP("this machine has no address but loopback");
    for (const QHostAddress& address : std::as_const(others)) {
        QTcpSocket socket;
        socket.connectToHost(address, m_port);
        QVERIFY2(!socket.waitForConnected(3000), qPrintable(address.toString()));
        QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
    // Loopback itself still answers.
    QCOMPARE(curl({url(u"/len/10"_s)}).out, MiniOrigin::pattern(0, 10));
}

void tst_Capture::nativeHostHoldsMessagesUntilTheRelayIsBack()
{
    // Native messaging framing: a 4-byte length in this machine's byte order, followed by the
    // JSON.
    const auto message = [](int i) {
        const QByteArray json = R"({"type":"request","method":"GET","url":"https://v.ollisk.example/m)" +
                                QByteArray::number(i) + R"(.mp4"})";
        const quint32 length = quint32(json.size());
        return QByteArray(reinterpret_cast<const char*>(&length), 4) + json;
    };
    // The head the native host should make from message i: path and Host taken from the URL, with
    // https noted in X-Forwarded-Proto.
    const auto head = [](int i) {
        return "GET /m" + QByteArray::number(i) + ".mp4 HTTP/1.1\r\nHost: v.ollisk.example\r\n"
               "X-Forwarded-Proto: https\r\n\r\n";
    };
    // The program is not running: no relay.
    m_end();
    QProcess host;
    host.start(m_app.filePath(u"tarvolo-native-host"_s), {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"_s});
    QVERIFY(host.waitForStarted());
    // Sends 300 messages while no relay exists, which is more than the host holds.
    for (int i = 0; i < 300; ++i)
        host.write(message(i));
    QVERIFY(host.waitForBytesWritten(5000));
    // The host has read them all when its input pipe is empty.
    const int pipe = ::open(QByteArray("/proc/" + QByteArray::number(host.processId()) + "/fd/0").constData(),
                            O_RDONLY | O_NONBLOCK);
    QVERIFY(pipe >= 0);
    const auto unread = [pipe] {
        int n = -1;
        return ::ioctl(pipe, FIONREAD, &n) == 0 ? n : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(unread(), 0, 10000);
    ::close(pipe);
    m_frames.clear();
    // The program starts: the host finds the relay by itself and hands on the
    // last 256 messages, in order, each after a hello.
    QElapsedTimer clock;
    clock.start();
    m_start(qint32(::getpid()));
    // Waits until the head of the last message arrives, then logs how long the relay's return took
    // to drain the backlog.
    QTRY_VERIFY_WITH_TIMEOUT(m_frames.contains(head(299)), 10000);
    qInfo("the held messages arrived %lld ms after the relay came back", static_cast<long long>(clock.elapsed()));
    QList<QByteArray> heads;
    int hellos = 0;
    for (const QByteArray& frame : std::as_const(m_frames)) {
        if (frame.startsWith(tarvolo::ipc::kHelloMarker))
            ++hellos;
        else if (frame.startsWith("GET /m"))
            heads << frame;
    }
    // Only the last 256 of the 300 messages survive, so the first one kept is number 44, because
    // 300 − 256 = 44.
    QCOMPARE(heads.size(), 256);
    QCOMPARE(heads.first(), head(44));
    QCOMPARE(heads.last(), head(299));
    // At least one hello for each head.
    QVERIFY(hellos >= heads.size());
    host.closeWriteChannel();
    QVERIFY(host.waitForFinished(5000));
}

void tst_Capture::nativeHostRelaysBrowserMessages()
{
    m_frames.clear();
    QProcess host;
    host.start(m_app.filePath(u"tarvolo-native-host"_s), {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"_s});
    QVERIFY(host.waitForStarted());
    const auto message = [](const QByteArray& json) {
        const quint32 length = quint32(json.size());
        QByteArray out(reinterpret_cast<const char*>(&length), 4);
        return out + json;
    };
    // Invalid JSON does not end the host, because the later messages are still relayed.
    host.write(message("garbage"));
    host.write(message(R"({"type":"request","method":"GET","url":"https://v.ollisk.example/a.mp4?x=1",)"
                       R"("headers":[{"name":"Referer","value":"https://ollisk.example/"}]})"));
    host.write(message(R"({"type":"redirect","statusLine":"HTTP/1.1 302 Found","url":"https://v.ollisk.example/a",)"
                       R"("location":"/b.flv"})"));
    // A request message becomes a GET head: path and query, Host, X-Forwarded-Proto for https,
    // then the listed headers in order.
    QTRY_VERIFY(m_frames.contains("GET /a.mp4?x=1 HTTP/1.1\r\nHost: v.ollisk.example\r\n"
                                  "X-Forwarded-Proto: https\r\nReferer: https://ollisk.example/\r\n\r\n"));
    // The relative Location /b.flv is resolved against the redirect's url.
    QTRY_VERIFY(m_frames.contains("HTTP/1.1 302 Found\r\nLocation: https://v.ollisk.example/b.flv\r\n\r\n"));
    host.closeWriteChannel(); // the browser closes the port: the host ends
    QVERIFY(host.waitForFinished(5000));
    QCOMPARE(host.exitCode(), 0);
}

void tst_Capture::startTwiceAndPortInUse()
{
    // A second start while running changes nothing.
    m_start(qint32(::getpid()));
    QCOMPARE(captureStatus(), 1);
    QCOMPARE(m_capturePort(), qint32(m_port));

    m_end();
    // After EndHook the status and the reported port are both 0.
    QCOMPARE(captureStatus(), 0);
    QCOMPARE(m_capturePort(), 0);
    QTcpServer squatter;
    // listen is retried until the stopped proxy has released the port.
    QTRY_VERIFY(squatter.isListening() || squatter.listen(QHostAddress::LocalHost, m_port));
    m_start(qint32(::getpid()));
    QByteArray message;
    // Status 2 means the start failed because another server holds the port, and the message names
    // that port.
    QCOMPARE(captureStatus(&message), 2);
    QVERIFY2(message.contains(QByteArray::number(m_port)), message.constData());
    QCOMPARE(m_capturePort(), 0); // not listening: no port to point browsers at
    squatter.close();

    // Once the squatter is gone, a restart returns to status 1 and serves traffic, leaving the
    // hook running for the next test.
    m_end();
    m_start(qint32(::getpid()));
    QCOMPARE(captureStatus(), 1);
    const CurlResult r = curl({url(u"/len/10"_s)});
    QCOMPARE(r.out, MiniOrigin::pattern(0, 10));
}

void tst_Capture::endHookFreesThePort()
{
    // Keep a client connection open across the stop: it must not hold the port.
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(idle.waitForConnected(3000));
    m_end();
    QTcpServer again;
    // Within a second another server can bind the port, so the open client connection does not
    // keep it held.
    QTRY_VERIFY_WITH_TIMEOUT(again.isListening() || again.listen(QHostAddress::LocalHost, m_port),
                             1000);
    // The idle client is disconnected as well.
    QTRY_COMPARE(idle.state(), QAbstractSocket::UnconnectedState);
}

void tst_Capture::captureTestIsAnsweredByTheProxy_data()
{
    // How the capture test's page and clip are asked, and what the proxy
    // tells the program: the route (or nothing), never the request's head.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("clip");
    // Fetched directly at the proxy's own address, the page is answered and a route frame with its
    // token is reported.
    QTest::newRow("the page, at the proxy's own address")
        << u"http://127.0.0.1:%1/tarvolo-test/tok1/"_s << false << QByteArray("TARVOLO-TEST-ROUTE page tok1") << false;
    // The clip fetched directly is served, but no route frame is reported.
    QTest::newRow("the clip, at the proxy's own address: no word")
        << u"http://127.0.0.1:%1/tarvolo-test/tok2/clip.mp4"_s << false << QByteArray() << true;
    // The .invalid name never resolves, so only the proxy can answer this request.
    QTest::newRow("the clip through the proxy, at the test host")
        << u"http://tarvolo-test.invalid/tarvolo-test/tok3/clip.mp4"_s << true
        << QByteArray("TARVOLO-TEST-ROUTE proxy tok3") << true;
    QTest::newRow("the clip through the proxy, at the proxy's own address")
        << u"http://127.0.0.1:%1/tarvolo-test/tok4/clip.mp4"_s << true << QByteArray("TARVOLO-TEST-ROUTE proxy tok4")
        << true;
}

void tst_Capture::captureTestIsAnsweredByTheProxy()
{
    QFETCH(QString, address);
    QFETCH(bool, viaProxy);
    QFETCH(QByteArray, frame);
    QFETCH(bool, clip);
    m_frames.clear();
    // Rows containing %1 get the proxy port filled in; the test host is used as it is.
    const QString target = address.contains(u"%1"_s) ? address.arg(m_port) : address;
    QStringList args{u"-w"_s, u"\n%{http_code}"_s};
    // --noproxy * makes curl talk to the proxy port as a plain server instead of going through it.
    if (!viaProxy)
        args << u"--noproxy"_s << u"*"_s;
    const CurlResult r = curl(args << target);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const qsizetype split = r.out.lastIndexOf('\n');
    QCOMPARE(r.out.mid(split + 1).toInt(), 200);
    QFile shipped(m_app.filePath(u"test-clip.mp4"_s));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // The clip must match the shipped test-clip.mp4 byte for byte, and the page must carry its
    // heading.
    if (clip)
        QCOMPARE(r.out.left(split), shipped.readAll());
    else
        QVERIFY(r.out.contains("<h1>Tarvolo capture test</h1>"));
    // A request after it, reported as usual, proves that everything the
    // test's request made the proxy say has been said.
    QVERIFY(curl({url(u"/len/10"_s)}).exitCode == 0);
    QTRY_VERIFY(sawFrame("GET /len/10 HTTP/1.1\r\n", "Host: "));
    QStringList said;
    for (const QByteArray& f : std::as_const(m_frames)) {
        QVERIFY2(!f.contains("/tarvolo-test/"), f.constData()); // never a head of the test
        if (f.startsWith("TARVOLO-TEST-ROUTE "))
            said << QString::fromUtf8(f);
    }
    // Exactly the expected route frame must have been reported, or none at all.
    QCOMPARE(said, frame.isEmpty() ? QStringList() : QStringList{QString::fromUtf8(frame)});
}

QTEST_GUILESS_MAIN(tst_Capture)
#include "tst_capture.moc"
