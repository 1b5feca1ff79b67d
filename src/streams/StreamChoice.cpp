#include "StreamChoice.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

void StreamChoice::writeTo(QJsonObject& out) const
{
    const auto put = [&out](const QString& name, const QString& value) {
        if (!value.isEmpty())
            out.insert(name, value);
    };
    put(u"streamVideo"_s, videoRef);
    put(u"streamAudio"_s, audioRef);
    put(u"streamAudioLanguage"_s, audioLanguage);
    put(u"streamAudioName"_s, audioName);
    if (!variables.isEmpty()) {
        QJsonObject names;
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            names.insert(it.key(), it.value());
        out.insert(u"streamVariables"_s, names);
    }
    if (tracks.isEmpty())
        return;
    QJsonArray list;
    for (const StreamTrack& t : tracks)
        list.append(QJsonObject{{u"type"_s, t.type == StreamTrack::Type::Audio ? u"audio"_s : u"subtitles"_s},
                                {u"ref"_s, t.ref},
                                {u"language"_s, t.language},
                                {u"name"_s, t.name},
                                {u"default"_s, t.isDefault}});
    out.insert(u"streamTracks"_s, list);
}

StreamChoice StreamChoice::ReadFrom(const QJsonObject& in)
{
    StreamChoice choice;
    choice.videoRef = in.value(u"streamVideo"_s).toString();
    choice.audioRef = in.value(u"streamAudio"_s).toString();
    choice.audioLanguage = in.value(u"streamAudioLanguage"_s).toString();
    choice.audioName = in.value(u"streamAudioName"_s).toString();
    const QJsonObject names = in.value(u"streamVariables"_s).toObject();
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        choice.variables.insert(it.key(), it.value().toString());
    for (const QJsonValue& track : in.value(u"streamTracks"_s).toArray()) {
        const QJsonObject t = track.toObject();
        const QString type = t.value(u"type"_s).toString();
        if (t.value(u"ref"_s).toString().isEmpty() || (type != u"audio"_s && type != u"subtitles"_s))
            continue; // a track that cannot be fetched
        choice.tracks << StreamTrack{type == u"audio"_s ? StreamTrack::Type::Audio : StreamTrack::Type::Subtitles,
                                     t.value(u"ref"_s).toString(), t.value(u"language"_s).toString(),
                                     t.value(u"name"_s).toString(), t.value(u"default"_s).toBool()};
    }
    return choice;
}
