/*
 * Holds the job list as a flat table model: each row pairs a key with its JobRecord, and m_index
 * maps each key to its row. Every insert, remove and move updates m_index, so lookups by key need
 * no scan. Cell text, the accessible sentence, tool tips and the bar roles are all worked out from
 * the record when asked. The Speed cell also takes in the program-wide limit set through
 * setGlobalSpeedLimit. FirstPending and CurrentActivity sum up the rows.
 */
#include "JobListModel.h"

#include <QTime>

using namespace Qt::StringLiterals;

JobListModel::JobListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString JobListModel::HeaderText(int column)
{
    // Name and Status carry trailing spaces that lengthen their header text. value() gives an
    // empty string for a column out of range.
    static const QStringList headers = {
        u"Name"_s + QString(15, u' '), u"Size"_s, u"Completed"_s, u"Status"_s + QString(40, u' '),
        u"Speed"_s, u"Path"_s, u"URL"_s, u"OrignalName"_s, u"ConvertType"_s, u"ActionType"_s,
        u"SizeSave"_s};
    return headers.value(column);
}

double JobListModel::WidthFactor(int column)
{
    return column == Name || column == Status ? 1.5 : 1.0;
}

QString JobListModel::MakeKey(const QTime& time) const
{
    // At 14:05:09 the key is "Key140509". If that is taken, "Key140509-2", then "-3", and so on.
    const QString base = u"Key"_s + time.toString(u"HH:mm:ss"_s).remove(u':');
    QString key = base;
    for (int n = 2; m_index.contains(key); ++n)
        key = base + u'-' + QString::number(n);
    return key;
}

QString JobListModel::MakeKey() const
{
    return MakeKey(QTime::currentTime());
}

bool JobListModel::AddRow(const QString& key, const JobRecord& record)
{
    // Refusing empty and duplicate keys keeps m_index one-to-one with the rows.
    if (key.isEmpty() || m_index.contains(key))
        return false;
    const int at = Count();
    beginInsertRows({}, at, at);
    m_rows.append({key, record});
    m_index.insert(key, at);
    endInsertRows();
    return true;
}

bool JobListModel::RemoveRow(int row)
{
    if (row < 0 || row >= Count())
        return false;
    beginRemoveRows({}, row, row);
    m_index.remove(m_rows.at(row).key);
    m_rows.removeAt(row);
    // Every row after the removed one moves up one place and must be re-indexed.
    for (int i = row; i < Count(); ++i)
        m_index[m_rows.at(i).key] = i;
    endRemoveRows();
    return true;
}

bool JobListModel::MoveRow(int from, int to)
{
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to)
        return false;
    // Qt counts the destination before the move: one past it when moving down.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    m_rows.move(from, to);
    // Only rows between from and to change places.
    for (int i = qMin(from, to); i <= qMax(from, to); ++i)
        m_index[m_rows.at(i).key] = i;
    endMoveRows();
    return true;
}

int JobListModel::RowOf(const QString& key) const
{
    return m_index.value(key, -1);
}

QString JobListModel::KeyAt(int row) const
{
    return row >= 0 && row < Count() ? m_rows.at(row).key : QString();
}

QString JobListModel::Cell(const QString& key, int column) const
{
    return CellAt(RowOf(key), column);
}

QString JobListModel::KindText(JobSpec::Kind kind)
{
    switch (kind) {
    case JobSpec::Kind::Download:
        return u"Download"_s;
    case JobSpec::Kind::Stream:
        return u"Stream"_s;
    case JobSpec::Kind::Convert:
        return u"Convert"_s;
    case JobSpec::Kind::Page:
        return u"Page"_s;
    }
    return {};
}

QString JobListModel::cellText(const Row& row, int column) const
{
    const JobRecord& r = row.record;
    const bool conversion = r.spec.kind == JobSpec::Kind::Convert;
    switch (column) {
    case Name:
        return r.name;
    case Size:
        return r.sizeText;
    case Completed:
        // Blank until a report gives the bytes done (-1 before).
        return r.bytesDone >= 0 ? JobStates::SizeText(r.bytesDone) : QString();
    case Status:
        return JobStates::Text(r.state, r.percent, r.attempt, r.retryLimit);
    case Speed:
        // A speed shows only while downloading, together with the limit that holds for this row.
        return r.state == JobState::Downloading && r.speed >= 0 ? JobStates::SpeedText(r.speed, limitOf(r))
                                                               : JobStates::NoSpeed;
    case Path:
        return r.spec.folder;
    case URL:
        // A conversion has no link, so its URL cell shows the same placeholder as an idle Speed
        // cell.
        return conversion ? JobStates::NoSpeed : r.spec.url;
    case OrignalName:
        return conversion ? r.spec.input : r.spec.fileName;
    case ConvertType:
        return r.spec.format;
    case ActionType:
        return KindText(r.spec.kind);
    case SizeSave:
        return r.spec.sizeText;
    default:
        return {};
    }
}

QString JobListModel::Sentence(int row) const
{
    if (row < 0 || row >= Count())
        return {};
    const JobRecord& r = m_rows.at(row).record;
    QStringList parts{r.name.isEmpty() ? r.spec.fileName : r.name,
                      JobStates::Text(r.state, r.percent, r.attempt, r.retryLimit).trimmed()};
    if (r.state == JobState::Downloading && r.speed > 0) {
        const qint64 perSecond = qint64(r.speed) * 1000;
        parts << JobStates::RateText(perSecond);
        if (r.bytesExpected > 0 && r.bytesDone >= 0 && r.bytesExpected > r.bytesDone) {
            // Rounds up. 1,600,000 bytes left at 250 bytes/ms (250,000 a second): (1,600,000 +
            // 249,999) / 250,000 = 7 seconds.
            const qint64 seconds = (r.bytesExpected - r.bytesDone + perSecond - 1) / perSecond;
            const auto left = [](qint64 n, const char* one, const char* many) {
                return u"%1 %2 left"_s.arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
            };
            // Minutes and hours round to the nearest: 90 s gives (90+30)/60 = 2 minutes, and 5400
            // s gives (5400+1800)/3600 = 2 hours.
            parts << (seconds < 60     ? left(seconds, "second", "seconds")
                      : seconds < 3600 ? left((seconds + 30) / 60, "minute", "minutes")
                                       : left((seconds + 1800) / 3600, "hour", "hours"));
        }
    }
    QString sentence = parts.join(u", "_s);
    // The state's own text may end with "!" or "...": the sentence keeps it.
    if (!sentence.endsWith(u'.') && !sentence.endsWith(u'!'))
        sentence += u'.';
    return sentence;
}

QString JobListModel::CellAt(int row, int column) const
{
    if (row < 0 || row >= Count() || column < 0 || column >= ColumnCount)
        return {};
    return cellText(m_rows.at(row), column);
}

JobRecord JobListModel::Record(const QString& key) const
{
    const int row = RowOf(key);
    // An unknown key gives a default record.
    return row < 0 ? JobRecord{} : m_rows.at(row).record;
}

JobState JobListModel::StateAt(int row) const
{
    return row >= 0 && row < Count() ? m_rows.at(row).record.state : JobState::None;
}

void JobListModel::SetRecord(const QString& key, const JobRecord& record)
{
    const int row = RowOf(key);
    if (row < 0)
        return;
    m_rows[row].record = record;
    // The whole row is marked changed, since any cell may derive from the record.
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void JobListModel::setGlobalSpeedLimit(qint64 bytesPerSecond)
{
    if (bytesPerSecond == m_globalLimit)
        return;
    m_globalLimit = bytesPerSecond;
    // Only the Speed column depends on the program-wide limit.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, Speed), index(Count() - 1, Speed));
}

qint64 JobListModel::limitOf(const JobRecord& record) const
{
    const qint64 own = record.spec.speedLimit;
    // 0 means no limit, so when either is unset the other holds. With own 100000 and global 50000,
    // 50000 holds.
    if (own <= 0 || m_globalLimit <= 0)
        return qMax(own, m_globalLimit);
    return qMin(own, m_globalLimit);
}

QString JobListModel::toolTipOf(const JobRecord& record)
{
    // An error's description shows only for a failed job that has one. Otherwise the note shows,
    // possibly empty.
    if (record.state == JobState::Failed && record.error.isError())
        return record.error.describe();
    return record.note;
}

QString JobListModel::ToolTip(const QString& key) const
{
    const int row = RowOf(key);
    return row < 0 ? QString() : toolTipOf(m_rows.at(row).record);
}

int JobListModel::FirstPending() const
{
    for (int i = 0; i < Count(); ++i) {
        if (JobStates::IsPending(m_rows.at(i).record.state))
            return i;
    }
    return -1;
}

JobListModel::Activity JobListModel::CurrentActivity() const
{
    Activity activity;
    int percents = 0;
    for (const Row& row : m_rows) {
        const JobState state = row.record.state;
        // Counts only busy rows that are not pending. Two running at 40 and 80 percent give
        // progress 120 / 200 = 0.6.
        if (!JobStates::IsBusy(state) || JobStates::IsPending(state))
            continue;
        ++activity.running;
        percents += qBound(0, row.record.percent, 100);
    }
    if (activity.running > 0)
        activity.progress = double(percents) / (100.0 * activity.running);
    return activity;
}

int JobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int JobListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

JobListModel::Bar JobListModel::BarOf(JobState state)
{
    // None and Cancelled fall through to BarNone.
    switch (state) {
    case JobState::Connecting:
    case JobState::Downloading:
    case JobState::Preparing:
    case JobState::Converting:
        return BarRunning;
    case JobState::Pending:
    case JobState::Retrying:
        return BarWaiting;
    case JobState::Failed:
        return BarFailed;
    case JobState::Finished:
        return BarFinished;
    case JobState::None:
    case JobState::Cancelled:
        break;
    }
    return BarNone;
}

QVariant JobListModel::data(const QModelIndex& index, int role) const
{
    // Rows past the end are refused as well as invalid indexes.
    if (!index.isValid() || index.row() >= Count())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cellText(row, index.column());
    case Qt::AccessibleTextRole:
        return Sentence(index.row());
    case Qt::ToolTipRole: {
        const QString tip = toolTipOf(row.record);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case BarRole:
        return index.column() == Status ? BarOf(row.record.state) : BarNone;
    case BarPercentRole:
        // A finished row draws a full bar whatever its percent. States without a bar report 0.
        return index.column() != Status || BarOf(row.record.state) == BarNone ? 0
               : row.record.state == JobState::Finished                       ? 100
                                                                               : qBound(0, row.record.percent, 100);
    default:
        return {};
    }
}

QVariant JobListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal headers have text; rows get none.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return HeaderText(section);
    return {};
}
