#pragma once

#include "transfer/Resource.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

// What the readers of the two stream formats the browser plays (HLS in
// Hls.h, DASH in Dash.h) give: plain lists of absolute URLs, tracks of
// segments, the variants a user chooses from. The readers take the text a
// server sent and the URL it came from and fetch nothing; anything they
// cannot read is an error with a sentence for the user, never a partial list.
namespace Playlists {

// More segments than this in one track is refused: no real stream has them,
// and a list that long only costs memory.
constexpr int MaxSegments = 100000;
// Master playlists that point at master playlists are followed this deep.
constexpr int MaxDepth = 3;
// A playlist or manifest larger than this is not read.
constexpr qint64 MaxTextBytes = 16 * 1024 * 1024;

enum class Kind { Hls, Dash };

using ::Resource;

struct Key
{
    QString url;     // of the 16-byte AES-128 key
    QByteArray iv;   // 16 bytes, or empty: the segment's sequence number
    bool operator==(const Key&) const = default;
};

struct Segment
{
    Resource media;
    double duration = 0; // seconds
    qint64 sequence = 0; // unique within the track, rising
    int key = -1;        // into Track::keys; -1: not encrypted
    int init = -1;       // into Track::inits; -1: none
    int period = 0;      // DASH: the Period it plays in, counted from 0
};

// One track's segments: an HLS media playlist, or one DASH representation.
struct Track
{
    QList<Segment> segments;
    QList<Key> keys;
    QList<Resource> inits;
    double targetDuration = 0;
    bool live = false;       // more segments will come
    bool isProtected = false; // DRM: no key we may use
    double Duration() const;
};

// A choice the user is offered: one video (or audio-only) variant.
struct Variant
{
    QString url;  // HLS: the media playlist; DASH: the representation id
    qint64 bandwidth = 0; // bits per second
    int width = 0;
    int height = 0;
    QString codecs;
    QString audioGroup; // HLS: the group of separate audio renditions
    bool audioOnly = false;
    QString subtitleGroup; // HLS: the group of its subtitle renditions
};

// A separate audio or subtitle track a variant may play with.
struct Rendition
{
    QString url; // HLS: the media playlist; DASH: the representation id
    QString group;
    QString name;
    QString language;
    qint64 bandwidth = 0;
    QString codecs;
    bool isDefault = false;
};

// A stream's length as "4:05" or "1:02:03" (seconds rounded), "live" for a
// live stream, or empty when it is not known.
QString LengthText(double seconds, bool live);

// A reference of a playlist or manifest made absolute against its base.
QString Resolve(const QUrl& base, const QString& reference);

// The variants best first: most pixels, then most bits per second.
void SortBestFirst(QList<Variant>& variants);
// "1280x720, 2.5 Mbit/s, avc1.64001f" for the Quality chooser.
QString Describe(const Variant& variant);

} // namespace Playlists
