#pragma once

#include "Playlists.h"

#include <QHash>

// The reader of HLS playlists (.m3u8), master and media.
namespace Playlists {

// EXT-X-DEFINE variables by name.
using HlsVariables = QHash<QString, QString>;

struct HlsPlaylist
{
    bool isMaster = false;
    QList<Variant> variants;  // master only
    QList<Rendition> audio;   // master only
    QList<Rendition> subtitles; // master only: WebVTT renditions
    Track track;              // media only
    bool isProtected = false; // a session key the program cannot use
    HlsVariables variables;   // as defined at its end: what a media playlist of a master may IMPORT
    QString error;            // not empty: nothing else holds
};

// An HLS playlist; relative URIs are resolved against base. A media
// playlist's EXT-X-DEFINE:IMPORT takes the variables of the multivariant
// playlist it was listed in (imported); QUERYPARAM takes base's query.
HlsPlaylist ReadHls(const QByteArray& text, const QUrl& base, const HlsVariables& imported = {});

// Whether the text starts as an HLS playlist does.
bool LooksLikeHls(const QByteArray& text);

} // namespace Playlists
