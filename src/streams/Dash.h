#pragma once

#include "Playlists.h"

#include <QDateTime>

// The reader of DASH manifests (.mpd).
namespace Playlists {

struct DashManifest
{
    QList<Variant> variants; // video representations (url: the id)
    QList<Rendition> audio;  // audio representations (url: the id)
    QList<Rendition> subtitles; // WebVTT text representations (url: the id)
    // By representation reference: its id, or where an id is missing or
    // used twice, its place ("#set.representation", counted from 1).
    QList<QPair<QString, Track>> tracks;
    // Text tracks that cannot be kept, each with why ("English (TTML): ...").
    QStringList unkept;
    bool live = false;
    bool isProtected = false;
    double duration = 0;     // seconds; 0 when unknown (live)
    double updateEvery = 0;  // seconds between fetches of a live manifest
    QString error;
    const Track* TrackOf(const QString& id) const;
};

// A DASH manifest; now places the segments of a live one without a timeline.
DashManifest ReadDash(const QByteArray& text, const QUrl& base, const QDateTime& now);

// Whether the text starts as a DASH manifest does.
bool LooksLikeDash(const QByteArray& text);

} // namespace Playlists
