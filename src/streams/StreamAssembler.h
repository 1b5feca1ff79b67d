#pragma once

#include "transfer/JobError.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// Makes one file of a stream's fetched segments: the files of each track are
// joined in order into one file (a few megabytes at a time between events,
// so the program stays responsive; WebVTT subtitle segments into one WebVTT
// file with their cue times counted from the video's start), then ffmpeg
// copies the tracks into "<target>.part", which takes the target's name only
// when ffmpeg succeeded. Each audio and subtitle track is tagged with its
// language and name; subtitles become mov_text in MP4 and WebVTT in
// Matroska. Codecs MP4 cannot hold go into Matroska under the target's name
// with .mkv. Subtitles ffmpeg cannot take are left out of the file and said
// in note(), never the cause of a failure.
// Done or Failed ends an Assemble, never from inside the call.
//
// Joining can also run while the segments come (BeginStreaming): ffmpeg
// reads each track through a pipe as the job hands it the files in play
// order, so the file is ready moments after the last segment. Should that
// ffmpeg fail, the files handed over are joined as above once all are there.
class PipeFeed;

class StreamAssembler : public QObject
{
    Q_OBJECT
public:
    explicit StreamAssembler(QObject* parent = nullptr);
    ~StreamAssembler() override;

    struct Input
    {
        enum class Type { Video, Audio, Subtitles };
        Type type = Type::Video;
        QStringList files; // full paths, in play order
        QString language;  // as the stream says it
        QString name;
        bool isDefault = false;
    };

    // The ffmpeg to run; empty: the one the converter would run.
    void setFfmpeg(const QString& program) { m_ffmpeg = program; }
    // Whether each WebVTT subtitle track is also saved beside the file, as
    // "<name>.<language>.vtt".
    void setSubtitlesBeside(bool beside) { m_beside = beside; }
    // inputs: the video (or the only track) first, then separate audio and
    // subtitle tracks; the joined files are written into workFolder.
    void Assemble(const QList<Input>& inputs, const QString& workFolder, const QString& target);
    // Starts ffmpeg on pipes, one per input, before the segments are all
    // there; the inputs' files stay empty until Feed. Subtitles are joined
    // whole, so a stream with subtitle tracks is not joined this way: false,
    // and nothing started.
    bool BeginStreaming(const QList<Input>& inputs, const QString& workFolder, const QString& target);
    // The next files of an input, in play order.
    void Feed(int input, const QStringList& files);
    // All files are handed over: Done or Failed follows.
    void EndStreaming();
    bool isStreaming() const { return m_running && !m_inputEnded; }
    // What the user should know of the last Done: subtitles left out, files
    // saved beside.
    QString note() const { return m_note; }
    // The ISO 639-2 code MP4 takes for a stream's language ("en", "de-DE",
    // "deu"), or empty when there is none.
    static QString LanguageTag(const QString& language);
    // The name a Matroska file takes beside the target: its name with .mkv,
    // numbered where one is there.
    static QString MatroskaNameOf(const QString& target);
    // Ends a join or ffmpeg; Stopped follows once ffmpeg has gone and the
    // .part it wrote is removed.
    void Stop();
    // Ends a join at once, without a signal (the job failed otherwise).
    void Abort();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // The file made (the target, or its .mkv name), and whether it is Matroska.
    void Done(const QString& file, bool matroska);
    void Failed(const JobError& error);
    void Stopped();

private:
    void reset(const QList<Input>& inputs, const QString& workFolder, const QString& target);
    void joinFiles();
    void endFeeds();
    void joinNext();
    bool joinSubtitles(int index);
    void merge(bool matroska, bool subtitles);
    void saveBeside(const QString& final);
    void onMerged(int exitCode, QProcess::ExitStatus status);
    void fail(const JobError& error);

    QString m_ffmpeg;
    bool m_beside = false;
    QList<Input> m_inputs;
    std::optional<qint64> m_videoStart; // of the video's first segment, on the MPEG-TS clock
    QString m_work;
    QString m_target;
    QString m_output; // the .part ffmpeg writes
    QStringList m_joined;     // one file per input
    QList<bool> m_webVtt;     // per input: joined as WebVTT text
    QString m_note;
    QString m_subtitleError;
    struct Join
    {
        QStringList files;
        int next = 0;
        QFile out;
    };
    std::unique_ptr<Join> m_join;
    QProcess* m_process = nullptr;
    bool m_matroska = false;
    bool m_withSubtitles = false;
    bool m_running = false;
    bool m_stopping = false;
    // Joining while the segments come.
    std::vector<std::unique_ptr<PipeFeed>> m_feeds; // one per input while ffmpeg reads them
    bool m_inputEnded = true;
    bool m_streamFailed = false; // then the files are joined once all are there
};
