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
