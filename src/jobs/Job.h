#pragma once

#include "transfer/JobError.h"
#include "transfer/RetryPolicy.h"
#include "transfer/SpeedLimit.h"
#include "JobStates.h"
#include "streams/StreamChoice.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

// What the program's settings make of a job at each start: filled by the
// scheduler, never part of a request or of the saved list.
struct JobSettings
{
    int inactivityMs = 0;       // 0: the engine's default
    int conversionDelayMs = -1; // -1: the kind's default delay before a conversion starts
    int retryBaseMs = 0;        // 0: the default first wait before a retry
    int retries = RetryPolicy::DefaultRetries;
    int connections = 1;
    bool subtitlesBeside = false; // a stream's subtitles also saved as .vtt files beside it
    QList<QPair<QByteArray, QByteArray>> requestHeaders; // the request's fields, as the job sends them
};

// What the user asked for when a download, a stream or a page was offered:
// made once by the dialog (or the link list) and handed whole to the
// scheduler, which keeps it in the job's JobSpec.
struct DownloadRequest
{
    QString url;      // the link, a stream's playlist or manifest, or a page
    QString folder;   // ends with "/"
    QString fileName; // the file written, with extension
    QString format;   // the chosen output format (the ConvertType cell)
    QString sizeText; // the size as the dialog showed it
    qint64 speedLimit = 0; // the job's own limit in bytes a second; 0 for none
    // The browser's request fields (Referer, Cookie, ...) of the capture: in
    // memory only, never written to the saved list.
    QList<QPair<QByteArray, QByteArray>> fields;
};

// A stream: the request's url is the playlist or manifest.
struct StreamRequest : DownloadRequest
{
    StreamChoice stream;
};

// A page yt-dlp downloads: the request's url is the page, formatId the
// format it chose.
struct PageRequest : DownloadRequest
{
    QString formatId;
};

// What a job is made from, fixed when it is added (only the link and its
// fields, renewed by a later capture, and a conversion's output, once
// chosen, change). Every start builds the job from it, never from the job
// list's cells; the saved list keeps it, less its request fields.
struct JobSpec : DownloadRequest
{
    enum class Kind { Download, Stream, Convert, Page };
    Kind kind = Kind::Download;
    QString input;       // a conversion's input file
    QString outputFile;  // a conversion's output, fixed once chosen
    StreamChoice stream; // a stream's
    QString pageFormat;  // a page's format as yt-dlp names it
};

// One thing the scheduler runs: a download (then maybe a conversion), a
// conversion, later a stream. A job only does its work and reports; the
// JobScheduler decides what its reports mean for the job list and the
// places under the limit.
//
// start() is called once, when the job has a place. The job then reports
// Changed as its state or progress move, and Ended exactly once, unless it is
// stopped first. stop() ends the work quietly: after it, nothing more is
// reported except Released, once whatever the job still holds (a converter
// closing its file) has let go. A job is deleted by the scheduler after
// Released.
class Job : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Finished, Cancelled, Failed };

    // What a job reports; sizes of -1 leave the row's cell as it is.
    struct Progress
    {
        JobState state = JobState::None;
        int percent = 0;
        qint64 bytesDone = -1;     // the Completed cell
        qint64 bytesExpected = -1; // the Size cell (a conversion's output size at the end)
        int speed = -1;            // bytes per millisecond
        QString name;              // the Name cell, when the job renames its result
        QString outputFile;        // a conversion's output, once chosen
        qint64 total = -1;         // the whole file as the server announced it
        QByteArray validator;      // the file's validator, once known
        QString note;              // a tool tip worth keeping (why a retry, why started over)
        int attempt = 0;           // while retrying
        int retryLimit = 0;
        QList<QPair<qint64, qint64>> doneRanges; // what parts filled, when the transfer runs in parts
        QList<QPair<qint64, qint64>> doneAudio;  // a stream's audio segments done (doneRanges: its video)
        // What runs now, for the picture of the file: a download's parts
        // (bytes from a part's next byte to its end) or a stream's video
        // segments (by number), each with the connection that fetches it.
        struct Flight
        {
            qint64 from = 0;
            qint64 to = 0;
            int connection = 0; // 1..
        };
        QList<Flight> fetching;
        QList<QPair<qint64, qint64>> retried; // video segments that failed and are tried again
        // The whole the ranges are of: the file's bytes, or the numbers of
        // the stream's video segments; empty when not known.
        QPair<qint64, qint64> extent;
        int connections = -1; // open now; -1: not said
        int retries = 0;      // tries again in this run so far, where the job counts them
        QString retryReason;  // why the last one was needed
    };

    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;
    // A job whose Stop is its normal end (a live recording): the scheduler
    // calls finish() instead of stop(), and the job ends by itself.
    virtual bool finishesOnStop() const { return false; }
    virtual void finish() {}

    // The job's own speed limit (bytes a second, 0 for none), nested in the
    // program's; a change holds within a fraction of a second.
    void setSpeedLimit(qint64 bytesPerSecond) { m_limit.setRate(bytesPerSecond); }
    SpeedLimit* speedLimit() { return &m_limit; }

    const Progress& progress() const { return m_progress; }
    JobState state() const { return m_progress.state; }
    const JobError& error() const { return m_error; }
    bool stopped() const { return m_stopped; }

Q_SIGNALS:
    void Changed();
    void Ended(Job::Outcome outcome);
    void Released();

protected:
    void report(const Progress& progress)
    {
        if (m_stopped)
            return;
        m_progress = progress;
        Q_EMIT Changed();
    }
    void end(Outcome outcome, const JobError& error = {})
    {
        if (m_stopped || m_ended)
            return;
        m_ended = true;
        m_error = error;
        Q_EMIT Ended(outcome);
    }
    void markStopped() { m_stopped = true; }
    Progress m_progress;

private:
    JobError m_error;
    SpeedLimit m_limit; // the scheduler nests it in the program's
    bool m_stopped = false;
    bool m_ended = false;
};
