#pragma once

#include "JobError.h"
#include "Resource.h"
#include "SpeedLimit.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;


// Fetches one small resource into memory: a playlist, a manifest, a key, or
// a segment given as a byte range. Redirects are followed here so that a
// Cookie or Authorization of the browser never goes to another host; an
// answer larger than the limit, or silent for the inactivity time, fails.
// Exactly one call of done comes, never from inside get(), unless the
// fetch is dropped with its owner.
class StreamFetch : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Done = std::function<void(const QByteArray& body, const QUrl& finalUrl, const JobError& error)>;

    StreamFetch(QNetworkAccessManager* network, const Headers& headers, QObject* parent = nullptr);
    ~StreamFetch() override;

    void setInactivityTimeout(int ms) { m_inactivityMs = ms; }
    // The bucket answers are read through (not owned); null: no limit.
    void setSpeedLimit(SpeedLimit* limit) { m_limit = limit; }
    // The answer's bytes go to sink as they come, instead of into the body
    // done is given, and only its first maxBytes are read: reaching them ends
    // the fetch without an error (the first bytes of a file are wanted). A
    // sink that returns false takes nothing more until resume(); meanwhile
    // the connection is not read (the server waits).
    void setSink(std::function<bool(const QByteArray& chunk)> sink) { m_sink = std::move(sink); }
    void resume();
    void get(const Resource& resource, qint64 maxBytes, Done done);
    void abort();
    bool isRunning() const { return m_reply != nullptr; }

private:
    void send(const QUrl& url);
    void finished();
    void onData();
    // Reads what the speed limit lets through; false when some waits.
    bool drain();
    void take(const QByteArray& chunk);
    void complete(const QByteArray& body, const JobError& error);

    QNetworkAccessManager* m_network;
    Headers m_headers;
    QString m_firstHost;
    Resource m_resource;
    qint64 m_maxBytes = 0;
    Done m_done;
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    int m_redirects = 0;
    int m_inactivityMs = 30'000;
    QTimer m_inactivity;
    QByteArray m_body;
    std::function<bool(const QByteArray&)> m_sink;
    bool m_held = false;
    qint64 m_received = 0;
    SpeedLimit* m_limit = nullptr;
};
