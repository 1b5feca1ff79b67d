#pragma once

#include "RequestFields.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

// The media-like requests of this run that brought no offer, newest first,
// each with its reason: the "Not offered" list. At most MaxEntries are
// kept, in memory only; a URL seen again for the same reason moves to the
// top instead of taking another row. The request fields of each entry
// (cookies and all) are kept for "Offer it" and are never shown.
class NotOfferedList : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Reason {
        SiteNotWatched,
        TypeNotWatched,
        TooSmall,
        SameSize,
        StreamSegment,
        ProbeFailed,
        Protected,
    };
    Q_ENUM(Reason)
    enum Column { TimeColumn, ReasonColumn, AddressColumn, ColumnCount };

    struct Entry
    {
        QDateTime when;
        QString url;
        Reason reason = Reason::ProbeFailed;
        QString detail; // sizes, the status or error
        bool stream = false;
        RequestFields::Fields fields;
    };
    static constexpr int MaxEntries = 200;

    explicit NotOfferedList(QObject* parent = nullptr);

    void Add(Entry entry);
    int count() const { return int(m_entries.size()); }
    const Entry& at(int row) const { return m_entries.at(row); }
    // "Site not watched" and the like.
    static QString ReasonText(Reason reason);
    // The reason with its detail, as the list shows it.
    static QString Describe(const Entry& entry);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Entry> m_entries;
};
