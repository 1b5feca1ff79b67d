#pragma once

#include "Job.h"
#include "TransferMap.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// What the details pane shows of one job: the map of its file, its speed
// over the last minutes, the connections open, the tries again and why, and
// the request fields that may be shown (the address and the page; never a
// cookie).
struct JobDetails
{
    static constexpr int SpeedSeconds = 300; // the graph's last five minutes
    static constexpr int MostRetries = 20;
    QString key;
    TransferMap map;
    QList<qint64> speeds;  // bytes a second, one a second, oldest first
    QStringList retries;   // "12:03:04 HTTP 503", newest last
    int connections = -1;  // open now; -1: not known
    bool running = false;
    QString address;       // the link, a stream's playlist, a page
    QString referer;       // the page it was found on
    qint64 limit = 0;      // bytes a second that hold for the job; 0: none
};

// Keeps the details of the jobs that ran in this run, from their progress
// reports, for the few shown at a time: a speed sample a second of each
// running job, the map of its last report, its tries again. At most MaxJobs
// are kept, the longest idle going first.
class DetailsBook : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxJobs = 32;
    explicit DetailsBook(QObject* parent = nullptr);

    // A job's report.
    void Took(const QString& key, const Job::Progress& progress, bool stream);
    // The job is gone from the list.
    void Forget(const QString& key);
    // What is known of a job (the map, speeds, tries again); empty for one
    // that has not reported in this run.
    JobDetails Of(const QString& key) const;
    // Tests drive the clock themselves.
    void Sample();

Q_SIGNALS:
    void Updated(const QString& key);

private:
    struct Entry
    {
        JobDetails details;
        qint64 lastSpeed = 0;
        int retriesSeen = 0;
        QElapsedTimer touched;
    };
    QHash<QString, Entry> m_entries;
    QTimer m_tick;
};
