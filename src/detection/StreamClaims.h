#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The streams seen this session, and what belongs to them: their segments,
// init sections and keys by URL, and the folder their segments come from.
// A media request that one of them claims is a piece of a stream the user
// was offered already, never an offer of its own. The newest streams are
// kept, up to a bound.
class StreamClaims
{
public:
    static constexpr int MaxStreams = 64;

    // Claims a stream's resources for its playlist or manifest.
    void Claim(const QString& manifestUrl, const QStringList& resources);
    // Whether the stream of this playlist or manifest is claimed already.
    bool HasStream(const QString& manifestUrl) const;
    // Whether the URL is (or repeats) a piece of a claimed stream: one of
    // its resources (the query aside), or a segment-like file under the
    // folder of its playlist or of its segments.
    bool Claims(const QString& url) const { return !StreamOf(url).isEmpty(); }
    // The playlist or manifest of the stream that claims the URL, or empty.
    QString StreamOf(const QString& url) const;
    void Forget(const QString& manifestUrl);
    // Whether the URL names a file of a kind streams are cut into (.ts, .m4s, ...).
    static bool LooksLikePiece(const QString& url);

private:
    struct Stream
    {
        QString manifest;
        QString host;
        QStringList folders; // paths ending with "/"
        QSet<QString> paths; // host + path of each resource
    };
    QList<Stream> m_streams;
};

// The last request heads seen, so that an answer reported for its
// Content-Type finds the request fields of the request it answers.
class RecentHeads
{
public:
    static constexpr int Capacity = 32;
    void Add(const QString& head);
    // The head of the latest request for the URL, or an empty string.
    QString Find(const QString& url) const;

private:
    QStringList m_heads;
};
