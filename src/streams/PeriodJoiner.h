#pragma once

#include "StreamAssembler.h"

#include <QObject>
#include <QProcess>
#include <QStringList>

// Makes one file of a presentation in several parts (DASH Periods): each
// part is made into a file of its own by a StreamAssembler in the work
// folder and read with ffprobe; then the parts are joined in order into
// "<target>.part", which takes the target's name only when ffmpeg
// succeeded. Parts whose streams agree (codecs, profile, picture size,
// pixel format, sample rate, channels) are joined as they are; parts that
// differ (an advert at another size) are scaled and padded to the size of
// the longest part and re-encoded (H.264 and AAC), with silence where a part
// has no sound. note() says which was done. Done or Failed ends a Join,
// never from inside the call.
class PeriodJoiner : public QObject
{
    Q_OBJECT
public:
    explicit PeriodJoiner(QObject* parent = nullptr);
    ~PeriodJoiner() override;

    void setFfmpeg(const QString& program);
    // parts: the inputs of each part, in play order.
    void Join(const QList<QList<StreamAssembler::Input>>& parts, const QString& workFolder, const QString& target);
    QString note() const { return m_note; }
    // Ends the work; Stopped follows once ffmpeg has gone and its files too.
    void Stop();
    // Ends the work at once, without a signal.
    void Abort();
    bool isRunning() const { return m_running; }

    // What must agree between parts for them to be joined as they are, read
    // from ffprobe's JSON of a part; empty when it cannot be read.
    static QString ShapeOf(const QByteArray& ffprobeJson, bool* hasAudio, double* duration, int* width, int* height);
    // A line of an ffconcat list naming a file, quoted as the format asks.
    static QString ConcatLine(const QString& path);

Q_SIGNALS:
    void Done(const QString& file, bool matroska);
    void Failed(const JobError& error);
    void Stopped();

private:
    struct Made
    {
        QString file;
        bool matroska = false;
        QString shape;
        bool hasAudio = false;
        double duration = 0;
        int width = 0;
        int height = 0;
    };
    // The part the joined file takes its picture size from.
    const Made& longestPart() const;
    void next();
    void onPart(const QString& file, bool matroska);
    void probe();
    void onProbed(int exitCode, QProcess::ExitStatus status);
    void join(bool copy);
    void onJoined(int exitCode, QProcess::ExitStatus status);
    QProcess* run(const QString& program, const QStringList& args);
    void fail(const JobError& error);

    StreamAssembler* m_assembler;
    QString m_ffmpeg;
    QList<QList<StreamAssembler::Input>> m_parts;
    QList<Made> m_made;
    QString m_work;
    QString m_target;
    QString m_output;
    QString m_note;
    QStringList m_partNotes;
    QProcess* m_process = nullptr;
    bool m_copy = false;
    bool m_running = false;
    bool m_stopping = false;
};
