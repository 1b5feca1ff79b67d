#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A web server on 127.0.0.1 that serves the files of one folder over
// HTTP/1.1 with keep-alive, for stream tests and benchmarks. Every request
// path is logged. Faults on demand: a delay before every answer, a number
// of 503 answers for a path, 404 for a path, and paths whose body is made
// on each request (a live playlist that grows), paths held unanswered until
// the test releases them.
class FolderOrigin : public QTcpServer
{
    Q_OBJECT
public:
    explicit FolderOrigin(const QString& folder, QObject* parent = nullptr);

    QString folder;
    int delayMs = 0;
    QHash<QString, int> busyLeft;  // path -> 503 answers still to give
    QSet<QString> missing;         // paths answered 404
    QSet<QString> held;            // paths answered only at release()
    QHash<QString, std::function<QByteArray()>> generated; // path -> body
    QHash<QByteArray, QByteArray> demanded;  // field -> the value every request must carry, else 403
    QHash<QString, QByteArray> contentTypes; // path -> Content-Type, over the one by extension
    QStringList requested;         // paths asked for, in order
    QList<QByteArray> heads;       // the request heads
    int inFlight = 0;              // requests read and not yet answered
    int maxInFlight = 0;

    QString url(const QString& path) const;
    int count(const QString& path) const { return int(requested.count(path)); }
    // Answers the requests for a held path, and those to come.
    void release(const QString& path);

private:
    void serve(class QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_waiting; // held requests
};
