/*
 * Serves a folder's files to local HTTP clients, applying the fault fields at answer time. Each
 * socket keeps its unread bytes and a busy flag as dynamic properties. serve() takes one complete
 * request head, waits delayMs if set, and passes the head to answer(). answer() either parks it
 * for a held path or writes the whole response, then queues serve() again when input is left.
 * inFlight counts heads taken and not yet answered, and maxInFlight keeps its peak.
 */
#include "FolderOrigin.h"
#include "OriginHttp.h"

#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

FolderOrigin::FolderOrigin(const QString& root, QObject* parent) : QTcpServer(parent), folder(root)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
    listen(QHostAddress::LocalHost, 0);
}

QString FolderOrigin::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
}

void FolderOrigin::serve(QTcpSocket* socket)
{
    // One request at a time per connection: the next is read after the answer.
    if (socket->property("busy").toBool())
        return;
    // Leftover bytes from earlier reads are joined with the new ones, so a head split across
    // several reads is found once it is complete; the remainder is stored back either way.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    const std::optional<QByteArray> taken = OriginHttp::TakeHead(buffer);
    socket->setProperty("buffer", buffer);
    if (!taken)
        return;
    const QByteArray head = *taken;
    socket->setProperty("busy", true);
    // Counted before any delay, so delayed and held requests both count as in flight.
    maxInFlight = qMax(maxInFlight, ++inFlight);
    if (delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        // Precisely the delay asked for: a coarse timer may add 5 % to each.
        QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, guard, head] {
            // A client that went away during the delay gets no answer, but the count taken in
            // serve() is still given back.
            if (guard)
                answer(guard, head);
            else
                --inFlight;
        });
    } else {
        answer(socket, head);
    }
}

void FolderOrigin::release(const QString& path)
{
    held.remove(path);
    // Swapped out first because answer() appends again any request whose path is still held.
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& [socket, head] : waiting) {
        if (socket)
            answer(socket, head);
        else
            --inFlight; // the client went away
    }
}

void FolderOrigin::answer(QTcpSocket* socket, const QByteArray& head)
{
    const OriginHttp::Target target = OriginHttp::TargetOf(head);
    // The target is decoded and loses its leading slash, so "/a%20b.ts" is looked up as "a b.ts".
    const QString path = QUrl::fromPercentEncoding(target.path).mid(1);
    // The socket stays busy and the request stays counted until release() replays this same head.
    if (held.contains(path)) {
        m_waiting.append({socket, head});
        return;
    }
    --inFlight;
    heads << head;
    requested << path;
    int status = 200;
    QByteArray body;
    const QByteArray type = contentTypes.value(path, OriginHttp::ContentTypeOf(path.toUtf8()));
    const bool refused = std::any_of(demanded.keyBegin(), demanded.keyEnd(), [&](const QByteArray& field) {
        return OriginHttp::Field(head, field) != demanded.value(field);
    });
    // The checks run in order, so a request refused with 403 never uses up one of the path's 503
    // answers.
    if (refused) {
        status = 403;
    } else if (busyLeft.value(path) > 0) {
        --busyLeft[path];
        status = 503;
    } else if (missing.contains(path) || path.contains(QLatin1String(".."))) {
        status = 404;
    } else if (generated.contains(path)) {
        body = generated.value(path)();
    } else {
        QFile file(folder + QLatin1Char('/') + path);
        if (file.open(QIODevice::ReadOnly))
            body = file.readAll();
        else
            status = 404;
    }
    const QByteArray reason = status == 200   ? "OK"
                              : status == 503 ? "Service Unavailable"
                              : status == 403 ? "Forbidden"
                                              : "Not Found";
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nContent-Type: " + type +
                     "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n\r\n";
    // A HEAD answer keeps the headers, Content-Length of the body included, but sends no body.
    socket->write(out + (target.method == "HEAD" ? QByteArray() : body));
    socket->setProperty("busy", false);
    // Requests that arrived while the socket was busy raise no new readyRead, so serve() is queued
    // to read them.
    if (socket->bytesAvailable() > 0 || !socket->property("buffer").toByteArray().isEmpty())
        QTimer::singleShot(0, socket, [this, socket] { serve(socket); });
}
