#pragma once

#include "StreamTrack.h"

#include <QHash>
#include <QList>
#include <QString>

class QJsonObject;

// What the user chose of a stream: the variant, its audio and the further
// tracks kept beside them. Made once by the download dialog and carried
// whole to the job list, the saved list and the stream job.
struct StreamChoice
{
    QString videoRef; // HLS: the media playlist URL; DASH: the representation id
    QString audioRef; // the separate audio, or empty
    QString audioLanguage; // that audio's language and name, for their tags
    QString audioName;
    QList<StreamTrack> tracks; // further audio renditions and subtitle tracks
    // HLS: the multivariant playlist's EXT-X-DEFINE variables, which its
    // media playlists may IMPORT.
    QHash<QString, QString> variables;

    bool operator==(const StreamChoice&) const = default;

    // Into and out of a saved job's request, under names of their own.
    void writeTo(QJsonObject& out) const;
    static StreamChoice ReadFrom(const QJsonObject& in);
};
