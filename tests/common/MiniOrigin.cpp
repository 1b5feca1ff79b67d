/*
 * Runs a plain HTTP/1.1 test server whose paths choose a behaviour: range answers with ETag and
 * If-Range, bodies that are cut short, stalled, overlong, endless or dripped, redirects, refusals,
 * chunked answers, SHA-256-hashed uploads and echo tunnels. Each connection has a Client record
 * keyed by its socket. onReadable() appends input and calls handle() until nothing is left to do,
 * and handle() sends each head to respond() or serveRange(). Bodies come from pattern() through
 * startBody() and pump(), driven by bytesWritten or a 10 ms drip timer. While a body is being
 * sent, later requests wait in the buffer until pump() finishes it.
 */
#include "MiniOrigin.h"
#include "OriginHttp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;

// Per-connection state, created on accept and deleted on disconnect.
struct MiniOrigin::Client
{
    QByteArray buffer;
    bool echo = false;
    // Body streaming of /len and /close: bytes still to send and how.
    qint64 sent = 0;
    qint64 total = 0;
    bool streaming = false;
    bool closeAfter = false;
    // -1 sends the whole total; without closeAfter, a cut body leaves the connection open and
    // silent.
    qint64 sendOnly = -1;  // stop after this many bytes (a cut-short body)
    bool slow = false;
    // Created by the first slow body on the connection and parented to its socket; each timeout
    // calls pump().
    QTimer* drip = nullptr;
    // Request body being read for /upload.
    bool readingBody = false;
    bool chunkedBody = false;
    // For a chunked upload, the bytes left in the current chunk.
    qint64 bodyLeft = 0;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    // Requests read on this connection; dropReusedRequests refuses any after the first.
    int requests = 0;
    QTimer* idle = nullptr;
    // Offset fed to pattern(), so a range's body starts with the bytes the full body has at that
    // position.
    qint64 base = 0; // where in the pattern the body starts
};

MiniOrigin::MiniOrigin(QObject* parent) : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            ++connections;
            auto* c = new Client;
            m_clients.insert(socket, c);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                if (Client* client = m_clients.value(socket); client && !client->slow)
                    pump(socket); // a slow body is paced by its drip timer alone
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // A connection closed while its body was still being sent counts in closedMidBody.
                Client* gone = m_clients.take(socket);
                if (gone && gone->streaming)
                    ++closedMidBody;
                delete gone;
                socket->deleteLater();
            });
        }
    });
}

QByteArray MiniOrigin::pattern(qint64 offset, qint64 size)
{
    // The byte at absolute position n depends only on n, so any slice can be made alone and
    // checked against the whole. Position 1 gives 131, position 2 gives 262 & 0xff = 6, and
    // position 256 gives (33536 + 7) & 0xff = 7.
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        const quint64 n = quint64(offset + i);
        out[i] = char((n * 131 + (n >> 8) * 7 + (n >> 16)) & 0xff);
    }
    return out;
}

void MiniOrigin::onReadable(QTcpSocket* socket)
{
    Client* c = m_clients.value(socket);
    if (!c)
        return;
    c->buffer += socket->readAll();
    // Loops because one read can hold several pipelined requests, or a head followed by its upload
    // body.
    while (handle(socket, *c)) {
    }
}

// Handles what the buffer holds; true when it should be called again.
bool MiniOrigin::handle(QTcpSocket* socket, Client& c)
{
    // In echo mode everything received is sent straight back and nothing is parsed again.
    if (c.echo) {
        socket->write(c.buffer);
        c.buffer.clear();
        return false;
    }
    if (c.readingBody) {
        if (!c.chunkedBody) {
            // Only bodyLeft bytes are hashed; any bytes after them belong to the next request.
            const qint64 n = qMin<qint64>(c.bodyLeft, c.buffer.size());
            c.hash.addData(QByteArrayView(c.buffer).first(n));
            c.buffer.remove(0, n);
            c.bodyLeft -= n;
        } else {
            for (;;) {
                if (c.bodyLeft > 0) {
                    const qint64 n = qMin<qint64>(c.bodyLeft, c.buffer.size());
                    c.hash.addData(QByteArrayView(c.buffer).first(n));
                    c.buffer.remove(0, n);
                    c.bodyLeft -= n;
                    if (c.bodyLeft > 0)
                        return false;
                    if (c.buffer.size() < 2)
                        return false; // CR LF after the chunk still to come
                    c.buffer.remove(0, 2);
                }
                const qsizetype eol = c.buffer.indexOf("\r\n");
                if (eol < 0)
                    return false;
                // The size line is hex and may carry ";name=value" extensions, so "1a;x=1" gives
                // 26.
                const qint64 size = c.buffer.left(eol).split(';').first().toLongLong(nullptr, 16);
                // A zero-size chunk ends the body, and the trailer section up to its blank line is
                // removed with it.
                if (size == 0) {
                    if (c.buffer.indexOf("\r\n\r\n") < 0 && c.buffer.size() < eol + 4)
                        return false;
                    c.buffer.remove(0, c.buffer.indexOf("\r\n\r\n") + 4);
                    c.chunkedBody = false;
                    break;
                }
                c.buffer.remove(0, eol + 2);
                c.bodyLeft = size;
            }
        }
        if (c.bodyLeft > 0 || c.chunkedBody)
            return false;
        c.readingBody = false;
        // The answer body is the 64-character hex SHA-256 of the upload; the hash is reset for a
        // later upload on the same connection.
        const QByteArray digest = c.hash.result().toHex();
        c.hash.reset();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(digest.size()) +
                      "\r\n\r\n" + digest);
        // True when another request is already buffered behind the body.
        return !c.buffer.isEmpty();
    }
    if (c.streaming)
        return false; // one request at a time
    const std::optional<QByteArray> taken = OriginHttp::TakeHead(c.buffer);
    if (!taken) {
        // Bytes that do not begin with one of these methods are taken as a tunnel and echoed from
        // now on, including what is already buffered.
        if (!c.buffer.isEmpty() && !c.buffer.startsWith("GET") && !c.buffer.startsWith("POST") &&
            !c.buffer.startsWith("HEAD") && !c.buffer.startsWith("PUT")) {
            c.echo = true; // not HTTP: a tunnel test
            return true;
        }
        return false;
    }
    const QByteArray head = *taken;
    // Every head is logged, even one that dropReusedRequests then refuses.
    heads << head;
    if (dropReusedRequests && c.requests > 0) {
        c.buffer.clear();
        // Queued, so the disconnect happens after this call has returned to onReadable().
        QMetaObject::invokeMethod(socket, &QTcpSocket::disconnectFromHost, Qt::QueuedConnection);
        return false;
    }
    ++c.requests;
    if (idleCloseMs > 0) {
        if (!c.idle) {
            c.idle = new QTimer(socket);
            c.idle->setSingleShot(true);
            connect(c.idle, &QTimer::timeout, socket, [this, socket] {
                ++idleClosed;
                socket->disconnectFromHost();
            });
        }
        // Restarted at each request head, so the connection is closed idleCloseMs after the latest
        // one, and idleClosed counts it.
        c.idle->start(idleCloseMs);
    }
    const auto [method, path, query] = OriginHttp::TargetOf(head);
    if (path == "/upload") {
        c.readingBody = true;
        const QByteArray lower = head.toLower();
        c.chunkedBody = lower.contains("transfer-encoding: chunked");
        const qsizetype cl = lower.indexOf("content-length: ");
        // The length is found by a lowercase search of the whole head. "content-length: " is 16
        // characters, so "Content-Length: 42" gives 42. A chunked body starts at 0.
        c.bodyLeft = c.chunkedBody || cl < 0
                         ? 0
                         : lower.mid(cl + 16, lower.indexOf("\r\n", cl) - cl - 16).toLongLong();
        // True, so body bytes already in the buffer are hashed at once.
        return true;
    }
    respond(socket, c, method, path, head, query);
    // Another request is handled now only if one is buffered and no body is still being sent.
    return !c.buffer.isEmpty() && !c.streaming;
}

using OriginHttp::Field;

void MiniOrigin::serveRange(QTcpSocket* socket, Client& c, const QByteArray& head, qint64 n, bool slow, bool cut)
{
    slow = slow || slowRanges;
    const QByteArray range = Field(head, "Range");
    const QByteArray ifRange = Field(head, "If-Range");
    // "bytes=100-199" gives from 100 and to 200, and "bytes=100-" gives to n. Without a Range
    // header the ends fall back to 0 and n, and to never exceeds n.
    const qint64 from = range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : 0;
    const QByteArray last = range.mid(range.indexOf('-') + 1).trimmed();
    const qint64 to = last.isEmpty() ? n : qMin(n, last.toLongLong() + 1); // one past the last byte
    if (!range.isEmpty())
        rangesAsked.append({from, to});
    // Counts every call, Range or not, including those answered 503 or 416. With changeAfter 1,
    // the first answer keeps the ETag it had and every later one uses "v2", so a later If-Range
    // with the old value gets a full 200.
    if (changeAfter >= 0 && rangeAnswers++ >= changeAfter)
        etag = "\"v2\"";
    int streamingNow = 0;
    for (Client* other : std::as_const(m_clients))
        streamingNow += other->streaming && other != &c ? 1 : 0;
    // Only other connections with a body still being sent count against concurrentLimit.
    if (concurrentLimit > 0 && streamingNow >= concurrentLimit) {
        socket->write("HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // A range starting at or past the end, or any range when refuseRanges is set, gets 416 with
    // the full size.
    if (!range.isEmpty() && (refuseRanges || from >= n)) {
        socket->write("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + QByteArray::number(n) +
                      "\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // An If-Range that does not match the current ETag, or ignoreRanges, turns a range request
    // into a full 200 answer.
    const bool partial = !range.isEmpty() && !ignoreRanges && (ifRange.isEmpty() || ifRange == etag);
    const qint64 start = partial ? from : 0;
    const qint64 stop = partial ? to : n;
    const qint64 length = stop - start;
    // Content-Range uses inclusive ends, so from 100 to 200 gives "bytes 100-199/n".
    QByteArray out = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(start) +
                                   '-' + QByteArray::number(stop - 1) + '/' + QByteArray::number(n) + "\r\n"
                             : QByteArray("HTTP/1.1 200 OK\r\n");
    out += "Accept-Ranges: bytes\r\nETag: " + etag + "\r\nContent-Type: video/mp4\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
    socket->write(out);
    // A cut body sends half its length and then closes, so rangeBytesSent counts only that half.
    rangeBytesSent += cut ? length / 2 : length;
    startBody(socket, c, length, cut ? length / 2 : -1, cut, slow, start);
    // The drip timer starts after startBody()'s own pump() has already sent the first piece.
    if (slow) {
        if (!c.drip) {
            c.drip = new QTimer(socket);
            connect(c.drip, &QTimer::timeout, this, [this, socket] { pump(socket); });
        }
        c.drip->start(10);
    }
}

void MiniOrigin::respond(QTcpSocket* socket, Client& c, const QByteArray& method,
                         const QByteArray& path, const QByteArray& request, const QByteArray& query)
{
    const bool head = method == "HEAD";
    const QList<QByteArray> parts = path.split('/');
    // The third part of the path is the size: "/len/5000" splits into "", "len" and "5000", so n
    // is 5000. A path with no number there gives 0.
    const qint64 n = parts.value(2).toLongLong();
    const QByteArray lengthHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: " + QByteArray::number(n) + "\r\n\r\n";
    const auto refuse = [socket](int status, const QByteArray& extra = {}) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Refused\r\n" + extra +
                      "Content-Length: 7\r\n\r\nrefused");
    };
    // Paths listed in refused take precedence over every route below.
    if (const int status = refused.value(path); status > 0) {
        refuse(status);
    } else if (path.startsWith("/range/") || path.startsWith("/slowrange/")) {
        serveRange(socket, c, request, n, path.startsWith("/slow"), false);
    } else if (path.startsWith("/flaky/")) {
        // Each /flaky/ answer cuts its body in half until cutsLeft runs out.
        const bool cut = cutsLeft > 0;
        cutsLeft -= cut ? 1 : 0;
        serveRange(socket, c, request, n, false, cut);
    } else if (path.startsWith("/busy/")) {
        if (busyLeft > 0) {
            --busyLeft;
            refuse(503);
        } else {
            serveRange(socket, c, request, n, false, false);
        }
    } else if (path.startsWith("/limited/")) {
        if (limitedLeft > 0) {
            --limitedLeft;
            refuse(429, "Retry-After: 1\r\n");
        } else {
            serveRange(socket, c, request, n, false, false);
        }
    } else if (path.startsWith("/protected/")) {
        if (Field(request, "Referer") != protectedReferer || !Field(request, "Cookie").contains(protectedCookie))
            refuse(403);
        else
            serveRange(socket, c, request, n, path.contains("/slow"), false);
    } else if (path.startsWith("/signed/")) {
        // The token is read only when the query starts with "token=", and only its first parameter
        // is used: "token=abc&x=1" gives "abc". Signed bodies are always dripped.
        const QByteArray token = query.startsWith("token=") ? query.mid(6).split('&').value(0) : QByteArray();
        if (!validTokens.contains(token))
            refuse(403);
        else
            serveRange(socket, c, request, n, true, false);
    } else if (path.startsWith("/len/")) {
        socket->write(lengthHead);
        if (!head)
            startBody(socket, c, n, -1, false);
    } else if (path.startsWith("/short/")) {
        socket->write(lengthHead);
        // Announces n bytes, sends n/2 and then closes.
        startBody(socket, c, n, n / 2, true);
    } else if (path.startsWith("/over/")) {
        socket->write(lengthHead);
        startBody(socket, c, n + kOverrun, -1, false);
    } else if (path.startsWith("/endless/")) {
        socket->write(lengthHead);
        // Half the largest qint64, so the body never finishes within a test.
        startBody(socket, c, std::numeric_limits<qint64>::max() / 2, -1, false);
    } else if (path.startsWith("/stall/")) {
        socket->write(lengthHead);
        // Sends ten bytes, then nothing, and leaves the connection open; the Client stays
        // streaming, so later requests on it wait.
        startBody(socket, c, n, 10, false);
    } else if (path.startsWith("/slow/")) {
        socket->write(lengthHead);
        startBody(socket, c, n, -1, false, true);
        if (!c.drip)
            c.drip = new QTimer(socket);
        connect(c.drip, &QTimer::timeout, this, [this, socket] { pump(socket); });
        c.drip->start(10);
    } else if (path.startsWith("/slowclose/")) {
        // No Content-Length is sent, so the close marks the end of the body.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        startBody(socket, c, n, -1, true, true);
        if (!c.drip)
            c.drip = new QTimer(socket);
        connect(c.drip, &QTimer::timeout, this, [this, socket] { pump(socket); });
        c.drip->start(10);
    } else if (path.startsWith("/close/")) {
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        startBody(socket, c, n, -1, true);
    } else if (path.startsWith("/file/")) {
        QFile file(servedFolder + u'/' + QString::fromUtf8(path.mid(6)));
        const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\n\r\n" + body);
    } else if (path.startsWith("/status/")) {
        const QByteArray body = "status page " + parts.value(2);
        // The status code is taken from the path as given, so "/status/418" answers 418.
        socket->write("HTTP/1.1 " + parts.value(2) + " Status " + parts.value(2) +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    } else if (path.startsWith("/hop/")) {
        // Each hop counts down, so "/hop/2" leads through /hop/1 and /hop/0 to /len/1000: three
        // redirects.
        const QByteArray to = n > 0 ? "/hop/" + QByteArray::number(n - 1) : QByteArray("/len/1000");
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n");
    } else if (path.startsWith("/chunked/")) {
        QByteArray out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const QByteArray body = pattern(0, n);
        // Sends 1000-byte chunks with hex sizes: n = 2500 gives chunks 3e8, 3e8 and 1f4, then the
        // closing 0 chunk.
        for (qint64 at = 0; at < n; at += 1000) {
            const QByteArray piece = body.mid(at, 1000);
            out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        }
        out += "0\r\n\r\n";
        socket->write(out);
    } else if (path == "/empty") {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/play") {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: 8\r\n\r\n"
                      "#EXTM3U\n");
    } else if (path == "/hopto") {
        // The Location is the whole query, percent-decoded.
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + QByteArray::fromPercentEncoding(query) +
                      "\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/rel") {
        socket->write("HTTP/1.1 302 Found\r\nLocation: sub/../len/10\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/redirect") {
        socket->write("HTTP/1.1 302 Found\r\nLocation: http://" +
                      serverAddress().toString().toLatin1() + ':' + QByteArray::number(serverPort()) +
                      "/len/10\r\nContent-Length: 0\r\n\r\n");
    } else if (path == "/notmod") {
        // No Content-Length is sent, because a 304 has no body.
        socket->write("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
    } else if (path == "/ws") {
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\n\r\n");
        // After the 101, every later byte on the connection is echoed.
        c.echo = true;
    } else {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
}

void MiniOrigin::startBody(QTcpSocket* socket, Client& c, qint64 total, qint64 sendOnly, bool close,
                           bool slow, qint64 base)
{
    // All body state is reset here, so one connection can send one body after another.
    c.base = base;
    c.slow = slow;
    c.streaming = true;
    c.total = total;
    c.sent = 0;
    c.sendOnly = sendOnly;
    c.closeAfter = close;
    pump(socket);
}

void MiniOrigin::pump(QTcpSocket* socket)
{
    Client* c = m_clients.value(socket);
    if (!c || !c->streaming)
        return;
    const qint64 limit = c->sendOnly >= 0 ? c->sendOnly : c->total;
    // Keep a bounded amount queued in the socket: back-pressure from the reader.
    while (c->sent < limit && socket->bytesToWrite() < 1024 * 1024) {
        // Fast bodies go in 256 KiB pieces. A slow body first sends up to slowBurst at once, then
        // 4096 bytes per tick, so with slowBurst 8192 the first tick sends 8192 bytes and each
        // later one 4096.
        const qint64 piece = !c->slow ? 256 * 1024 : c->sent < slowBurst ? slowBurst - c->sent : 4096;
        const qint64 n = qMin<qint64>(piece, limit - c->sent);
        socket->write(pattern(c->base + c->sent, n));
        c->sent += n;
        if (c->slow)
            break; // one piece per tick of the drip timer
    }
    // Waits until the socket has written everything; the next bytesWritten or drip tick calls
    // pump() again.
    if (c->sent < limit || socket->bytesToWrite() > 0)
        return;
    if (c->sendOnly >= 0 && !c->closeAfter)
        return; // a stall: the rest never comes
    // The body is done: unless the connection is closing, a request already in the buffer is
    // handled now.
    c->streaming = false;
    if (c->drip)
        c->drip->stop();
    if (c->closeAfter)
        socket->disconnectFromHost();
    else if (!c->buffer.isEmpty())
        onReadable(socket);
}
