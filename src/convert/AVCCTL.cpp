/*
 * Runs one conversion job through its converter object AVC1. applyFormat loads a catalogue preset
 * or the custom values into AVC1. reserveName claims the output name with an empty file. ConvertTo
 * reads the source's streams with ffprobe in the background, then convertWithPlan asks StreamCopy
 * which streams can be copied, and may refuse or report AlreadyInFormat before it starts AVC1.
 * mConverting drops overlapping requests, mStopRequested turns any later ending into "Cancelled",
 * and mProbe is the ffprobe run in flight. A caller may reserve first with IsGetOutPutFile and
 * convert later into that same name.
 */
#include "AVCCTL.h"

#include "AVC.h"
#include "settings/Common.h"
#include "settings/StringOperation.h"

#include "EncoderCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

using namespace Qt::StringLiterals;

// AVC1 is parented to this control, so it is deleted with it. Its Complete and ErrorEvent end the
// job and clear mConverting; once a stop was asked, both are reported as "Cancelled" rather than
// "Done" or the error text.
AVCCTL::AVCCTL(QObject* parent) : QObject(parent), AVC1(new AVC(this))
{
    connect(AVC1, &AVC::Converting, this, &AVCCTL::Progress);
    connect(AVC1, &AVC::Cancelled, this, [this] { Q_EMIT Status(u"Cancelled"_s); });
    connect(AVC1, &AVC::Complete, this, [this] {
        mConverting = false;
        Q_EMIT Status(mStopRequested ? u"Cancelled"_s : u"Done"_s);
    });
    connect(AVC1, &AVC::ErrorEvent, this, [this](const QString& message) {
        mConverting = false;
        Q_EMIT Status(mStopRequested ? u"Cancelled"_s : message);
    });
}

// The probe is disconnected before it is killed, so its finished handler cannot run on a control
// that is being destroyed; the wait is capped at one second.
AVCCTL::~AVCCTL()
{
    if (mProbe && mProbe->state() != QProcess::NotRunning) {
        mProbe->disconnect(this);
        mProbe->kill();
        mProbe->waitForFinished(1000);
    }
}

// Returns false for separators and unknown names and leaves *extension untouched. A catalogue
// preset overwrites only the fields it fills. For example, "MP4 - H.264 + AAC" has an empty frame
// rate, so VideoFrameRate keeps whatever an earlier call or AVC left in it. The custom path
// overwrites every field it names.
bool AVCCTL::applyFormat(const QString& FormatType, QString* extension)
{
    if (const auto preset = Presets::Lookup(FormatType)) {
        const auto set = [](QString& field, const QString& value) {
            if (!value.isEmpty())
                field = value;
        };
        set(AVC1->VideoCodec, preset->videoCodec);
        set(AVC1->VideoBitrate, preset->videoBitrate);
        set(AVC1->VideoFrameRate, preset->frameRate);
        set(AVC1->VideoSize, preset->frameSize);
        set(AVC1->VideoAspectRatio, preset->aspect);
        set(AVC1->ForceFormat, preset->format);
        set(AVC1->AudioCodec, preset->audioCodec);
        set(AVC1->AudioBitrate, preset->audioBitrate);
        set(AVC1->AudioSamples, preset->sampleRate);
        set(AVC1->AudioChannels, preset->channels);
        // Only presets with this flag turn SameQuality off; the others leave it as it was.
        if (preset->clearsSameQuality)
            AVC1->SameQuality = false;
        *extension = preset->extension;
        return true;
    }
    if (FormatType == Presets::CustomFormat) {
        *extension = custom.extension;
        AVC1->VideoSize = custom.frameSize;
        AVC1->VideoFrameRate = custom.frameRate;
        AVC1->VideoBitrate = custom.videoBitrate;
        AVC1->VideoCodec = custom.videoCodec;
        AVC1->AudioChannels = custom.mono ? u"1"_s : u"2"_s;
        AVC1->AudioCodec = custom.audioCodec;
        AVC1->AudioBitrate = custom.audioBitrate;
        AVC1->AudioSamples = custom.sampleRate;
        AVC1->SameQuality = custom.sameQuality;
        AVC1->DeInterlace = custom.deInterlace;
        return true;
    }
    return false;
}

// The directory and name are joined directly, so OutputDirectory must end in "/". NewOnly makes
// the open fail if the file already exists, so an existing file is never truncated. When no free
// name comes back, no file is made and TargetFile is just the directory.
void AVCCTL::reserveName(const QString& SourceFileName, const QString& OutputDirectory,
                         const QString& extension)
{
    const QString stem = GetNameBeforeDot(GetFileNameOfPath(SourceFileName));
    TargetFileName = GetFreeFileName(OutputDirectory, stem, extension, true);
    TargetFile = OutputDirectory + TargetFileName;
    // The empty file keeps the name taken until the conversion writes it.
    QFile reserved(TargetFile);
    if (!TargetFileName.isEmpty() && reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        reserved.close();
}

// The first call reserves a name with IsGetOutPutFile. A later call without it converts into that
// reserved TargetFileName instead of picking a new one. A call while converting is ignored.
void AVCCTL::ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                        const QString& OutputDirectory, bool IsGetOutPutFile)
{
    if (IsGetOutPutFile) {
        ReserveOutput(FormatType, SourceFileName, OutputDirectory);
        return;
    }
    if (mConverting)
        return;
    if (TargetFileName.isEmpty())
        ReserveOutput(FormatType, SourceFileName, OutputDirectory);
    // A format not in the catalogue reserves no name; ConvertTo says so.
    ConvertTo(FormatType, SourceFileName, OutputDirectory + TargetFileName);
}

// mConverting is set before anything else, so a second call during the probe or the conversion is
// dropped. mPlan is reset so that copiedVideo and copiedAudio describe only this run.
void AVCCTL::ConvertTo(const QString& FormatType, const QString& SourceFileName, const QString& WriteFile)
{
    if (mConverting)
        return;
    mConverting = true;
    // Asked to skip an input already in the format, the control says
    // nothing of converting until ffprobe has shown that it must.
    if (!mSkipWhenSame)
        Q_EMIT Progress(0, 1);
    QString extension;
    if (!applyFormat(FormatType, &extension)) {
        mConverting = false;
        Q_EMIT Status(u"Unknown format: %1"_s.arg(FormatType));
        return;
    }
    AVC1->SourceFile = SourceFileName;
    AVC1->DestFile = WriteFile;
    mPlan = {};
    // The input's codecs first: a stream that is already what the format
    // asks for is copied, not encoded again.
    const QString ffmpeg = EncoderCheck::FindFfmpeg();
    // ffprobe is looked for beside the ffmpeg that will be run, and on PATH only when that ffmpeg
    // is missing or has no executable ffprobe next to it.
    QString ffprobe = QFileInfo(ffmpeg).path() + u"/ffprobe"_s;
    if (ffmpeg.isEmpty() || !QFileInfo(ffprobe).isExecutable())
        ffprobe = QStandardPaths::findExecutable(u"ffprobe"_s);
    // Without a probe, the conversion re-encodes every stream, and the skip-when-same check is
    // passed over as well.
    if (ffprobe.isEmpty() || qEnvironmentVariableIsSet("TARVOLO_NO_STREAM_COPY")) {
        convertWithPlan(extension, {});
        return;
    }
    delete mProbe;
    mProbe = new QProcess(this);
    // Standard error is discarded so that only the JSON reaches standard output.
    mProbe->setStandardErrorFile(QProcess::nullDevice());
    // deleteLater is used because this handler runs inside the process's own signal. mProbe is
    // nulled before a stop is checked, so ConvertFLVStop will not kill a finished process.
    connect(mProbe, &QProcess::finished, this, [this, extension] {
        const QByteArray json = mProbe->readAllStandardOutput();
        mProbe->deleteLater();
        mProbe = nullptr;
        if (mStopRequested) {
            mConverting = false;
            Q_EMIT Status(u"Cancelled"_s);
            return;
        }
        convertWithPlan(extension, json);
    });
    mProbe->start(ffprobe, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                            u"stream=codec_type,codec_name,sample_rate,channels"_s, u"-of"_s, u"json"_s,
                            SourceFileName});
}

// An empty probe skips planning, and AVC1 runs with the fields applyFormat set. The container is
// the extension without its dot: ".mp4" gives "mp4".
void AVCCTL::convertWithPlan(const QString& extension, const QByteArray& probe)
{
    if (!probe.isEmpty()) {
        StreamCopy::Request request;
        request.container = extension.mid(1);
        request.videoCodec = AVC1->VideoCodec;
        request.videoSize = AVC1->VideoSize;
        request.frameRate = AVC1->VideoFrameRate;
        request.aspect = AVC1->VideoAspectRatio;
        request.audioCodec = AVC1->AudioCodec;
        request.sampleRate = AVC1->AudioSamples;
        request.channels = AVC1->AudioChannels;
        const QList<StreamCopy::InputStream> inputs = StreamCopy::ParseProbe(probe);
        // The source's own suffix takes part, so an H.264 and AAC stream in a .mkv does not count
        // as already being "MP4 - H.264 + AAC".
        if (mSkipWhenSame && StreamCopy::AlreadyIs(request, inputs, QFileInfo(AVC1->SourceFile).suffix())) {
            mConverting = false;
            Q_EMIT AlreadyInFormat();
            return;
        }
        mPlan = StreamCopy::Decide(request, inputs);
        // A non-empty refusal stops the job before anything is written and becomes the Status
        // text.
        if (!mPlan.refusal.isEmpty()) {
            mConverting = false;
            Q_EMIT Status(mPlan.refusal);
            return;
        }
        if (mPlan.copyVideo) {
            AVC1->VideoCodec = u"copy"_s;
            AVC1->VideoBitrate.clear();
            AVC1->SameQuality = false;
        }
        if (mPlan.copyAudio) {
            // A " -vn" in the audio codec is kept, so "aac -vn" becomes "copy -vn" and the output
            // still drops video.
            AVC1->AudioCodec = AVC1->AudioCodec.contains(u" -vn"_s) ? u"copy -vn"_s : u"copy"_s;
            AVC1->AudioBitrate.clear();
        }
    }
    // With skipping on, this is the first progress the caller sees, now that the input is known to
    // need converting.
    if (mSkipWhenSame)
        Q_EMIT Progress(0, 1);
    AVC1->ConvertMedia(true);
}

QString AVCCTL::ReserveOutput(const QString& FormatType, const QString& SourceFileName,
                              const QString& OutputDirectory)
{
    QString extension;
    if (!applyFormat(FormatType, &extension))
        return {};
    reserveName(SourceFileName, OutputDirectory, extension);
    return TargetFile;
}

// Examples: gross 0 and current 30 give 30 * 100 / 120 = 25. Gross 200 and current 250 are capped
// at 100. Gross 3 and current 1 give 33.33, rounded to 33.
int AVCCTL::Percent(int GrossTime, int CurrentTime)
{
    const int g = GrossTime == 0 ? 120 : GrossTime;
    return int(std::lround(double(qMin(g, CurrentTime)) * 100.0 / double(g)));
}

// mStopRequested is set first so that every ending reported afterwards reads "Cancelled". The
// target names are cleared so the next ConvertFLV reserves a fresh name.
void AVCCTL::ConvertFLVStop()
{
    mStopRequested = true;
    if (mProbe)
        mProbe->kill(); // its end reports the cancel
    AVC1->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}
