#pragma once

#include "transfer/JobError.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>

// Makes one file of a stream's fetched segments: the files of each track are
// joined in order into one file (a few megabytes at a time between events,
// so the program stays responsive), then ffmpeg copies the tracks into
// "<target>.part", which takes the target's name only when ffmpeg succeeded.
// Codecs MP4 cannot hold go into Matroska under the target's name with .mkv.
// Done or Failed ends an Assemble, never from inside the call.
class StreamAssembler : public QObject
{
    Q_OBJECT
public:
    explicit StreamAssembler(QObject* parent = nullptr);
    ~StreamAssembler() override;

    // The ffmpeg to run; empty: the one the converter would run.
    void setFfmpeg(const QString& program) { m_ffmpeg = program; }
    // The language and name of the separate audio track, tagged in the file.
    void setAudioTags(const QString& language, const QString& name);
    // tracks: the full paths of each track's files in order (one or two
    // tracks); the joined files are written into workFolder.
    void Assemble(const QList<QStringList>& tracks, const QString& workFolder, const QString& target);
    // Ends a join or ffmpeg; Stopped follows once ffmpeg has gone and the
    // .part it wrote is removed.
    void Stop();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // The file made (the target, or its .mkv name), and whether it is Matroska.
    void Done(const QString& file, bool matroska);
    void Failed(const JobError& error);
    void Stopped();

private:
    void joinNext();
    void merge(bool matroska);
    void onMerged(int exitCode, QProcess::ExitStatus status);
    void fail(const JobError& error);

    QString m_ffmpeg;
    QString m_audioLanguage;
    QString m_audioName;
    QList<QStringList> m_tracks;
    QString m_work;
    QString m_target;
    QString m_output; // the .part ffmpeg writes
    QStringList m_joined;
    struct Join
    {
        QStringList files;
        int next = 0;
        QFile out;
    };
    std::unique_ptr<Join> m_join;
    QProcess* m_process = nullptr;
    bool m_matroska = false;
    bool m_running = false;
    bool m_stopping = false;
};
