/*
 * Finds the ffmpeg executable and asks it, asynchronously, which encoders it has. The answer is
 * stored once Ready fires and is then used to judge each catalogue preset. Until the check has
 * finished, Usable reports every format as usable and MissingFfmpegText stays empty. EncodersOf
 * maps a preset's codec words to encoder names, and missingFor compares them with the parsed
 * encoder set.
 */
#include "EncoderCheck.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

EncoderCheck::EncoderCheck(QObject* parent) : QObject(parent) {}

EncoderCheck::~EncoderCheck()
{
    // A program that ends at once does not leave the question running.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString EncoderCheck::FindFfmpeg()
{
    // A set but non-executable override yields empty, which counts as no ffmpeg. It does not fall
    // back to PATH.
    const QString override = qEnvironmentVariable("TARVOLO_FFMPEG");
    if (!override.isEmpty())
        return QFileInfo(override).isExecutable() ? override : QString();
    return QStandardPaths::findExecutable(u"ffmpeg"_s);
}

void EncoderCheck::Start(const QString& program)
{
    const QString ffmpeg = program.isEmpty() ? FindFfmpeg() : program;
    // The result is stored and Ready is emitted. An ffmpeg that exits with an error or crashes
    // counts as not found.
    const auto done = [this](bool found, const QByteArray& output) {
        m_checked = true;
        m_found = found;
        m_encoders = found ? ParseEncoders(output) : QSet<QString>{};
        Q_EMIT Ready();
    };
    if (ffmpeg.isEmpty()) {
        // Queued so that Ready arrives after Start returns, just as it does when a process runs.
        QMetaObject::invokeMethod(this, [done] { done(false, {}); }, Qt::QueuedConnection);
        return;
    }
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_process, &QProcess::finished, this, [this, done](int code, QProcess::ExitStatus status) {
        done(status == QProcess::NormalExit && code == 0, m_process->readAllStandardOutput());
    });
    connect(m_process, &QProcess::errorOccurred, this, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false, {});
    });
    m_process->start(ffmpeg, {u"-hide_banner"_s, u"-encoders"_s});
}

// Only lines after the dashed legend separator are read. Each must start with a space, a V, A or S
// type letter and five flag characters; the next word is the encoder name. The example line gives
// "libx264".
QSet<QString> EncoderCheck::ParseEncoders(const QByteArray& output)
{
    // " V....D libx264   libx264 H.264 ..." after the legend's "------" line.
    static const QRegularExpression line(u"^ [VAS][A-Z.]{5} (\\S+)"_s);
    QSet<QString> out;
    bool listed = false;
    for (const QByteArray& raw : output.split('\n')) {
        const QString text = QString::fromUtf8(raw);
        if (text.trimmed().startsWith(u"------"_s)) {
            listed = true;
            continue;
        }
        if (!listed)
            continue;
        if (const auto m = line.match(text); m.hasMatch())
            out.insert(m.captured(1));
    }
    return out;
}

// Codec words "copy" and empty add no requirement. The old names libfaac and libamr_nb are mapped
// to encoders that ffmpeg still lists. For libamr_nb, either libopencore_amrnb or aac is enough.
QList<QStringList> EncoderCheck::EncodersOf(const Preset& preset)
{
    QList<QStringList> out;
    // "mpeg4 -vtag divx": the encoder is the first word.
    const QString video = preset.videoCodec.section(u' ', 0, 0).trimmed();
    if (!video.isEmpty() && video != u"copy"_s)
        out << QStringList{video};
    const QString audio = preset.audioCodec.section(u' ', 0, 0).trimmed();
    if (audio == u"libfaac"_s)
        out << QStringList{u"aac"_s};
    else if (audio == u"libamr_nb"_s)
        out << QStringList{u"libopencore_amrnb"_s, u"aac"_s};
    else if (!audio.isEmpty() && audio != u"copy"_s)
        out << QStringList{audio};
    return out;
}

// For each group where none of the alternatives is present, the first alternative is the one
// reported. Names that are not presets give an empty list.
QStringList EncoderCheck::missingFor(const QString& displayName) const
{
    QStringList missing;
    const auto preset = Presets::Lookup(displayName);
    if (!preset)
        return missing;
    for (const QStringList& alternatives : EncodersOf(*preset)) {
        const bool any = std::any_of(alternatives.cbegin(), alternatives.cend(),
                                     [this](const QString& e) { return m_encoders.contains(e); });
        if (!any)
            missing << alternatives.first();
    }
    return missing;
}

// Before the check ends, and for names that are not presets, the answer is true. After the check,
// a missing ffmpeg makes every preset unusable.
bool EncoderCheck::Usable(const QString& displayName) const
{
    if (!m_checked || !Presets::Lookup(displayName))
        return true;
    return m_found && missingFor(displayName).isEmpty();
}

QString EncoderCheck::Why(const QString& displayName) const
{
    if (Usable(displayName))
        return {};
    if (!m_found)
        return MissingFfmpegText();
    return u"Needs the encoder %1, which this ffmpeg lacks (%2)."_s.arg(missingFor(displayName).join(u", "_s),
                                                                        InstallHint);
}

// Empty until the check has ended, and empty when ffmpeg was found.
QString EncoderCheck::MissingFfmpegText() const
{
    if (!m_checked || m_found)
        return {};
    return u"ffmpeg is not installed, so nothing can be converted: %1"_s.arg(InstallHint);
}
