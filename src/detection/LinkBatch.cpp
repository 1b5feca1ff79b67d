/*
 * Builds a checklist model of many links and probes the server for each link's name, size and
 * type. Links extracts unique, encoded http(s) links from text. setLinks resets the rows and marks
 * those already in the job list as duplicates, left unchecked. startProbes keeps up to
 * ProbesAtOnce reusable size probes busy; each finishes through probeEnded, which fills its row
 * and queues the next startProbes. m_probing maps each running probe to its row, m_next is the
 * next row to hand out, and AllProbed comes when none run and none remain.
 */
#include "LinkBatch.h"

#include "DownloadRules.h"
#include "settings/StringOperation.h"
#include "transfer/DownloaderIII.h"

#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

LinkBatch::LinkBatch(QObject* parent) : QAbstractTableModel(parent) {}

LinkBatch::~LinkBatch()
{
    // Probes are disconnected before deletion, so none reports into a model being destroyed.
    stopProbes();
}

QStringList LinkBatch::Links(const QString& text)
{
    static const QRegularExpression link(uR"(https?://[^\s"'<>]+)"_s, QRegularExpression::CaseInsensitiveOption);
    QStringList links;
    QSet<QString> seen;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        QString candidate = it.next().captured();
        // A link at the end of a sentence keeps no trailing punctuation.
        while (!candidate.isEmpty() && QStringLiteral(".,;)]").contains(candidate.back()))
            candidate.chop(1);
        // StrictMode rejects malformed text instead of repairing it; a URL with no host is
        // skipped.
        const QUrl url(candidate, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        // Duplicates are found by the fully encoded form, so one link written with and without
        // percent-encoding is kept once.
        const QString encoded = url.toString(QUrl::FullyEncoded);
        if (!seen.contains(encoded)) {
            seen.insert(encoded);
            links << encoded;
        }
        // Only kept links count, so repeats do not use up MostLinks.
        if (links.size() >= MostLinks)
            break;
    }
    return links;
}

void LinkBatch::setLinks(const QStringList& links, const QSet<QString>& inList)
{
    // Probes still running belong to the old rows; stopping them first keeps their results out of
    // the new rows.
    stopProbes();
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(links.size());
    for (const QString& url : links) {
        Row r;
        r.url = url;
        // The first name comes from the URL alone; a successful probe renames the row from its
        // disposition name and content type.
        name(r, {}, {});
        r.duplicate = inList.contains(url);
        r.checked = !r.duplicate;
        m_rows.append(r);
    }
    m_next = 0;
    endResetModel();
}

void LinkBatch::startProbes()
{
    // A probe not in m_probing is idle and is reused; a new one is made only when every existing
    // probe is busy.
    while (m_running < ProbesAtOnce && m_next < count()) {
        DownloaderIII* probe = nullptr;
        for (DownloaderIII* candidate : std::as_const(m_probes))
            if (!m_probing.contains(candidate))
                probe = candidate;
        if (!probe) {
            probe = new DownloaderIII(this);
            probe->bSizeProbe = true;
            probe->setInactivityTimeout(15'000);
            connect(probe, &DownloaderIII::DownloadProgress, this, [this, probe] { probeEnded(probe, false); });
            connect(probe, &DownloaderIII::DownloadError, this, [this, probe] { probeEnded(probe, true); });
            m_probes.append(probe);
        }
        probeNext(probe);
    }
    // Also reached at once for an empty batch, which then reports AllProbed without probing.
    if (m_running == 0 && m_next >= count())
        Q_EMIT AllProbed();
}

void LinkBatch::probeNext(DownloaderIII* probe)
{
    // The row is claimed and m_next advanced before the request goes out.
    const int row = m_next++;
    m_probing.insert(probe, row);
    ++m_running;
    m_mostRunning = qMax(m_mostRunning, m_running);
    probe->GetURLFileSize(m_rows.at(row).url);
}

void LinkBatch::probeEnded(DownloaderIII* probe, bool failed)
{
    // A probe no longer in m_probing (already ended, or cleared by stopProbes) is ignored, which
    // also drops repeated progress signals for one row.
    const auto it = m_probing.constFind(probe);
    if (it == m_probing.cend())
        return;
    const int row = *it;
    m_probing.remove(probe);
    --m_running;
    Row& r = m_rows[row];
    r.probed = true;
    if (failed) {
        // Said, and left out unless the user checks it again.
        r.failure = probe->LastError().describe();
        r.checked = false;
    } else {
        // A server that says no size is not read to its end: the size is
        // then unknown.
        r.size = probe->FileSize() > 0 ? probe->FileSize() : -1;
        // A success ends as soon as the size is known, so a transfer still running is cancelled
        // instead of downloaded.
        if (probe->isRunning())
            probe->CancelAllDownload(true);
        r.type = probe->ContentType();
        name(r, probe->DispositionName(), r.type);
    }
    // The probe may still be inside its own signal: the next read starts
    // from the event loop.
    QMetaObject::invokeMethod(this, &LinkBatch::startProbes, Qt::QueuedConnection);
    // The whole row is repainted, since the name, size and type may all have changed.
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    Q_EMIT Probed(row);
}

void LinkBatch::name(Row& r, const QString& disposition, const QString& type)
{
    const DownloadRules::NameProposal proposal =
        DownloadRules::ProposeName(r.url, QTime::currentTime(), disposition, type);
    r.name = DownloadRules::SafeFileName(proposal.name, proposal.extension);
    r.extension = proposal.extension;
}

void LinkBatch::stopProbes()
{
    for (DownloaderIII* probe : std::as_const(m_probes)) {
        probe->disconnect(this);
        probe->deleteLater();
    }
    m_probes.clear();
    m_probing.clear();
    m_running = 0;
}

QStringList LinkBatch::checkedLinks() const
{
    QStringList links;
    for (const Row& r : m_rows)
        if (r.checked)
            links << r.url;
    return links;
}

void LinkBatch::setAllChecked(bool checked)
{
    for (Row& r : m_rows)
        r.checked = checked;
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, Name), index(count() - 1, Name), {Qt::CheckStateRole});
}

int LinkBatch::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

int LinkBatch::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LinkBatch::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row& r = m_rows.at(index.row());
    if (role == Qt::CheckStateRole && index.column() == Name)
        return r.checked ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::ToolTipRole)
        return r.failure.isEmpty() ? r.url : r.url + u"\n"_s + r.failure;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name:
    {
        const QString file = r.name + u'.' + r.extension;
        return r.duplicate ? file + u" (already in the list)"_s : file;
    }
    case Size:
        if (!r.failure.isEmpty())
            return u"Failed: "_s + r.failure;
        if (!r.probed)
            return u"..."_s;
        // Size text goes in this order: a failure first, then "..." until probed, then megabytes
        // or "unknown".
        return r.size > 0 ? MegabytesText(r.size) : u"unknown"_s;
    case Type:
        return r.type;
    default:
        return {};
    }
}

bool LinkBatch::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != Name || role != Qt::CheckStateRole)
        return false;
    // Any value other than Qt::Checked unchecks the row, partially checked included.
    m_rows[index.row()].checked = value.toInt() == Qt::Checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags LinkBatch::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == Name)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant LinkBatch::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList headers = {u"Name"_s, u"Size"_s, u"Type"_s};
    // value() gives an empty string for a section outside the three headers.
    return headers.value(section);
}
