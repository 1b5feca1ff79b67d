/*
 * Runs the converter through CDOSOutputs with arguments built from the option fields and turns its
 * output into signals. Output chunks are cut into lines. The first "Duration:" fixes the total in
 * seconds, and each "time=" reports elapsed seconds through Converting, or through Cancelled once
 * CancelConvert was called. At the end, leftover text is read, and a crash or non-zero exit
 * becomes ErrorEvent with the last output line; otherwise Complete follows.
 */
#include "AVC.h"

#include "CDOSOutputs.h"
#include "settings/Common.h"
#include "settings/SettingsRules.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

using namespace Qt::StringLiterals;

AVC::AVC(QObject* parent) : QObject(parent), mDosOutputs(new CDOSOutputs(this))
{
    connect(mDosOutputs, &CDOSOutputs::ReceiveOutputs, this, [this](const QString& chunk) {
        // Output is read line by line (CR or LF ends a line), so a marker
        // is never split between two reads.
        m_pending += chunk;
        // For pending "a\rb", "a" is read and "b" is kept for the next chunk. A CR LF pair yields
        // an empty line in between, which readLine passes over.
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            const QChar c = m_pending.at(i);
            if (c == u'\n' || c == u'\r') {
                readLine(m_pending.mid(start, i - start));
                start = i + 1;
            }
        }
        m_pending.remove(0, start);
    });
    connect(mDosOutputs, &CDOSOutputs::CommandOver, this, &AVC::onOver);
    connect(mDosOutputs, &CDOSOutputs::Failed, this, &AVC::ErrorEvent);
}

QStringList AVC::Arguments(bool OverWrite) const
{
    QStringList args{u"-i"_s, SourceFile};
    // An empty value adds neither the name nor a value.
    const auto option = [&args](const QString& name, const QString& value) {
        if (value.isEmpty())
            return;
        args << name;
        args << value.split(u' ', Qt::SkipEmptyParts);
    };
    // "-y" goes right after the input, before every other option.
    if (OverWrite)
        args << u"-y"_s;
    option(u"-b"_s, VideoBitrate);
    option(u"-r"_s, VideoFrameRate);
    option(u"-s"_s, VideoSize);
    option(u"-vcodec"_s, VideoCodec);
    option(u"-vtag"_s, VideoFourCCTag);
    option(u"-aspect"_s, VideoAspectRatio);
    option(u"-bt"_s, VideoBitrateTolerance);
    option(u"-f"_s, ForceFormat);
    option(u"-target"_s, TargetFormat);
    option(u"-bufsize"_s, RateControlBuffer);
    option(u"-g"_s, GroupOfPictureSize);
    option(u"-qscale"_s, VideoQuantiserScale);
    option(u"-maxrate"_s, MaxVideoBitrate);
    if (DeInterlace)
        args << u"-deinterlace"_s;
    if (SameQuality)
        args << u"-sameq"_s;
    option(u"-acodec"_s, AudioCodec);
    option(u"-atag"_s, AudioFourCCTag);
    option(u"-ab"_s, AudioBitrate);
    option(u"-ar"_s, AudioSamples);
    option(u"-ac"_s, AudioChannels);
    args << DestFile;
    return args;
}

bool AVC::isRunning() const
{
    return mDosOutputs->isRunning();
}

void AVC::ConvertMedia(bool OverWrite)
{
    const QString appFolder = m_appFolderOverride.isEmpty() ? AppFolder() : m_appFolderOverride;
    if (SourceFile.isEmpty()) {
        Q_EMIT ErrorEvent(u"No source filename defined"_s);
        return;
    }
    if (DestFile.isEmpty()) {
        Q_EMIT ErrorEvent(u"No destination filename defined"_s);
        return;
    }
    // A missing destination is created empty before the run; a failure to create it is not
    // reported here.
    if (!QFileInfo::exists(DestFile)) {
        QFile dest(DestFile);
        if (dest.open(QIODevice::WriteOnly))
            dest.close();
    }
    // The name is appended directly, so the folder must end with a separator.
    const QString converter = appFolder + ConverterName;
    const QFileInfo info(converter);
    if (!info.isFile() || !info.isExecutable()) {
        Q_EMIT ErrorEvent(u"Unable to locate "_s + ConverterName);
        return;
    }
    mDosOutputs->setCommand(converter, Arguments(OverWrite));
    mDosOutputs->ExecuteCommand();
}

void AVC::readLine(QString line)
{
    line.remove(QChar(0));
    if (!line.trimmed().isEmpty())
        m_lastLine = line.trimmed();
    // The duration is taken once, from the eight characters after "Duration: " read as hours,
    // minutes and seconds: 0, 3 and 25 give 205.
    if (!mDurationFound && mDuration == 0) {
        const qsizetype at = line.indexOf(u"Duration: "_s);
        mDurationFound = at >= 0;
        if (mDurationFound) {
            mDurationText = line.mid(at + 10, 8);
            const QStringList parts = mDurationText.split(u':');
            if (parts.size() >= 3) {
                const double seconds = SettingsRules::LeadingNumber(parts.at(0)) * 3600 +
                                       SettingsRules::LeadingNumber(parts.at(1)) * 60 +
                                       SettingsRules::LeadingNumber(parts.at(2));
                mDuration = int(std::nearbyint(seconds));
            }
        }
    }
    // Each "time=" line is read from its next eight characters. A reading of zero clears the text
    // and raises nothing.
    const qsizetype at = line.indexOf(u"time="_s);
    if (at < 0)
        return;
    mTimeText = line.mid(at + 5, 8);
    const double value = SettingsRules::LeadingNumber(mTimeText);
    if (value == 0) {
        mTimeText.clear();
        return;
    }
    if (mCancelled)
        Q_EMIT Cancelled();
    else
        Q_EMIT Converting(mDuration, int(std::nearbyint(value))); // halves to even
}

void AVC::onOver()
{
    // Output without a final line end is still read.
    if (!m_pending.isEmpty()) {
        readLine(m_pending);
        m_pending.clear();
    }
    // After CancelConvert a non-zero exit or a crash is not an error, and Complete is raised.
    if (!mCancelled && (mDosOutputs->crashed() || mDosOutputs->exitCode() != 0)) {
        const QString reason = mDosOutputs->crashed()
                                   ? u"the converter stopped unexpectedly"_s
                                   : u"the converter failed (exit code %1)"_s.arg(mDosOutputs->exitCode());
        Q_EMIT ErrorEvent(m_lastLine.isEmpty() ? reason : reason + u": "_s + m_lastLine);
        return;
    }
    Q_EMIT Complete();
}

void AVC::CancelConvert()
{
    // Set before terminating, so lines that still arrive raise Cancelled and onOver reports no
    // failure.
    mCancelled = true;
    // Only this conversion's own converter is ended; it passes the signal to
    // ffmpeg, which closes the output file properly.
    mDosOutputs->terminate();
}
