#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class JobScheduler;

// Keeps the job list in a file beside setting.ini, so that it comes back
// after a restart or a crash: what each job was made from (its request), its
// state and what its download needs to continue (validator, size, parts),
// as versioned JSON. The list's cells are made from these and never read
// back; a list of version 1 (cells and state) still loads. Never a request
// field: cookies and logins stay in memory.
//
// The file is replaced whole (written aside, then renamed), at most once a
// second while anything changes and once more at exit, so a kill at any
// moment loses at most the last second of progress, never the list.
class JobListStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int SaveIntervalMs = 1000;
    static inline const QString FileName = QStringLiteral("joblist.json");
    static constexpr int Version = 2;

    JobListStore(JobScheduler* scheduler, const QString& path, QObject* parent = nullptr);

    // Puts the saved rows back in their order. Jobs that were running or
    // waiting wait again, and start by themselves when continueUnfinished;
    // else they read "Cancelled!". False, with message, when the file was
    // damaged: it is kept aside under another name and the list starts empty.
    bool Load(bool continueUnfinished, QString* message = nullptr);
    // Writes the list now (at exit, and when a change is due).
    bool SaveNow();
    QString path() const { return m_path; }

private:
    void changed();

    JobScheduler* m_scheduler;
    QString m_path;
    QTimer m_timer;
    bool m_loading = false;
};
