#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The catalogue of output formats. Every conversion names one display name;
// the preset gives the output extension and the converter's option values.
struct Preset
{
    QString name;
    QString extension; // with its leading dot
    QString videoCodec;
    QString videoBitrate;
    QString frameRate;
    QString frameSize;
    QString aspect;
    QString format;
    QString audioCodec;
    QString audioBitrate;
    QString sampleRate;
    QString channels;
    bool clearsSameQuality = false;
};

namespace Presets {

inline const QString CustomFormat = QStringLiteral("Custom Format");

// The rows of the format list: the 34 presets of old and their three
// separator rows, then the separator "Current formats" and today's eight.
const QStringList& FormatList();
// The four audio presets of old, in list order, then today's three.
const QStringList& AudioList();
// The preset whose display name equals the text exactly; none for separators
// and any other text ("Custom Format" included: its values come from the
// manual panel).
std::optional<Preset> Lookup(const QString& displayName);
bool IsSeparator(const QString& row);
// Whether the name is one of today's formats, listed after "Current formats".
bool IsCurrent(const QString& displayName);
// What InitialParam puts into a host's chooser.
QStringList InitialParam(bool IsAudio);

// The manual panel's choice lists.
const QStringList& VideoCodecs();
const QStringList& VideoBitrates();
const QStringList& FrameRates();
const QStringList& FrameSizes();
const QStringList& Extensions();
const QStringList& AudioCodecs();
const QStringList& AudioBitrates();
const QStringList& SampleRates();

} // namespace Presets
