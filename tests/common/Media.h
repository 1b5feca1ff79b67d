#pragma once

// Running ffmpeg and ffprobe from tests: media the test makes, and what a
// saved file holds.

#include <QByteArray>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// Runs a tool to its end; false (with its errors printed) unless it exits 0.
inline bool RunTool(const QString& program, const QStringList& args, const QString& folder = {},
                    QByteArray* out = nullptr)
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

struct MediaInfo
{
    QStringList codecs; // of every stream, in order
    int width = 0;
    int height = 0;
    double duration = 0;
};

// What ffprobe finds in a file; nothing when it cannot read it.
inline MediaInfo ProbeMedia(const QString& file)
{
    QByteArray json;
    MediaInfo out;
    if (!RunTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                  QStringLiteral("stream=codec_name,width,height:format=duration"), QStringLiteral("-of"),
                  QStringLiteral("json"), file},
                 {}, &json))
        return out;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue& s : root.value(QStringLiteral("streams")).toArray()) {
        out.codecs << s[QStringLiteral("codec_name")].toString();
        if (s[QStringLiteral("width")].toInt() > 0) {
            out.width = s[QStringLiteral("width")].toInt();
            out.height = s[QStringLiteral("height")].toInt();
        }
    }
    out.duration = root.value(QStringLiteral("format"))[QStringLiteral("duration")].toString().toDouble();
    return out;
}

// Every stream of a file as ffprobe shows it (codec_type, codec_name, tags,
// disposition); nothing when it cannot read the file.
inline QJsonArray ProbeStreams(const QString& file)
{
    QByteArray json;
    if (!RunTool(QStringLiteral("ffprobe"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"), QStringLiteral("-of"),
                  QStringLiteral("json"), file},
                 {}, &json))
        return {};
    return QJsonDocument::fromJson(json).object().value(QStringLiteral("streams")).toArray();
}

// A file's subtitle stream (the stream-th) as WebVTT, as ffmpeg reads it back.
inline QByteArray SubtitleText(const QString& file, int stream)
{
    QByteArray vtt;
    RunTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file, QStringLiteral("-map"),
             QStringLiteral("0:s:%1").arg(stream), QStringLiteral("-f"), QStringLiteral("webvtt"), QStringLiteral("-")},
            {}, &vtt);
    return vtt;
}

// A short H.264 clip in an MP4 (with an AAC tone when audio).
inline bool MakeClip(const QString& file, int seconds = 2, bool audio = true)
{
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds)};
    if (audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds) << QStringLiteral("-c:a")
             << QStringLiteral("aac");
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
         << QStringLiteral("-y") << file;
    return RunTool(QStringLiteral("ffmpeg"), args);
}

// An HLS video on demand in folder, as ffmpeg makes it from a test pattern
// with a tone: master.m3u8 with two variants (320x240, 160x120) and a
// separate audio rendition, two-second segments, seconds long.
inline bool MakeHlsStream(const QString& folder, int seconds = 6)
{
    return RunTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
                    QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-map"),
                    QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                    QStringLiteral("1:a"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                    QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("25"), QStringLiteral("-c:a"),
                    QStringLiteral("aac"), QStringLiteral("-s:v:0"), QStringLiteral("320x240"), QStringLiteral("-b:v:0"),
                    QStringLiteral("400k"), QStringLiteral("-s:v:1"), QStringLiteral("160x120"),
                    QStringLiteral("-b:v:1"), QStringLiteral("150k"), QStringLiteral("-f"), QStringLiteral("hls"),
                    QStringLiteral("-hls_time"), QStringLiteral("2"), QStringLiteral("-hls_playlist_type"),
                    QStringLiteral("vod"), QStringLiteral("-master_pl_name"), QStringLiteral("master.m3u8"),
                    QStringLiteral("-var_stream_map"), QStringLiteral("v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud"),
                    QStringLiteral("-hls_segment_filename"), QStringLiteral("s%v_%03d.ts"), QStringLiteral("p%v.m3u8")},
                   folder);
}
