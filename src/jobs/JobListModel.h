#pragma once

#include "Job.h"
#include "JobStates.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

// What the scheduler knows of one job: what it is made from, and its typed
// state. Every cell of the job list is made from it; none is read back.
struct JobRecord
{
    JobSpec spec;
    JobState state = JobState::None;
    int percent = 0;
    int speed = -1; // bytes per millisecond while downloading, else -1
    int attempt = 0; // while retrying: this attempt of retryLimit
    int retryLimit = 0;
    QString name;          // the Name cell: the file as the job last named it
    QString sizeText;      // the Size cell
    qint64 bytesDone = -1; // the Completed cell; -1: empty
    qint64 bytesExpected = 0; // the whole file as the server announced it
    // The download's validator (ETag, else Last-Modified) of its first
    // answer: a later start continues the .part only while it holds.
    QByteArray validator;
    // The capture gave request fields (cookies and the like, kept in memory
    // only): without them, a refusal means the link has expired.
    bool hadContext = false;
    // The ranges of a .part of the full size that a transfer in parts filled.
    // For a stream: the sequence numbers of the video segments done (as
    // [from, to) ranges), and of the separate audio's.
    QList<QPair<qint64, qint64>> doneRanges;
    QList<QPair<qint64, qint64>> doneAudio;
    JobError error; // why a Failed job failed
    QString note;   // a tool tip that is no failure (for example a restart's reason)
};

// The job list: one row per job, eleven text cells, kept in insertion order
// (the scheduler takes the first waiting row from the top). Rows are found
// by key through a hash. Every cell is made from the row's record; the
// scheduler is the only writer.
class JobListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        Name,
        Size,
        Completed,
        Status,
        Speed,
        Path,
        URL,
        OrignalName,
        ConvertType,
        ActionType,
        SizeSave,
        ColumnCount
    };
    // The Status cell's bar, drawn behind its text: in which state's colour
    // (BarRole) and how far (BarPercentRole, 0 to 100); BarNone where the
    // row shows none.
    enum Bar { BarNone, BarRunning, BarWaiting, BarFailed, BarFinished };
    static constexpr int BarRole = Qt::UserRole;
    static constexpr int BarPercentRole = Qt::UserRole + 1;
    static Bar BarOf(JobState state);

    explicit JobListModel(QObject* parent = nullptr);

    static QString HeaderText(int column);
    // Relative width of a column in units of the default column width.
    static double WidthFactor(int column);

    // "Key" + the time of day without colons; a counter keeps keys unique
    // within one second.
    QString MakeKey(const QTime& time) const;
    QString MakeKey() const;

    // Appends a row; false when the key is taken or empty.
    bool AddRow(const QString& key, const JobRecord& record);
    bool RemoveRow(int row);
    // Moves a row to another place; the rows between shift by one. False
    // when either row is out of the list or they are the same.
    bool MoveRow(int from, int to);
    int RowOf(const QString& key) const; // -1 when missing
    QString KeyAt(int row) const;
    QString Cell(const QString& key, int column) const;
    QString CellAt(int row, int column) const;
    // The text of the ActionType cell for a kind of job.
    static QString KindText(JobSpec::Kind kind);
    JobRecord Record(const QString& key) const;
    JobState State(const QString& key) const { return Record(key).state; }
    JobState StateAt(int row) const;
    void SetRecord(const QString& key, const JobRecord& record);
    QString ToolTip(const QString& key) const;
    // The row as one sentence, as a screen reader says every cell of it:
    // "video.mp4, Downloading (45%), 2.1 MB/s, 3 minutes left."
    QString Sentence(int row) const;
    // The limit all jobs share (bytes a second, 0 for none), for the Speed cells.
    void setGlobalSpeedLimit(qint64 bytesPerSecond);
    qint64 globalSpeedLimit() const { return m_globalLimit; }
    // The limit a job's transfer keeps to: the tighter of its own and the
    // global one; 0 for none.
    qint64 limitOf(const JobRecord& record) const;
    int FirstPending() const;
    // What runs (starting, downloading, retrying, preparing or converting;
    // not what waits) and its progress: the mean of those rows', 0 to 1.
    struct Activity
    {
        int running = 0;
        double progress = 0;
    };
    Activity CurrentActivity() const;
    int Count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row
    {
        QString key;
        JobRecord record;
    };
    static QString toolTipOf(const JobRecord& record);
    QString cellText(const Row& row, int column) const;
    QList<Row> m_rows;
    QHash<QString, int> m_index; // key -> row position
    qint64 m_globalLimit = 0;
};
