/*
 * Keeps the byte ranges of a split transfer as [from, to) pairs. Waiting ranges are not yet
 * fetched, and each running part moves its pos toward its end; done() derives the fetched ranges
 * as the gaps between them. split or resume seeds a transfer, and start, wrote, check and end move
 * parts through it. When nothing waits, steal cuts the largest running part in two. refused lowers
 * the server limit that allowed() applies.
 */
#include "PartPlan.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void PartPlan::clear()
{
    *this = PartPlan();
}

int PartPlan::split(qint64 size, qint64 at, int connections)
{
    m_size = size;
    m_waiting.clear();
    m_parts.clear();
    // For example, 10 MiB from 0 with 4 connections gives min(4, 40), so 4 parts. A 300 KiB rest
    // gives 1 part, and under MinPart the division gives 0, which qMax raises to 1.
    const qint64 count = qMax<qint64>(1, qMin<qint64>(connections, (size - at) / MinPart));
    const qint64 piece = (size - at) / count;
    Part first;
    first.id = m_nextId++;
    first.pos = at;
    first.end = count == 1 ? size : at + piece;
    first.checked = true;
    m_parts.append(first);
    for (qint64 k = 1; k < count; ++k)
        m_waiting.append({at + k * piece, k == count - 1 ? size : at + (k + 1) * piece});
    return first.id;
}

void PartPlan::resume(qint64 size, const Ranges& done)
{
    m_size = size;
    m_waiting.clear();
    m_parts.clear();
    Ranges sorted = done;
    std::sort(sorted.begin(), sorted.end());
    qint64 at = 0;
    // Sorted by start, each gap before a done range waits. Ends past size are clipped, and
    // overlaps only move at forward: done (0,5) and (3,8) of size 12 leave just [8,12) waiting.
    for (const auto& [from, to] : std::as_const(sorted)) {
        if (from > at)
            m_waiting.append({at, qMin(from, size)});
        at = qMax(at, qMin(to, size));
    }
    if (at < size)
        m_waiting.append({at, size});
}

int PartPlan::working(int except) const
{
    return int(std::count_if(m_parts.cbegin(), m_parts.cend(),
                             [except](const Part& p) { return p.checked && p.id != except; }));
}

PartPlan::Part PartPlan::start()
{
    // Requires hasWaiting(), since takeFirst needs a non-empty list.
    const auto [from, to] = m_waiting.takeFirst();
    Part part;
    part.id = m_nextId++;
    part.pos = from;
    part.end = to;
    m_parts.append(part);
    return part;
}

PartPlan::Part* PartPlan::find(int id)
{
    const auto it = std::find_if(m_parts.begin(), m_parts.end(), [id](const Part& p) { return p.id == id; });
    return it == m_parts.end() ? nullptr : &*it;
}

const PartPlan::Part* PartPlan::part(int id) const
{
    // The const_cast only reaches the shared lookup; nothing is changed through it.
    return const_cast<PartPlan*>(this)->find(id);
}

qint64 PartPlan::wrote(int id, qint64 bytes)
{
    Part* p = find(id);
    if (!p)
        return 0;
    // Clamped to what the part still lacks, so an answer that runs long never moves pos past end,
    // and a negative count takes nothing.
    const qint64 taken = qBound<qint64>(0, bytes, p->end - p->pos);
    p->pos += taken;
    return taken;
}

bool PartPlan::isDone(int id) const
{
    const Part* p = part(id);
    // An id that is not running, such as one end() removed, counts as done.
    return !p || p->pos >= p->end;
}

void PartPlan::check(int id)
{
    Part* p = find(id);
    if (!p)
        return;
    p->checked = true;
    // Answers cross: a connection the server took counts, even when a
    // refusal of another was read first.
    if (m_limited && working() > m_serverLimit)
        m_serverLimit = working();
}

void PartPlan::end(int id)
{
    const auto it = std::find_if(m_parts.begin(), m_parts.end(), [id](const Part& p) { return p.id == id; });
    if (it == m_parts.end())
        return;
    // The unfetched tail is prepended, so start() hands it out before ranges never begun.
    if (it->pos < it->end)
        m_waiting.prepend({it->pos, it->end});
    m_parts.erase(it);
}

void PartPlan::refused(int id)
{
    // The limit becomes one below the lesser of the old limit and the parts running, the refused
    // one included, and never below 1. With 4 running under the default 16, it becomes 3.
    m_serverLimit = qMax(1, qMin(m_serverLimit, running()) - 1);
    m_limited = true;
    end(id);
}

bool PartPlan::steal()
{
    // A waiting range is always handed out before any part is split.
    if (!m_waiting.isEmpty() || m_parts.isEmpty())
        return false;
    Part* largest = nullptr;
    for (Part& p : m_parts) {
        if (!largest || p.end - p.pos > largest->end - largest->pos)
            largest = &p;
    }
    const qint64 left = largest->end - largest->pos;
    // Both halves keep at least MinPart. With 600 KiB left at pos 1000 KiB, [1300, 1600) KiB
    // waits.
    if (left < 2 * MinPart)
        return false;
    const qint64 middle = largest->pos + left / 2;
    m_waiting.append({middle, largest->end});
    largest->end = middle;
    return true;
}

QString PartPlan::limitNote() const
{
    if (!m_limited)
        return {};
    return u"The server allowed %1 connection%2."_s.arg(m_serverLimit).arg(m_serverLimit == 1 ? u""_s : u"s"_s);
}

PartPlan::Ranges PartPlan::done() const
{
    // Whatever is not fetched is the waiting ranges plus each part's [pos, end). What is done is
    // the complement of their union within [0, size).
    Ranges missingRanges = m_waiting;
    for (const Part& p : m_parts)
        missingRanges.append({p.pos, p.end});
    std::sort(missingRanges.begin(), missingRanges.end());
    Ranges in;
    qint64 at = 0;
    for (const auto& [from, to] : std::as_const(missingRanges)) {
        if (from > at)
            in.append({at, from});
        at = qMax(at, to);
    }
    if (at < m_size)
        in.append({at, m_size});
    return in;
}

qint64 PartPlan::missing() const
{
    qint64 bytes = 0;
    for (const auto& [from, to] : m_waiting)
        bytes += to - from;
    for (const Part& p : m_parts)
        bytes += p.end - p.pos;
    return bytes;
}
