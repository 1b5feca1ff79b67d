#pragma once

#include <QList>
#include <QString>

// Whether a conversion may copy the input's streams instead of encoding them
// again: when the target container holds the input's codec and the format
// asks for that same codec, at the input's own size, rate and channels.
// "Keep streams" formats always copy, and refuse a codec the container
// cannot hold.
namespace StreamCopy {

struct InputStream
{
    QString type;  // "video", "audio", ...
    QString codec; // ffprobe's codec_name
    int sampleRate = 0;
    int channels = 0;
};

// What a format asks for (the converter's option values).
struct Request
{
    QString container; // the output's extension without the dot ("mp4", "mkv", ...)
    QString videoCodec; // an encoder with its options ("libx264 -crf 23"), "copy" or empty
    QString videoSize, frameRate, aspect;
    QString audioCodec;
    QString sampleRate, channels;
};

struct Plan
{
    bool copyVideo = false;
    bool copyAudio = false;
    QString refusal; // not empty: the conversion must not run
};

// The codec an encoder makes ("libx264" makes "h264"), or the name itself.
QString CodecOf(const QString& encoder);
// Whether the container can hold a stream of this codec.
bool Holds(const QString& container, const QString& type, const QString& codec);
Plan Decide(const Request& request, const QList<InputStream>& inputs);
// Whether an input of this container (its extension without the dot) is
// already what the request asks for: the same container, and every video
// and audio stream of it would only be copied. Converting it would make a
// copy of the same file.
bool AlreadyIs(const Request& request, const QList<InputStream>& inputs, const QString& inputContainer);
// ffprobe's JSON (-show_entries stream=codec_type,codec_name,sample_rate,channels -of json).
QList<InputStream> ParseProbe(const QByteArray& json);

} // namespace StreamCopy
