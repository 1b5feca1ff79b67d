#pragma once

#include "Presets.h"
#include "StreamCopy.h"

#include <QObject>
#include <QString>

class AVC;

// The conversion control of one conversion: it picks and reserves the output
// name, loads the chosen preset into its converter object, starts the
// conversion and reports Progress (total and elapsed seconds) and Status
// ("Done", "Cancelled" or an error message). One control serves one job.
// What becomes of the files on failure is its owner's decision.
class AVCCTL : public QObject
{
    Q_OBJECT
public:
    // The manual panel's values, used by "Custom Format".
    struct CustomValues
    {
        QString extension = QStringLiteral(".avi");
        QString frameSize, frameRate, videoBitrate, videoCodec;
        bool mono = false;
        QString audioCodec, audioBitrate, sampleRate;
        bool sameQuality = false;
        bool deInterlace = false;
    };

    explicit AVCCTL(QObject* parent = nullptr);
    ~AVCCTL() override;

    QString TargetFileName;
    QString TargetFile;
    AVC* AVC1;
    CustomValues custom;

    // Converts the source into OutputDirectory (which ends with "/") in the
    // named format. With IsGetOutPutFile only the output name is chosen and
    // reserved (an empty file is made) and nothing is reported. Returns at
    // once; the conversion reports through Progress and Status.
    void ConvertFLV(const QString& FormatType, const QString& SourceFileName,
                    const QString& OutputDirectory, bool IsGetOutPutFile = false);
    // Converts the source in the named format into exactly WriteFile (its
    // extension names the container). Returns at once; reports as ConvertFLV.
    void ConvertTo(const QString& FormatType, const QString& SourceFileName, const QString& WriteFile);
    // With this on, ConvertTo reports AlreadyInFormat instead of converting
    // an input whose container and codecs are already the format's (an
    // .mp4 in H.264 and AAC asked for as "MP4 - H.264 + AAC").
    void setSkipWhenAlreadyInFormat(bool on) { mSkipWhenSame = on; }
    void ConvertFLVStop();
    // Picks a free name for the source's conversion in OutputDirectory and
    // reserves it with an empty file: the full path, or empty for a format
    // that is not in the catalogue.
    QString ReserveOutput(const QString& FormatType, const QString& SourceFileName,
                          const QString& OutputDirectory);
    // The percentage a conversion shows: min(gross, current) / gross, whole,
    // with a gross of 0 (total not known yet) counted as 120 seconds.
    static int Percent(int GrossTime, int CurrentTime);
    bool isConverting() const { return mConverting; }
    // What the last conversion copied instead of encoding again.
    bool copiedVideo() const { return mPlan.copyVideo; }
    bool copiedAudio() const { return mPlan.copyAudio; }

    static QStringList InitialParam(bool IsAudio) { return Presets::InitialParam(IsAudio); }

Q_SIGNALS:
    void Progress(int GrossTime, int CurrentTime);
    void Status(const QString& StatusText);
    // The input is already in the format; nothing was written.
    void AlreadyInFormat();

private:
    bool applyFormat(const QString& FormatType, QString* extension);
    void reserveName(const QString& SourceFileName, const QString& OutputDirectory,
                     const QString& extension);

    void convertWithPlan(const QString& extension, const QByteArray& probe);

    bool mConverting = false;
    bool mStopRequested = false;
    bool mSkipWhenSame = false;
    StreamCopy::Plan mPlan;
    class QProcess* mProbe = nullptr;
};
