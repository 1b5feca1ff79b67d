/*
 * Provides the HTTPS side of the browser tests: a helper that makes a self-signed certificate and
 * trusts it, and a server that answers one request per connection from a fixed set of routes.
 * Bytes are collected per socket until a complete head arrives. The route, which is the path
 * without its query, picks the branch, while the full target with its query is logged in requested
 * and timed in receivedAt. Every answer carries Content-Length, and the connection is closed after
 * writing. Stream files and player scripts come from the folders in streams and players, which
 * PrepareHls() fills in.
 */
#include "HttpsOrigin.h"

#include "Media.h"
#include "MiniOrigin.h"
#include "OriginHttp.h"

#include <QDir>

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

bool MakeTrustedCertificate(const QString& folder, QSslCertificate* certificate, QSslKey* key)
{
    const QString cert = folder + u"/cert.pem"_s, keyPath = folder + u"/key.pem"_s;
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                                 u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                 u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, keyPath, u"-out"_s, cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(cert), keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    *certificate = QSslCertificate(&certFile, QSsl::Pem);
    *key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    // Adding the certificate as a CA to the process's default configuration makes Qt clients
    // created afterwards accept this server.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(*certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
    return !certificate->isNull() && !key->isNull();
}

HttpsOrigin::HttpsOrigin(const QSslCertificate& cert, const QSslKey& key)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(cert);
    config.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(config);
    m_clock.start();
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void HttpsOrigin::serve(QTcpSocket* socket)
{
    // A head may arrive over several reads; its bytes wait here per socket until TakeHead finds it
    // whole.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const std::optional<QByteArray> taken = OriginHttp::TakeHead(buffer);
    if (!taken)
        return;
    m_buffers.remove(socket);
    const QByteArray request = *taken;
    const OriginHttp::Target target = OriginHttp::TargetOf(request);
    const QByteArray& route = target.path;
    const QByteArray path = target.query.isEmpty() ? route : route + '?' + target.query;
    requested << QString::fromLatin1(path);
    // Milliseconds since the server was built; a repeated target keeps only its latest time.
    receivedAt.insert(QString::fromLatin1(path), m_clock.elapsed());
    QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    QByteArray body;
    // Each value is the player kind before the colon and the stream path after it. For example,
    // "hls:/ollisk/s/hls/master.m3u8" gives hls.js the source "/ollisk/s/hls/master.m3u8".
    static const QHash<QByteArray, QByteArray> pages = {
        {"/ollisk/watch-hls.html", "hls:/ollisk/s/hls/master.m3u8"},
        {"/ollisk/watch-enc.html", "hls:/ollisk/s/enc/enc.m3u8"},
        {"/ollisk/watch-live.html", "hls:/ollisk/s/live/live.m3u8"},
        {"/ollisk/watch-dash.html", "dash:/ollisk/s/dash/out.mpd"}};
    // A missing or unreadable file gives an empty body, still with status 200.
    const auto file = [](const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    if (pages.contains(route)) {
        // A page that plays its stream through the web player, as sites do.
        const QByteArray source = pages.value(route).mid(pages.value(route).indexOf(':') + 1);
        body = pages.value(route).startsWith("hls:")
                   ? "<!DOCTYPE html><video id=v muted autoplay></video><script src=\"/lib/hls.min.js\"></script>"
                     "<script>const h = new Hls(); h.loadSource('" + source +
                         "'); h.attachMedia(document.getElementById('v'));</script>"
                   : "<!DOCTYPE html><video id=v muted autoplay></video><script src=\"/lib/dash.all.min.js\"></script>"
                     "<script>dashjs.MediaPlayer().create().initialize(document.getElementById('v'), '" + source +
                         "', true);</script>";
        head += "Content-Type: text/html\r\n";
    } else if (route == "/lib/hls.min.js" || route == "/lib/dash.all.min.js") {
        // The script is read from the npm folder held in players.
        body = file(players + (route.endsWith("hls.min.js") ? u"/hls.js/dist/hls.min.js"_s : u"/dashjs/dist/dash.all.min.js"_s));
        head += "Content-Type: text/javascript\r\n";
    } else if (route == "/ollisk/s/live/live.m3u8" && livePlaylist) {
        body = livePlaylist();
        head += "Content-Type: application/vnd.apple.mpegurl\r\nCache-Control: no-store\r\n";
    } else if (route.startsWith("/ollisk/s/") && !route.contains("..") &&
               QFile::exists(streams + QString::fromLatin1(route.mid(9)))) {
        body = file(streams + QString::fromLatin1(route.mid(9)));
        head += "Content-Type: " + OriginHttp::ContentTypeOf(route) + "\r\n";
    } else if (route == "/ollisk/face.html") {
        // A page with a video, an HLS stream, a link and a link to download,
        // whose files ask for the page's cookie.
        body = "<!DOCTYPE html><title>face</title><video src=\"/ollisk/clip.mp4\" autoplay muted></video>"
               "<video id=v muted autoplay></video><script src=\"/lib/hls.min.js\"></script>"
               "<script>const h = new Hls(); h.loadSource('/ollisk/s/hls/master.m3u8');"
               " h.attachMedia(document.getElementById('v'));</script>"
               "<a id=notes href=\"/files/notes.bin\">notes</a> <a id=take href=\"/files/big.zip\" download>big</a>";
        // The cookie is marked Secure, so the browser sends it back only over HTTPS; the /files/
        // routes below require it.
        head += "Content-Type: text/html\r\nSet-Cookie: fc=FACE-COOKIE-7; Path=/; Secure\r\n";
    } else if (route.startsWith("/files/") && !request.contains("fc=FACE-COOKIE-7")) {
        head = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n";
    } else if (route == "/files/notes.bin") {
        body = MiniOrigin::pattern(0, NotesSize);
        head += "Content-Type: application/octet-stream\r\n";
    } else if (route == "/files/big.zip") {
        body = MiniOrigin::pattern(0, BigSize);
        head += "Content-Type: application/zip\r\n";
    } else if (path == "/page.html") {
        body = "<!DOCTYPE html><title>clip</title><video src=\"/ollisk/clip.mp4\" autoplay muted></video>";
        head += "Content-Type: text/html\r\n";
    } else if (path == "/page2.html") {
        body = "<!DOCTYPE html><title>clip</title><video src=\"/go/clip\" autoplay muted></video>";
        head += "Content-Type: text/html\r\n";
    } else if (path == "/many.html") {
        body = "<!DOCTYPE html><script>(async () => { for (let i = 0; i < 100; ++i)"
               " await fetch('/ollisk/m' + i + '.mp4'); })();</script>";
        head += "Content-Type: text/html\r\n";
    } else if (path == "/page3.html") {
        // The site's session cookie, which its video asks for.
        body = "<!DOCTYPE html><title>clip</title><video src=\"/ollisk/guarded.mp4\" autoplay muted></video>";
        head += "Content-Type: text/html\r\nSet-Cookie: hl=BROWSER-COOKIE-42; Path=/; Secure\r\n";
    } else if (path == "/ollisk/guarded.mp4" &&
               (!request.contains("hl=BROWSER-COOKIE-42") || !request.contains("/page3.html\r\n"))) {
        head = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n"; // hot-linking refused
    } else if (path == "/ollisk/guarded.mp4") {
        body = MiniOrigin::pattern(0, 900000);
        head += "Content-Type: video/mp4\r\n";
    } else if (path == "/go/clip") {
        // The page's video starts at /go/clip and ends at the FLV, so the browser's request for it
        // follows a redirect.
        head = "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /ollisk/clip2.flv\r\n";
    } else if (path == "/ollisk/clip.mp4") {
        body = MiniOrigin::pattern(0, 700000);
        head += "Content-Type: video/mp4\r\n";
    } else if (path == "/ollisk/clip2.flv") {
        body = MiniOrigin::pattern(0, 800000);
        head += "Content-Type: video/x-flv\r\n";
    } else {
        head = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n";
    }
    // Content-Length is always sent. It is 0 for the 302, 403 and 404 answers, which also carry no
    // Content-Type.
    socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QString HttpsOrigin::PrepareHls(const QString& streamsFolder)
{
    // The players path comes from the environment and stays set even when the check below fails.
    players = qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/tests/browser/players/node_modules"_s;
    if (!QFile::exists(players + u"/hls.js/dist/hls.min.js"_s))
        return u"the web players are missing: ./test.sh fetches them with npm (tests/browser/players)"_s;
    streams = streamsFolder;
    if (!QDir().mkpath(streams + u"/hls"_s) || !MakeHlsStream(streams + u"/hls"_s))
        return u"ffmpeg could not make the HLS stream"_s;
    // An empty string means both the players and the HLS stream are ready.
    return {};
}
