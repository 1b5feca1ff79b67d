#pragma once

#include "Presets.h"

#include <QObject>
#include <QString>

class AVC;

// The conversion control each converting dialog holds: it picks and reserves
// the output name, loads the chosen preset into its converter object, starts
// the conversion and reports Progress (total and elapsed seconds) and Status
// ("Done", "Cancelled" or an error message). One control serves one job.
// A conversion that fails removes its output file, reserved or half written,
// so that no broken file is left looking like a result.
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
    void ConvertFLVStop();
    bool isConverting() const { return mConverting; }

    static QStringList InitialParam(bool IsAudio) { return Presets::InitialParam(IsAudio); }

Q_SIGNALS:
    void Progress(int GrossTime, int CurrentTime);
    void Status(const QString& StatusText);

private:
    bool applyFormat(const QString& FormatType, QString* extension);
    void reserveName(const QString& SourceFileName, const QString& OutputDirectory,
                     const QString& extension);

    bool mConverting = false;
    bool mStopRequested = false;
};
