/*
 * Keeps a newest-first table of requests that brought no offer. Add stamps a missing time, removes
 * an earlier row with the same URL and reason, and trims the oldest rows to stay under MaxEntries.
 * It then inserts the entry at row 0, with each change wrapped in begin/end calls so views stay in
 * step. data and headerData show the time, the reason with its detail, and the address without
 * user info.
 */
#include "NotOfferedList.h"

#include <QUrl>

using namespace Qt::StringLiterals;

NotOfferedList::NotOfferedList(QObject* parent) : QAbstractTableModel(parent) {}

void NotOfferedList::Add(Entry entry)
{
    if (!entry.when.isValid())
        entry.when = QDateTime::currentDateTime();
    // At most one row can match, because Add, the only writer of m_entries, keeps each URL and
    // reason pair unique.
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).url == entry.url && m_entries.at(row).reason == entry.reason) {
            beginRemoveRows({}, row, row);
            m_entries.removeAt(row);
            endRemoveRows();
            break;
        }
    }
    // Example: with 200 rows, row 199 is removed, leaving 199, so the prepend brings the count
    // back to 200.
    if (m_entries.size() >= MaxEntries) {
        beginRemoveRows({}, MaxEntries - 1, int(m_entries.size()) - 1);
        m_entries.resize(MaxEntries - 1);
        endRemoveRows();
    }
    beginInsertRows({}, 0, 0);
    m_entries.prepend(std::move(entry));
    endInsertRows();
}

QString NotOfferedList::ReasonText(Reason reason)
{
    switch (reason) {
    case Reason::SiteNotWatched:
        return u"Site not watched"_s;
    case Reason::TypeNotWatched:
        return u"Type not watched"_s;
    case Reason::TooSmall:
        return u"Smaller than the minimum"_s;
    case Reason::SameSize:
        return u"Same size as one just offered"_s;
    case Reason::StreamSegment:
        return u"Segment of a stream already offered"_s;
    case Reason::ProbeFailed:
        return u"Probe failed"_s;
    case Reason::Protected:
        return u"Protected stream"_s;
    }
    // Reached only for a value outside the enum.
    return {};
}

QString NotOfferedList::Describe(const Entry& entry)
{
    const QString reason = ReasonText(entry.reason);
    return entry.detail.isEmpty() ? reason : reason + u": "_s + entry.detail;
}

int NotOfferedList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int NotOfferedList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant NotOfferedList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry& entry = m_entries.at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case TimeColumn:
            return entry.when.toString(u"HH:mm:ss"_s);
        case ReasonColumn:
            return Describe(entry);
        case AddressColumn:
            // RemoveUserInfo keeps a user name and password held in the URL out of both the list
            // and the tooltip.
            return QUrl(entry.url).toString(QUrl::RemoveUserInfo);
        }
    }
    if (role == Qt::ToolTipRole)
        return Describe(entry) + u"\n"_s + QUrl(entry.url).toString(QUrl::RemoveUserInfo);
    return {};
}

QVariant NotOfferedList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return u"Time"_s;
    case ReasonColumn:
        return u"Why not offered"_s;
    case AddressColumn:
        return u"Address"_s;
    }
    return {};
}
