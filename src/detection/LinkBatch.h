#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QSet>
#include <QString>

class DownloaderIII;

// Many links given at once (pasted, dropped, or read from a text file), as
// a checklist: each row has its name, its size and type as a probe of the
// server finds them (at most ProbesAtOnce at a time, so that a thousand
// links neither flood the server nor stall the window), and whether it is
// checked. Links already in the job list are marked and left unchecked;
// so is a link whose probe failed, with the reason.
class LinkBatch : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Name, Size, Type, ColumnCount };
    static constexpr int ProbesAtOnce = 4;
    static constexpr int MostLinks = 5000;

    explicit LinkBatch(QObject* parent = nullptr);
    ~LinkBatch() override;

    // The http(s) links in a text, in order, each once: one or more to a
    // line, separated by blanks, quotes or angle brackets.
    static QStringList Links(const QString& text);

    // The rows, and the links the job list holds already.
    void setLinks(const QStringList& links, const QSet<QString>& inList);
    // Probes the sizes of the rows, ProbesAtOnce at a time.
    void startProbes();
    void stopProbes();

    struct Row
    {
        QString url;
        QString name;      // the file it would make, as a single offer names it
        QString extension;
        qint64 size = -1;
        QString type;
        QString failure;   // why the probe failed
        bool probed = false;
        bool duplicate = false;
        bool checked = true;
    };
    const Row& row(int i) const { return m_rows.at(i); }
    int count() const { return int(m_rows.size()); }
    QStringList checkedLinks() const;
    void setAllChecked(bool checked);
    int probesRunning() const { return m_running; }
    // The most probes that ran at once so far.
    int mostProbesAtOnce() const { return m_mostRunning; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

Q_SIGNALS:
    // A row's probe ended (its size or its failure is known).
    void Probed(int row);
    void AllProbed();

private:
    void probeNext(DownloaderIII* probe);
    void probeEnded(DownloaderIII* probe, bool failed);
    static void name(Row& r, const QString& disposition, const QString& type);

    QList<Row> m_rows;
    QList<DownloaderIII*> m_probes;
    QHash<DownloaderIII*, int> m_probing; // probe -> row
    int m_next = 0;
    int m_running = 0;
    int m_mostRunning = 0;
};
