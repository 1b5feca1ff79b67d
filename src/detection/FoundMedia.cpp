/*
 * Keeps the found media in arrival order and merges repeats of a URL into one item. Every change
 * is announced through Changed and every removal through Gone.
 */
#include "FoundMedia.h"

FoundMedia::FoundMedia(QObject* parent) : QObject(parent) {}

void FoundMedia::Found(Item item)
{
    // The marker is asked on every arrival, so a repeat also refreshes the mark.
    if (m_marker)
        item.mark = m_marker(item.url);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        Item& known = m_items[i];
        if (known.url != item.url)
            continue;
        // What the new report lacks is taken from the known item; its note and other fields
        // replace the old ones.
        if (item.size < 0 && known.size >= 0) {
            item.size = known.size;
            item.approx = known.approx;
        }
        if (item.fields.isEmpty())
            item.fields = known.fields;
        if (item.sample.isEmpty())
            item.sample = known.sample;
        if (item.frame.isEmpty())
            item.frame = known.frame;
        // Newest last: the popup lists what came lately at the bottom.
        m_items.removeAt(i);
        break;
    }
    m_items.append(item);
    // Each call adds one item, so at most one can be over the bound; Gone for the dropped item is
    // emitted before Changed for the new one.
    if (m_items.size() > MaxItems) {
        const QString oldest = m_items.takeFirst().url;
        Q_EMIT Gone(oldest);
    }
    Q_EMIT Changed(m_items.last());
}

void FoundMedia::Forget(const std::function<bool(const QString&)>& isPiece)
{
    // Runs backwards so that removing an item does not skip the next; streams are never dropped.
    for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
        if (m_items.at(i).stream || !isPiece(m_items.at(i).url))
            continue;
        const QString url = m_items.takeAt(i).url;
        Q_EMIT Gone(url);
    }
}

void FoundMedia::Remark()
{
    if (!m_marker)
        return;
    for (Item& item : m_items) {
        const Mark mark = m_marker(item.url);
        if (mark == item.mark)
            continue;
        item.mark = mark;
        Q_EMIT Changed(item);
    }
}

void FoundMedia::setFrame(const QString& url, const QByteArray& jpeg)
{
    for (Item& item : m_items) {
        if (item.url != url)
            continue;
        item.frame = jpeg;
        Q_EMIT Changed(item);
        return;
    }
}

// The pointer is into the list and holds only until the list next changes.
const FoundMedia::Item* FoundMedia::find(const QString& url) const
{
    for (const Item& item : m_items) {
        if (item.url == url)
            return &item;
    }
    return nullptr;
}
