/*
 * Decides whether a conversion can pass streams through unchanged. CodecOf maps an encoder option
 * string to the codec name ffprobe reports, and Holds checks a container and codec pair against
 * fixed tables. Decide combines the two with the request's size, rate and channel options into a
 * Plan. AlreadyIs builds on Decide to spot inputs that would come out identical, and ParseProbe
 * turns ffprobe's JSON into the InputStream list both of them take.
 */
#include "StreamCopy.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace Qt::StringLiterals;

namespace StreamCopy {

QString CodecOf(const QString& encoder)
{
    static const QHash<QString, QString> codecs = {
        {u"libx264"_s, u"h264"_s},      {u"libx265"_s, u"hevc"_s},  {u"libvpx-vp9"_s, u"vp9"_s},
        {u"libvpx"_s, u"vp8"_s},        {u"libaom-av1"_s, u"av1"_s}, {u"libsvtav1"_s, u"av1"_s},
        {u"libxvid"_s, u"mpeg4"_s},     {u"flv"_s, u"flv1"_s},      {u"libmp3lame"_s, u"mp3"_s},
        {u"libopus"_s, u"opus"_s},      {u"libvorbis"_s, u"vorbis"_s}, {u"libfaac"_s, u"aac"_s},
        {u"libfdk_aac"_s, u"aac"_s},    {u"libamr_nb"_s, u"amr_nb"_s}, {u"libopencore_amrnb"_s, u"amr_nb"_s},
    };
    // Only the first space-separated word is looked up, so "libx264 -crf 23" gives "h264". An
    // encoder missing from the table is returned as it is, which matches wherever the encoder and
    // codec share a name, as with "mpeg2video".
    const QString name = encoder.section(u' ', 0, 0).trimmed();
    return codecs.value(name, name);
}

bool Holds(const QString& container, const QString& type, const QString& codec)
{
    static const QHash<QString, QSet<QString>> video = {
        {u"mp4"_s, {u"h264"_s, u"hevc"_s, u"av1"_s, u"vp9"_s, u"mpeg4"_s, u"mpeg2video"_s, u"mpeg1video"_s}},
        {u"mov"_s, {u"h264"_s, u"hevc"_s, u"mpeg4"_s, u"mpeg2video"_s, u"mjpeg"_s, u"prores"_s}},
        {u"webm"_s, {u"vp8"_s, u"vp9"_s, u"av1"_s}},
        {u"avi"_s, {u"mpeg4"_s, u"h264"_s, u"mjpeg"_s}},
        {u"flv"_s, {u"flv1"_s, u"h264"_s}},
        {u"wmv"_s, {u"wmv2"_s}},
        {u"mpg"_s, {u"mpeg1video"_s, u"mpeg2video"_s}},
        {u"3gp"_s, {u"h263"_s, u"mpeg4"_s, u"h264"_s}},
        {u"3g2"_s, {u"h263"_s, u"mpeg4"_s, u"h264"_s}},
    };
    static const QHash<QString, QSet<QString>> audio = {
        {u"mp4"_s, {u"aac"_s, u"mp3"_s, u"ac3"_s, u"eac3"_s, u"opus"_s, u"flac"_s, u"alac"_s}},
        {u"m4a"_s, {u"aac"_s, u"alac"_s}},
        {u"mov"_s, {u"aac"_s, u"mp3"_s, u"ac3"_s, u"alac"_s, u"pcm_s16le"_s}},
        {u"webm"_s, {u"opus"_s, u"vorbis"_s}},
        {u"opus"_s, {u"opus"_s}},
        {u"flac"_s, {u"flac"_s}},
        {u"mp3"_s, {u"mp3"_s}},
        {u"aac"_s, {u"aac"_s}},
        {u"ac3"_s, {u"ac3"_s}},
        {u"wav"_s, {u"pcm_s16le"_s}},
        {u"avi"_s, {u"mp3"_s, u"ac3"_s, u"pcm_s16le"_s}},
        {u"flv"_s, {u"mp3"_s, u"aac"_s}},
        {u"wmv"_s, {u"wmav2"_s}},
        {u"mpg"_s, {u"mp2"_s}},
    };
    // Only the container is lower-cased; type and codec are compared exactly. A container missing
    // from a table gives an empty set, so it holds nothing of that type.
    const QString c = container.toLower();
    // Matroska is taken to hold any video, audio or subtitle codec, so no table is consulted for
    // it.
    if (c == u"mkv"_s || c == u"matroska"_s)
        return type == u"video"_s || type == u"audio"_s || type == u"subtitle"_s;
    if (type == u"video"_s)
        return video.value(c).contains(codec);
    if (type == u"audio"_s)
        return audio.value(c).contains(codec);
    return false;
}

Plan Decide(const Request& request, const QList<InputStream>& inputs)
{
    Plan plan;
    // Either codec starting with "copy" switches the whole request to keep-streams, which copies
    // both video and audio.
    const bool keep = request.videoCodec.startsWith(u"copy"_s) || request.audioCodec.startsWith(u"copy"_s);
    if (keep) {
        for (const InputStream& s : inputs) {
            // Only video and audio streams are checked, so subtitle or data streams never cause a
            // refusal. The first stream that does not fit ends the decision: opus audio into "avi"
            // gives "Keep streams: AVI cannot hold the opus audio stream; ..." with both copy
            // flags left false.
            if ((s.type == u"video"_s || s.type == u"audio"_s) && !Holds(request.container, s.type, s.codec)) {
                plan.refusal = u"Keep streams: %1 cannot hold the %2 %3 stream; choose \"MKV - Keep streams (*.mkv)\""_s
                                   .arg(request.container.toUpper(), s.codec, s.type);
                return plan;
            }
        }
        plan.copyVideo = plan.copyAudio = true;
        return plan;
    }
    const auto first = [&inputs](const QString& type) -> const InputStream* {
        for (const InputStream& s : inputs) {
            if (s.type == type)
                return &s;
        }
        return nullptr;
    };
    // Only the first video stream is compared. A copy needs the encoder to make the input's codec
    // and the container to hold it, and it needs no size, rate or aspect option, because each of
    // those needs a new encode. For example, "libx264 -crf 23" on an h264 input into mp4 copies,
    // but adding the frame size "640x480" forces encoding.
    if (const InputStream* v = first(u"video"_s); v && !request.videoCodec.isEmpty()) {
        plan.copyVideo = CodecOf(request.videoCodec) == v->codec && Holds(request.container, v->type, v->codec) &&
                         request.videoSize.isEmpty() && request.frameRate.isEmpty() && request.aspect.isEmpty();
    }
    if (const InputStream* a = first(u"audio"_s); a && !request.audioCodec.isEmpty()) {
        // An empty sample rate or channel count keeps the input's value and never blocks the copy.
        // A set value must equal the probed one, so "44100" copies only a 44100 Hz stream.
        plan.copyAudio = CodecOf(request.audioCodec) == a->codec && Holds(request.container, a->type, a->codec) &&
                         (request.sampleRate.isEmpty() || request.sampleRate.toInt() == a->sampleRate) &&
                         (request.channels.isEmpty() || request.channels.toInt() == a->channels);
    }
    return plan;
}

bool AlreadyIs(const Request& request, const QList<InputStream>& inputs, const QString& inputContainer)
{
    // Maps "matroska", the name ffprobe reports, to "mkv" so that it compares equal to the
    // extension.
    const auto family = [](const QString& c) {
        const QString l = c.toLower();
        return l == u"matroska"_s ? u"mkv"_s : l;
    };
    // An input with no probed streams is never treated as already converted.
    if (inputs.isEmpty() || family(inputContainer) != family(request.container))
        return false;
    const Plan plan = Decide(request, inputs);
    if (!plan.refusal.isEmpty())
        return false;
    int streams = 0;
    // Each video or audio stream must be copied. Other stream types are ignored and not counted.
    for (const InputStream& s : inputs) {
        if (s.type == u"video"_s) {
            if (!plan.copyVideo)
                return false;
            ++streams;
        } else if (s.type == u"audio"_s) {
            if (!plan.copyAudio)
                return false;
            ++streams;
        }
    }
    // An input whose only streams are subtitle or data streams returns false.
    return streams > 0;
}

QList<InputStream> ParseProbe(const QByteArray& json)
{
    QList<InputStream> out;
    // Malformed JSON or a missing "streams" array yields an empty array, so the result is an empty
    // list with no error.
    const QJsonArray streams = QJsonDocument::fromJson(json).object().value(u"streams"_s).toArray();
    for (const QJsonValue& v : streams) {
        const QJsonObject s = v.toObject();
        // ffprobe writes sample_rate as a string and channels as a number, which is why the two
        // are converted differently. A missing field becomes 0, or an empty string for the text
        // fields.
        out.append({s.value(u"codec_type"_s).toString(), s.value(u"codec_name"_s).toString(),
                    s.value(u"sample_rate"_s).toString().toInt(), s.value(u"channels"_s).toInt()});
    }
    return out;
}

} // namespace StreamCopy
