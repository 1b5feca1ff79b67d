#pragma once

#include <QAbstractTableModel>
#include <QStringList>

// The job list: one row per job, eleven text cells, kept in insertion order
// (the scheduler takes the first waiting row from the top). Rows are found
// by their key; the runners write progress into their row's cells. The list
// lives in memory only.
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
    // Writing a cell of a missing row changes nothing.
    void SetCell(const QString& key, int column, const QString& text);
    void SetToolTip(const QString& key, const QString& text);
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
        QString toolTip;
    };
    QList<Row> m_rows;
};
