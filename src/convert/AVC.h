#pragma once

#include <QObject>
#include <QString>

class CDOSOutputs;

// The converter object: holds the option values of one conversion, runs the
// converter avformat.dll from the application folder with them, and reads
// its output for the total and elapsed time. Owned by one AVCCTL; never
// reused for a second conversion.
class AVC : public QObject
{
    Q_OBJECT
public:
    static inline const QString ConverterName = QStringLiteral("avformat.dll");

    explicit AVC(QObject* parent = nullptr);

    // Option values in command-line order; an empty value is left out.
    QString VideoBitrate, VideoFrameRate, VideoSize, VideoCodec, VideoFourCCTag, VideoAspectRatio,
        VideoBitrateTolerance, ForceFormat, TargetFormat, RateControlBuffer, GroupOfPictureSize,
        VideoQuantiserScale, MaxVideoBitrate;
    bool DeInterlace = false;
    bool SameQuality = false;
    QString AudioCodec, AudioFourCCTag, AudioBitrate, AudioSamples, AudioChannels;
    QString SourceFile;
    QString DestFile;

    // The converter's arguments: "-i", the source, the options, the output.
    // Option values are split at blanks ("mpeg4 -vtag divx" gives three
    // arguments); the two paths stay whole.
    QStringList Arguments(bool OverWrite) const;

    // Starts the conversion; the end comes as Complete or ErrorEvent.
    void ConvertMedia(bool OverWrite);
    void CancelConvert();
    bool isRunning() const;
    // The folder that holds avformat.dll (the application folder by default).
    void setAppFolder(const QString& folder) { m_appFolderOverride = folder; }

    int duration() const { return mDuration; }

Q_SIGNALS:
    void Converting(int lDuration, int lProgress);
    void Complete();
    void Cancelled();
    void ErrorEvent(const QString& ErrorMessage);

private:
    void readLine(QString line);
    void onOver();

    CDOSOutputs* mDosOutputs;
    QString m_appFolderOverride;
    QString mDurationText;
    int mDuration = 0;
    bool mDurationFound = false;
    QString mTimeText;
    bool mCancelled = false;
    QString m_pending;  // output after the last line end
    QString m_lastLine; // the last non-empty line, for error messages
};
