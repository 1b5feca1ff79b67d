#pragma once

#include "Job.h"
#include "JobListModel.h"
#include "transfer/Network.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>

struct ConversionRequest;

// The one owner of job state. It keeps the job list, the number of running
// jobs (ProcessCount) under the limit (AllowedProcess), and the live runners
// (WorkingForms, by FileKey). Every change to a row is made here: forms hand
// it a job description or a command, and jobs report to it; it decides how a
// job ends (Finished, Cancelled, Failed), frees the place and starts the
// next waiting job (DoNextJob). It reports through signals; the main window
// listens. No widgets.
class JobScheduler : public QObject
{
    Q_OBJECT
public:
    // Makes the runner of the job on a row. The default makes a DownloadJob
    // or a ConvertJob; tests give their own.
    using JobFactory = std::function<Job*(const QString& key, const JobListModel& jobs)>;

    using DownloadRequest = ::DownloadRequest;
    using StreamRequest = ::StreamRequest;
    using PageRequest = ::PageRequest;

    explicit JobScheduler(QObject* parent = nullptr);
    ~JobScheduler() override;

    JobListModel* model() const { return m_jobs; }
    // The details of the jobs that ran in this run, from their reports.
    class DetailsBook* details() const { return m_details; }
    // The owner of connections and limits the jobs use: the program's, made
    // by the core; until one is given, the scheduler's own.
    void setNetwork(Network* network);
    Network* network() const { return m_network; }

    int ProcessCount() const { return m_processCount; }
    int AllowedProcess() const { return m_allowedProcess; }
    // The limit minus one. Raising it starts nothing at once: each later end
    // of a running job starts one waiting job.
    void setAllowedProcess(int allowed) { m_allowedProcess = qMax(0, allowed); }
    const QHash<QString, Job*>& WorkingForms() const { return m_working; }
    bool IsRunning(const QString& key) const { return m_working.contains(key); }

    void setAppFolder(const QString& folder) { m_appFolder = folder; }
    void setDeleteOriginal(std::function<bool()> ask) { m_deleteOriginal = std::move(ask); }
    // How often a failed transfer is tried again, read when a job starts.
    void setRetries(std::function<int()> ask) { m_retries = std::move(ask); }
    // How many connections a download may use, read when a job starts.
    void setConnections(std::function<int()> ask) { m_connections = std::move(ask); }
    // Whether a stream's subtitles are also saved beside it, read when a job starts.
    void setSubtitlesBeside(std::function<bool()> ask) { m_subtitlesBeside = std::move(ask); }
    // The waits of transfers and conversions, given by tests to run in
    // milliseconds; never part of a job's request or of the saved list.
    struct Timings
    {
        int inactivityMs = 0;       // 0: the engine's default
        int conversionDelayMs = -1; // -1: the kind's default delay before a conversion starts
        int retryBaseMs = 0;        // 0: the default first wait before a retry
    };
    void setTimings(const Timings& timings) { m_timings = timings; }
    void setJobFactory(JobFactory factory) { m_factory = std::move(factory); }
    // Where stream jobs find ffmpeg (tests); empty: on PATH.
    void setFfmpeg(const QString& path) { m_ffmpeg = path; }
    static bool IsStream(const JobListModel& jobs, const QString& key);
    static QString TargetOf(const JobSpec& spec) { return spec.folder + spec.fileName; }

    // A new download's row; started at once (or left waiting) when startNow,
    // else "Cancelled!". Returns its key.
    QString AddDownload(const DownloadRequest& request, bool startNow);
    // A new stream's row, started or left as the download's.
    QString AddStream(const StreamRequest& request, bool startNow);
    // A page yt-dlp downloads, started or left as a download.
    QString AddPage(const PageRequest& request, bool startNow);
    // Where Page jobs find yt-dlp (tests); empty: TARVOLO_YTDLP, else PATH.
    // With its version (shown on the row) and what a failure adds when it is old.
    void setYtdlp(const QString& program, const QString& version = {}, const QString& staleText = {})
    {
        m_ytdlp = program;
        m_ytdlpVersion = version;
        m_ytdlpStale = staleText;
    }
    // A new conversion's row, started or left waiting. Returns its key.
    QString AddConversion(const ConversionRequest& request);

    // Whether an unfinished download (other than the row of exceptKey) is
    // promised this file: its body arrives in "<path>.part" and takes the
    // name only at the end.
    bool TargetInUse(const QString& path, const QString& exceptKey = {}) const;
    // The name (without extension) a new download of folder/name.extension
    // is given: "name(1)" and so on when renameExisting and the file is
    // there, and whatever the choice, when another unfinished job writes it
    // or a .part or a stream's work folder holds another job's bytes: two
    // transfers would mix their bytes.
    QString FreeFileName(const QString& folder, const QString& name, const QString& extension,
                         bool renameExisting) const;

    // A capture whose probe found the size and validator of a failed or
    // waiting download: the same file under a renewed link (a signed link
    // the page handed out again). The job takes the new link and fields and
    // goes on from its .part; true when one did. A link that only shares the
    // host and path is no proof: it stays a candidate of its own.
    bool RefreshLink(const QString& url, qint64 size, const QByteArray& validator,
                     const QList<QPair<QByteArray, QByteArray>>& fields);

    // Starts the job of a row again from what it was made from: it runs when
    // a place is free, else it waits as "Pending...". Nothing when it runs
    // already, or (said by StartRefused) when another row now writes its file.
    void Start(const QString& key);
    // Ends a running job as "Cancelled!"; nothing for a job that is not
    // running. A live recording instead ends as a file, by itself.
    void Stop(const QString& key);
    // Removes a row, stopping its job first, with the partial file that only
    // it could have used.
    void Delete(const QString& key);
    // Starts the first waiting job when a place is free; at most one.
    void DoNextJob();
    // The order of the list, which is the order waiting jobs start in.
    enum class Move { Top, Up, Down, Bottom };
    // Moves a job's row; false when it cannot go further that way.
    bool MoveJob(const QString& key, Move how);
    bool MoveJobTo(const QString& key, int row);
    // A job's own speed limit in bytes a second (0: none), kept with its
    // row; a running job slows down or speeds up at once.
    void SetSpeedLimit(const QString& key, qint64 bytesPerSecond);
    // The limit all jobs share together (0: none).
    void SetGlobalSpeedLimit(qint64 bytesPerSecond);
    // Starts every stopped job (and every one added without a start), in
    // list order: those beyond the limit wait as "Pending...". Finished and
    // failed rows stay as they are. Returns how many were started or queued.
    int StartAll();
    // Stops every running job as Stop does, after the waiting ones are held
    // back, so that none starts in a freed place. Returns how many.
    int StopAll();
    // Whether nothing runs and nothing waits.
    bool Idle() const { return m_processCount == 0 && m_jobs->FirstPending() < 0; }
    // Starts waiting jobs while places are free (after a restart).
    void StartWaiting();
    // Puts back a saved row (no job is started).
    void Restore(const QString& key, const JobRecord& record);

Q_SIGNALS:
    // A row's state changed (started, waiting, ended, removed).
    void StateChanged(const QString& key);
    // A running job ended by itself.
    void JobEnded(const QString& key, JobState state);
    // Start did not start the row, and says why (its file is another row's now).
    void StartRefused(const QString& key, const QString& reason);

private:
    QString add(const JobSpec& spec, bool startNow);
    Job* makeJob(const QString& key) const;
    void runnerStart(const QString& key);
    void onChanged(const QString& key, Job* job);
    void onEnded(const QString& key, Job* job, Job::Outcome outcome);
    void setState(const QString& key, JobState state, const JobError& error = {});
    // Takes the runner out of WorkingForms and lets it go once it has released
    // what it holds.
    void retire(const QString& key, Job* job, bool stop);
    void renewLink(const QString& key, const QString& url, const QList<QPair<QByteArray, QByteArray>>& fields);
    static bool mayRenew(const JobRecord& record);

    JobListModel* m_jobs;
    class DetailsBook* m_details;
    QString m_ytdlp;
    QString m_ytdlpVersion;
    QString m_ytdlpStale;
    int m_processCount = 0;
    int m_allowedProcess = 0;
    QHash<QString, Job*> m_working;
    QString m_appFolder;
    std::function<bool()> m_deleteOriginal;
    std::function<int()> m_retries;
    std::function<int()> m_connections;
    std::function<bool()> m_subtitlesBeside;
    // The request fields of each job's capture. Never in the record, so
    // never in the saved list.
    JobFactory m_factory;
    Network* m_network;
    Timings m_timings;
    QString m_ffmpeg;
};
