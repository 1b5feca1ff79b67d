#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

// An origin server on 127.0.0.1 for the capture tests, answering canned
// routes and recording the request heads it was sent:
//   /len/N       N pattern bytes with Content-Length
//   /chunked/N   N pattern bytes, chunked
//   /close/N     N pattern bytes, ended by closing the connection
//   /slowclose/N the same with no size said, 4 KiB every 10 ms
//   /empty       Content-Length: 0
//   /play        a tiny HLS playlist known only by its Content-Type
//   /redirect    302 to /len/10
//   /rel         302 to the relative "sub/../len/10"
//   /hopto?URL   302 to the (percent-encoded) URL
//   /notmod      304
//   /upload      the SHA-256 (hex) of the request body, read by its framing
//   /ws          101 Switching Protocols, then echoes bytes
//   /file/NAME   the file NAME of servedFolder
//   /status/N    status N with a short body
//   /hop/N       302 to /hop/N-1; /hop/0 redirects to /len/1000
//   /short/N     announces N bytes, sends half, closes
//   /stall/N     announces N bytes, sends 10, then nothing
//   /over/N      announces N bytes, sends N + kOverrun, keeps the connection
//   /endless/N   announces N bytes, sends pattern bytes until the client leaves
//   /slow/N      N pattern bytes with Content-Length, 4 KiB every 10 ms
// Files served with ranges (206 to "Range: bytes=N-", unless If-Range names
// another version than `etag`) and logged in `heads`:
//   /range/N      N pattern bytes
//   /slowrange/N  the same, 4 KiB every 10 ms
//   /flaky/N      the first `cutsLeft` answers close halfway through the body
//   /busy/N       503 while `busyLeft` > 0
//   /limited/N    429 with "Retry-After: 1" while `limitedLeft` > 0
//   /protected/N  403 unless the request has `protectedReferer` and `protectedCookie`
//   /signed/N     403 unless its ?token= is one of `validTokens`
// A path in `refused` is answered with its status instead (a link that
// has expired). A query string is ignored when routing. Any other connection that does
// not speak HTTP is echoed byte for byte.
class MiniOrigin : public QTcpServer
{
    Q_OBJECT
public:
    explicit MiniOrigin(QObject* parent = nullptr);

    static QByteArray pattern(qint64 offset, qint64 size);
    static constexpr qint64 kOverrun = 100;

    QString servedFolder;
    QHash<QByteArray, int> refused;
    QByteArray etag = "\"v1\"";
    bool ignoreRanges = false; // every answer is 200 with the whole file
    bool slowRanges = false;   // every range route drips as /slowrange does
    bool refuseRanges = false; // every Range gets 416
    // A dripping answer first sends this many bytes at once, as a server that
    // caps each connection fills the socket's buffers before it paces them.
    qint64 slowBurst = 0;
    int cutsLeft = 0;
    int busyLeft = 0;
    int limitedLeft = 0;
    QByteArray protectedReferer;
    QByteArray protectedCookie;
    QList<QByteArray> validTokens;
    // Bytes of bodies sent by the range routes, to measure what a resume saved.
    qint64 rangeBytesSent = 0;
    // More range bodies at once than this get 503 (0: no limit).
    int concurrentLimit = 0;
    // After this many range answers the file changes (its ETag becomes "v2"); -1: never.
    int changeAfter = -1;
    int rangeAnswers = 0;
    // The "Range: bytes=a-b" of every range request, in order, as [a, b + 1).
    QList<QPair<qint64, qint64>> rangesAsked;
    // A kept-alive connection is closed after this long without a request (0: never).
    int idleCloseMs = 0;
    int idleClosed = 0; // connections so closed
    // A second request on one connection is met by closing it unanswered, as
    // an origin does that closes an idle connection just as a request comes.
    bool dropReusedRequests = false;
    QList<QByteArray> heads;
    int connections = 0;
    // Connections closed by the client while their body was still being sent.
    int closedMidBody = 0;
    // Connections open now (an earlier client's close may still be on its way).
    int openConnections() const { return int(m_clients.size()); }

private:
    struct Client;
    void onReadable(QTcpSocket* socket);
    bool handle(QTcpSocket* socket, Client& c);
    void respond(QTcpSocket* socket, Client& c, const QByteArray& method, const QByteArray& path,
                 const QByteArray& head, const QByteArray& query);
    void serveRange(QTcpSocket* socket, Client& c, const QByteArray& head, qint64 n, bool slow, bool cut);
    void pump(QTcpSocket* socket);
    void startBody(QTcpSocket* socket, Client& c, qint64 total, qint64 sendOnly, bool close,
                   bool slow = false, qint64 base = 0);

    QHash<QTcpSocket*, Client*> m_clients;
};
