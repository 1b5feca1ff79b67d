#pragma once

#include <QString>

// A further track a stream job saves beside its video and chosen audio:
// another audio rendition (when all are kept) or a subtitle track, with the
// language and name it is tagged with.
struct StreamTrack
{
    enum class Type { Audio, Subtitles };
    Type type = Type::Audio;
    QString ref; // HLS: the media playlist URL; DASH: the representation id
    QString language;
    QString name;
    bool isDefault = false;
    bool operator==(const StreamTrack&) const = default;
};
