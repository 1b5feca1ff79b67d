#pragma once

#include "Playlists.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QString>

class QNetworkAccessManager;

// Where a small frame of a video is taken from: a remote file (its first
// megabytes, read with the request's own fields), a stream's first segment
// (with its init section, decrypted where the stream says so), or a file on
// this computer.
struct FrameSource
{
    QString url;            // a remote media file, or
    QList<Resource> pieces; // a stream's init section and first segment, in play order, or
    QString file;           // a file here
    QString keyUrl;         // the AES-128 key of the stream's segment; empty: clear
    QByteArray iv;          // its IV (16 bytes)
    QList<QPair<QByteArray, QByteArray>> headers; // Referer, Cookie, User-Agent: sent, never shown
    bool isEmpty() const { return url.isEmpty() && pieces.isEmpty() && file.isEmpty(); }
};

// Takes one frame a few seconds into each video it is given, about Width
// pixels wide, as a JPEG of a few kilobytes, with ffmpeg (on one thread, in
// the idle scheduling class).
// The media reaches ffmpeg through a pipe: the bytes are fetched here, so the
// request's cookie never shows on a command line, and nothing is written to
// disk. At most MaxRunning grabs run at once, each within the time limit;
// the rest wait their turn. A grab that cannot give a frame says why
// (Missed) and nothing else happens.
class FrameGrabber : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxRunning = 2;
    static constexpr int Width = 160;
    // The first bytes of a remote file read at most: a few seconds of video
    // at any usual rate, and never the whole of a film.
    static constexpr qint64 MaxFileBytes = 8 * 1024 * 1024;
    static constexpr qint64 MaxPieceBytes = 16 * 1024 * 1024;
    static constexpr int MaxFrameBytes = 32 * 1024; // as much as the browser's list takes
    static constexpr int DefaultTimeLimitMs = 20'000;
    // Waiting grabs beyond this are dropped, the oldest first.
    static constexpr int MaxWaiting = 400;

    explicit FrameGrabber(QNetworkAccessManager* network, QObject* parent = nullptr);
    ~FrameGrabber() override;

    // Tests give their own; empty: the ffmpeg on the PATH.
    void setFfmpeg(const QString& program) { m_ffmpeg = program; }
    void setTimeLimit(int ms) { m_limitMs = ms; }
    // The bucket the media is read through (the program's speed limit; not
    // owned); null: none.
    void setSpeedLimit(class SpeedLimit* limit) { m_speedLimit = limit; }

    // Queues a grab under key; one already waiting or running for the key
    // is left as it is.
    void Grab(const QString& key, const FrameSource& source);
    // Drops the key's grab, waiting or running; nothing is reported of it.
    void Cancel(const QString& key);
    int running() const { return int(m_running.size()); }
    bool busyWith(const QString& key) const;

    // The picture size a JPEG says it has; invalid when the bytes are no
    // whole JPEG (no start or end marker, no frame header).
    static QSize JpegSize(const QByteArray& jpeg);

Q_SIGNALS:
    void Grabbed(const QString& key, const QByteArray& jpeg);
    void Missed(const QString& key, const QString& why);

private:
    class Run;
    void next();
    void ended(const QString& key, const QByteArray& jpeg, const QString& why);

    QNetworkAccessManager* m_network;
    QString m_ffmpeg;
    int m_limitMs = DefaultTimeLimitMs;
    class SpeedLimit* m_speedLimit = nullptr;
    QList<QPair<QString, FrameSource>> m_waiting;
    QHash<QString, Run*> m_running;
};
