#pragma once

#include "Presets.h"

#include <QObject>
#include <QProcess>
#include <QSet>
#include <QStringList>

// What the installed ffmpeg can do for the presets: at start it is found
// (TARVOLO_FFMPEG, else PATH, as the converter finds it) and asked for its
// encoders; a preset whose encoder is missing cannot be chosen, and without
// ffmpeg no conversion can. Until the answer comes, everything counts as there.
class EncoderCheck : public QObject
{
    Q_OBJECT
public:
    // What to install when ffmpeg or an encoder is missing.
    static inline const QString InstallHint = QStringLiteral("sudo apt install ffmpeg libavcodec-extra");

    explicit EncoderCheck(QObject* parent = nullptr);
    ~EncoderCheck() override;

    // Runs "<ffmpeg> -hide_banner -encoders"; Checked follows. Empty program:
    // the one the converter would run.
    void Start(const QString& program = {});
    bool Checked() const { return m_checked; }
    bool FfmpegFound() const { return !m_checked || m_found; }
    // Whether the preset of this display name can be made (true for rows
    // that are no preset, such as "Original Format" and "Custom Format").
    bool Usable(const QString& displayName) const;
    // Why it cannot: "needs the encoder X, which this ffmpeg lacks (...)".
    QString Why(const QString& displayName) const;
    // The sentence for a dialog when ffmpeg is missing, else empty.
    QString MissingFfmpegText() const;

    static QString FindFfmpeg();
    // The encoder names of "ffmpeg -encoders" output.
    static QSet<QString> ParseEncoders(const QByteArray& output);
    // The encoders a preset needs, each as alternatives (the converter takes
    // the second where the first is missing).
    static QList<QStringList> EncodersOf(const Preset& preset);

Q_SIGNALS:
    void Ready();

private:
    QStringList missingFor(const QString& displayName) const;

    QProcess* m_process = nullptr;
    bool m_checked = false;
    bool m_found = false;
    QSet<QString> m_encoders;
};
