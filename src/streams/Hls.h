#pragma once

#include "Playlists.h"

// The reader of HLS playlists (.m3u8), master and media.
namespace Playlists {

struct HlsPlaylist
{
    bool isMaster = false;
    QList<Variant> variants;  // master only
    QList<Rendition> audio;   // master only
    QList<Rendition> subtitles; // master only: WebVTT renditions
    Track track;              // media only
    bool isProtected = false; // a session key the program cannot use
    QString error;            // not empty: nothing else holds
};

// An HLS playlist; relative URIs are resolved against base.
HlsPlaylist ReadHls(const QByteArray& text, const QUrl& base);

// Whether the text starts as an HLS playlist does.
bool LooksLikeHls(const QByteArray& text);

} // namespace Playlists
