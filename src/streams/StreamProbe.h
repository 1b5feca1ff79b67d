#pragma once

#include "transfer/JobError.h"
#include "FrameGrab.h"
#include "Playlists.h"

#include <QObject>
#include <QPair>

class QNetworkAccessManager;
class StreamFetch;

// What a stream offers the user: one choice per variant, best first.
struct StreamOffer
{
    // A separate audio or subtitle rendition: a language, a description.
    struct Audio
    {
        QString ref;      // as audioRef
        QString label;    // "English (eng)"
        QString language; // as the stream says it, or empty
        QString name;
    };
    struct Choice
    {
        QString label;     // for the Quality chooser
        QString videoRef;  // HLS: the media playlist URL; DASH: the representation id
        QString audioRef;  // the separate audio (the default rendition), or empty
        qint64 approxBytes = 0; // bandwidth x duration; 0 when unknown
        bool audioOnly = false;
        QList<Audio> audios; // every rendition it may have, the default first
        QList<Audio> subtitles; // its subtitle tracks (WebVTT), the default first
    };
    QString url; // the playlist or manifest
    Playlists::Kind kind = Playlists::Kind::Hls;
    QList<Choice> choices;
    double duration = 0; // seconds; 0 when live or unknown
    bool live = false;
    // The segments, init sections and keys of the best choice: captures of
    // these are the stream's own, never offers of their own.
    QStringList resources;
    // Text tracks the stream has that cannot be kept, each with why.
    QStringList unkept;
    // HLS: the variables the multivariant playlist defines for its media playlists.
    QHash<QString, QString> variables;
    // The first segment of the best choice's video, with its init section
    // and key: where a frame of the stream is taken from.
    FrameSource sample;
};

// Reads a captured playlist or manifest, with the request fields of its
// capture, far enough to offer it: the variants, their separate audio, the
// duration (HLS: from the best variant's media playlist) and whether it is
// protected. Reports Ready, Protected or Failed, once per Read.
class StreamProbe : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    explicit StreamProbe(QObject* parent = nullptr);
    ~StreamProbe() override;

    void setNetworkAccessManager(QNetworkAccessManager* network) { m_network = network; }
    void Read(const QString& url, const Headers& headers);
    QString URL() const { return m_offer.url; }
    Headers RequestHeaders() const { return m_headers; }

    // The sentence of the status line for a stream under DRM.
    static QString ProtectedText();

Q_SIGNALS:
    void Ready(const StreamOffer& offer);
    // Under DRM; its length in seconds where the probe read it (0 when not), or live.
    void Protected(const QString& url, double duration = 0, bool live = false);
    void Failed(const QString& url, const JobError& error);

private:
    void onText(const QByteArray& body, const QUrl& url, const JobError& error, int depth);
    void onMedia(const QByteArray& body, const QUrl& url, const JobError& error);
    void fail(const QString& why);
    // The track's init sections, keys and segments become the offer's own.
    void claim(const Playlists::Track& track);

    QNetworkAccessManager* m_network = nullptr;
    StreamFetch* m_fetch = nullptr;
    Headers m_headers;
    StreamOffer m_offer;
    QList<Playlists::Variant> m_variants;
    QList<Playlists::Rendition> m_audio;
    QList<Playlists::Rendition> m_subtitles;
};

Q_DECLARE_METATYPE(StreamOffer)
