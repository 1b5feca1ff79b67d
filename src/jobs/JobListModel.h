#pragma once

#include "transfer/JobError.h"
#include "JobStates.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

// What the scheduler knows of one job besides its text cells: the typed
// state the Status and Speed cells are made from, and what a job needs to be
// started again from its row.
struct JobRecord
{
    JobState state = JobState::None;
    int percent = 0;
    int speed = -1; // bytes per millisecond while downloading, else -1
    int attempt = 0; // while retrying: this attempt of retryLimit
    int retryLimit = 0;
    qint64 bytesExpected = 0; // the whole file as the server announced it
    // The download's validator (ETag, else Last-Modified) of its first
    // answer: a later start continues the .part only while it holds.
    QByteArray validator;
    // The capture gave request fields (cookies and the like, kept in memory
    // only): without them, a refusal means the link has expired.
    bool hadContext = false;
    int retryBaseMs = 0; // 0: the default first wait before a retry
    // The ranges of a .part of the full size that a transfer in parts filled.
    // For a stream: the sequence numbers of the video segments done (as
    // [from, to) ranges), and of the separate audio's.
    QList<QPair<qint64, qint64>> doneRanges;
    QList<QPair<qint64, qint64>> doneAudio;
    // For a stream: the chosen variant (an HLS media playlist, or a DASH
    // representation id) and its separate audio, if any.
    QString streamVideo;
    QString streamAudio;
    JobError error; // why a Failed job failed
    QString note;   // a tool tip that is no failure (for example a restart's reason)
    // A conversion's output, fixed when the job is first made; a started-again
    // job writes to the same file.
    QString outputFile;
    int inactivityMs = 0;       // 0: the engine's default
    int conversionDelayMs = -1; // -1: the default delay before a conversion starts
};

// The job list: one row per job, eleven text cells, kept in insertion order
// (the scheduler takes the first waiting row from the top). Rows are found
// by key through a hash. The Status and Speed cells are made from the row's
// typed record; the scheduler is the only writer.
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

    explicit JobListModel(QObject* parent = nullptr);

    static QString HeaderText(int column);
    // Relative width of a column in units of the default column width.
    static double WidthFactor(int column);

    // "Key" + the time of day without colons; a counter keeps keys unique
    // within one second.
    QString MakeKey(const QTime& time) const;
    QString MakeKey() const;

    // Appends a row; false when the key is taken or empty.
    bool AddRow(const QString& key, const QString& name);
    bool RemoveRow(int row);
    int RowOf(const QString& key) const; // -1 when missing
    QString KeyAt(int row) const;
    QString Cell(const QString& key, int column) const;
    QString CellAt(int row, int column) const;
    // Writing a cell of a missing row changes nothing. Status and Speed are
    // not written as text: they follow the record.
    void SetCell(const QString& key, int column, const QString& text);
    JobRecord Record(const QString& key) const;
    JobState State(const QString& key) const { return Record(key).state; }
    JobState StateAt(int row) const;
    void SetRecord(const QString& key, const JobRecord& record);
    QString ToolTip(const QString& key) const;
    int FirstPending() const;
    int Count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row
    {
        QString key;
        QStringList cells;
        JobRecord record;
    };
    static QString toolTipOf(const JobRecord& record);
    QString cellText(const Row& row, int column) const;
    QList<Row> m_rows;
    QHash<QString, int> m_index; // key -> row position
};
