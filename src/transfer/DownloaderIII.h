#pragma once

#include "JobError.h"
#include "PartPlan.h"
#include "Network.h"
#include "Retrier.h"
#include "SpeedLimit.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>


class QNetworkAccessManager;

// Fetches one URL at a time in the background and reports as signals.
//
// Transfer (BeginDownload): the body is streamed into "<target>.part" as it
// arrives, so memory stays bounded whatever the size, and the .part is renamed
// onto the target only once the body is complete. Exactly one of
// DownloadComplete, DownloadCancelled or DownloadError ends a transfer; one
// that does not complete never touches a file already under the target name,
// and leaves what arrived in the .part. A .part (or its folder) deleted or
// replaced while the body arrives ends the transfer as an error: the bytes
// went into a file nobody can reach.
//
// A transfer may continue a .part (setResume): it asks for the rest with
// Range and If-Range. A 206 appends; a 200, a 416 or a changed validator
// starts over from the first byte, and RestartNote says why.
//
// Several connections: when the first answer shows that the server sends
// parts (Accept-Ranges: bytes, a known size, a validator), the transfer is
// split over up to setConnections() connections. The parts write straight
// into their places of one .part of the full size. Which range goes to which
// connection, stealing work and the server's limit are PartPlan's to
// decide; a server that changes the file or sends no parts is fetched again
// over one connection. All engines together keep to the ConnectionBudget.
//
// Requests, redirects and the reading of answers follow HttpRules: redirects
// are followed here, not by the network layer, so that a cookie or a login
// given with setRequestHeaders never goes to another host; whether a
// failure may pass is RetryPolicy's to say.
//
// Size probe (GetURLFileSize): the size is read from the response head and
// the read is aborted before the body comes; a server that announces no size
// is read to the end (the body is dropped) and the probe ends silently.
//
// Speed limit: bodies are read only as fast as the SpeedLimit given (the
// program's by default) lets them; what waits stays in the connection, so
// the server slows down. A limited transfer adds connections one at a time,
// and only while the limit is not yet reached: more would only wait.
//
// The download jobs own one engine each; the main window owns five probes.
class DownloaderIII : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultInactivityMs = 30'000;
    // Progress is reported at most this often (plus one final report).
    static constexpr int ProgressIntervalMs = 100;
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Ranges = PartPlan::Ranges; // [start, end) byte ranges
    static constexpr qint64 MinPart = PartPlan::MinPart;
    // The first connection is timed this long before the transfer is split:
    // one that already brings this many bytes a second is not held back by
    // the server, and more connections would only cost CPU. Only the second
    // half of that time is measured: a server that caps each connection
    // still fills the socket's buffers at once, and then pauses.
    static constexpr int SplitProbeMs = 25;
    static constexpr qint64 FastEnoughBytesPerSecond = 64 * 1000 * 1000;
    // The wait before a cut part is fetched again.
    static constexpr int PartRetryBaseMs = 200;
    // Under a speed limit: the first connection is timed this long before a
    // split, and one more connection is tried at most this often.
    static constexpr int LimitedSplitProbeMs = 300;
    static constexpr int LimitedRampMs = 500;
    // The share of the limit left unused that calls for one more connection.
    static constexpr double UnusedToGrow = 0.15;

    // network: the program's one owner of connections and limits; null
    // gives this engine one of its own.
    explicit DownloaderIII(QObject* parent = nullptr, Network* network = nullptr);
    ~DownloaderIII() override;

    void BeginDownload(const QString& url, const QString& path);
    void GetURLFileSize(const QString& url);
    // Stops the running read: true and DownloadCancelled when one ran,
    // false and DownloadError when none did.
    bool CancelAllDownload(bool Abort = false);

    QString URL() const { return m_url; }
    QString Filename() const { return m_filename; }
    qint64 FileSize() const { return m_fileSize; }
    qint64 CurBytes() const { return m_curBytes; }
    bool Cancelled() const { return m_cancelled; }
    bool isRunning() const { return m_reply != nullptr || m_inParts; }
    // Where a transfer writes until the body is complete.
    static QString PartFileOf(const QString& target) { return target + QStringLiteral(".part"); }
    // Why the last transfer or probe failed.
    JobError LastError() const { return m_error; }

    int Speed = 0;
    bool Aborted = false;
    bool bSizeProbe = false;

    // No byte for this long (connecting included) ends the read as timed out.
    void setInactivityTimeout(int ms) { m_inactivityMs = ms; }
    // Tests and special owners may give their own network access.
    void setNetworkAccessManager(QNetworkAccessManager* manager) { m_network = manager; }
    // Request fields the browser sent with the request that led here (its
    // Referer, Cookie, User-Agent, Origin, Authorization); kept for every
    // read until changed. A Cookie or Authorization goes only to the host
    // it was given for.
    void setRequestHeaders(const Headers& headers) { m_headers = headers; }
    // The next BeginDownload continues the .part when it holds bytes and the
    // server still has the version named by validator (an ETag or a date).
    void setResume(const QByteArray& validator) { m_resumeValidator = validator; }
    // With setResume: the ranges of a .part of the full size (total) that a
    // transfer in parts filled; only the rest is fetched.
    void setResumeParts(const Ranges& done, qint64 total)
    {
        m_resumeDone = done;
        m_resumeTotal = total;
    }
    // Connections for one transfer, 1..16 (1: never in parts).
    void setConnections(int connections) { m_connections = qBound(1, connections, PartPlan::MostConnections); }
    // The bucket the bodies are read through (not owned); null for none.
    void setSpeedLimit(SpeedLimit* limit) { m_limit = limit; }
    // The ranges of the .part filled so far, when the transfer runs in parts.
    Ranges DoneRanges() const;
    int ConnectionsUsed() const;
    // The parts being fetched, each from its next byte to its end; one for
    // a transfer on one connection.
    QList<PartPlan::Part> RunningParts() const;
    // Says how many connections the server allowed, once it refused one.
    QString ConnectionNote() const { return m_plan.limitNote(); }

    // What the last answer said of the file.
    QByteArray Validator() const { return m_validator; }       // its ETag, else its Last-Modified
    QString DispositionName() const { return m_dispositionName; } // the name a Content-Disposition gives
    QString ContentType() const { return m_contentType; }
    QString FinalUrl() const { return m_currentUrl.toString(); }
    qint64 ResumedFrom() const { return m_resumedFrom; }     // bytes the transfer did not fetch again
    QString RestartNote() const { return m_restartNote; }    // why a continued transfer started over
    int RetryAfterMs() const { return m_retryAfterMs; }      // the server's Retry-After, or -1

    // Bytes per millisecond, halves rounded to even; 0 when no time has passed.
    static int ComputeSpeed(qint64 bytes, qint64 ms);

Q_SIGNALS:
    void DownloadProgress(qint64 CurBytes);
    void DownloadComplete(qint64 MaxBytes);
    void DownloadCancelled(qint64 bytes);
    void DownloadError(const QString& description);

private:
    void reset(const QString& url, const QString& filename);
    void start();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    bool followRedirect();
    void startOver(const QString& note);
    QNetworkRequest requestFor(const QUrl& url) const;
    bool maySplit() const;
    // Splits the transfer, with this many connections for a start.
    void switchToParts(int connections);
    int splitProbeMs() const;
    void splitProbeTick();
    void decideSplit();
    void fillConnections();
    void startPart();
    void onPartHead(int id);
    void onPartData(int id);
    void onPartFinished(int id);
    // The part's connection closes; the next ranges get connections.
    void endPart(int id);
    void closePart(int id);
    void dropParts();
    void oneConnectionAgain(const QString& note);
    void completeTransfer();
    // Bytes of available the speed limit lets this engine read now; 0 means
    // wait: reading goes on once the bucket refills.
    qint64 allowance(qint64 available);
    void readAgain();
    void rampConnections();
    void reportProgress(bool force);
    void fail(const JobError& error);
    void dropReply();
    JobError replyError() const;
    QNetworkAccessManager* network();
    // Ends the transfer as failed when the path no longer names the open file.
    bool failIfTargetGone();
    // A write into the .part failed with errno error: a full disk, or the
    // reason given (the system's words for the error when none is).
    void failWrite(int error, const QString& reason = {});
    int status() const;

    QString m_url;
    QUrl m_currentUrl;
    QString m_firstHost;
    QString m_filename;
    qint64 m_fileSize = 0;
    qint64 m_curBytes = 0;
    qint64 m_reportedBytes = -1;
    qint64 m_offset = 0;      // where this read's body goes in the .part
    qint64 m_resumedFrom = 0; // bytes kept from an earlier transfer
    bool m_cancelled = false;
    bool m_headHandled = false;
    QFile m_file; // the .part while a transfer runs
    JobError m_error;
    Headers m_headers;
    QByteArray m_resumeValidator;
    QByteArray m_validator;
    QString m_dispositionName;
    QString m_contentType;
    QString m_restartNote;
    int m_retryAfterMs = -1;
    int m_redirects = 0;
    // Identity of the open target file, to notice it being deleted or replaced.
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
    QPointer<QNetworkReply> m_reply;
    Network* m_net;
    QNetworkAccessManager* m_network = nullptr;
    QElapsedTimer m_started;
    QElapsedTimer m_lastReport;
    QTimer m_inactivity;
    QTimer m_progressTimer;
    int m_inactivityMs = DefaultInactivityMs;
    // Transfer in parts: the plan, and the answer each running part reads.
    PartPlan m_plan;
    QHash<int, QPointer<QNetworkReply>> m_partReplies;
    QHash<int, QNetworkAccessManager*> m_partLanes; // the network's lane of each ranged part
    int m_connections = 1;
    Retrier m_partRetries; // the parts' failures, all together
    bool m_inParts = false;
    bool m_oneConnection = false; // the server sends no usable parts
    Ranges m_resumeDone;
    qint64 m_resumeTotal = 0;
    Ranges m_lastDone; // what the parts had filled when they stopped
    bool m_counted = false; // the single reply holds one of the connections in total
    bool m_splitPending = false; // timing the first connection before a split
    bool m_splitMeasuring = false; // past the first half of that time
    QTimer m_splitTimer;
    QElapsedTimer m_splitClock;
    qint64 m_splitFrom = 0;
    // Speed limit.
    SpeedLimit* m_limit;
    QList<SpeedLimit::Use> m_limitUse; // the limits' use at the last look
    bool m_finishPending = false; // the answer ended, with bytes still to read
    int m_connectionCap = 0; // connections a limited transfer may use for now
    QTimer m_ramp;
    qint64 m_speedRate = 0;   // the limit the Speed was measured under
    qint64 m_speedFrom = 0;   // bytes when that measure started
    QElapsedTimer m_speedClock;
};
