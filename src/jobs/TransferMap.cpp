/*
 * Builds a picture of which units of a job's file are waiting, done, being fetched or tried again,
 * from one progress report. Of lays down a single Waiting span over the report's extent, then
 * paints the done, retried and in-flight ranges over it in that order, so later layers win. paint
 * keeps the span list ordered, gapless and merged. cells, count, total and text all read that
 * list, so the map is built once and is not changed after Of.
 */
#include "TransferMap.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

TransferMap TransferMap::Of(const Job::Progress& progress, Kind kind)
{
    TransferMap map;
    // Kind picks how text() words the result; it is set even when the map stays empty.
    map.m_kind = kind;
    const auto [first, end] = progress.extent;
    // An unknown or empty extent leaves no spans, and every reader then reports empty or zero.
    if (end <= first)
        return map;
    // paint clips to the first and last span, so this covering span must exist before any
    // painting.
    map.m_spans = {{first, end, State::Waiting, 0}};
    const auto any = [](State) { return true; };
    // With no ranges listed, the done byte count is read as one run from the start, e.g. extent
    // [0,100) and 40 bytes done gives Done [0,40).
    if (kind == Kind::Parts && progress.doneRanges.isEmpty() && progress.bytesDone > 0) {
        // One connection: the file fills from its start.
        map.paint(first, first + progress.bytesDone, State::Done, 0, any);
    }
    for (const auto& [from, to] : progress.doneRanges)
        map.paint(from, to, State::Done, 0, any);
    // A segment tried again that is done since shows done.
    for (const auto& [from, to] : progress.retried)
        map.paint(from, to, State::Retried, 0, [](State old) { return old != State::Done; });
    // Painted last so an active fetch shows over done or retried units; e.g. Done [0,40) plus a
    // fetch of [30,60) on connection 2 gives Done [0,30), Fetching [30,60).
    for (const Job::Progress::Flight& flight : progress.fetching)
        map.paint(flight.from, flight.to, State::Fetching, flight.connection, any);
    // Counts reports, not units: two flights give 2 whatever their widths.
    map.m_fetching = int(progress.fetching.size());
    for (const auto& [from, to] : progress.retried)
        map.m_retried += int(qMin(to, end) - qMax(from, first));
    return map;
}

// Rebuilds the whole list in one pass; callers must have set at least one span, since the bounds
// come from first() and last().
void TransferMap::paint(qint64 from, qint64 to, State state, int connection, bool (*allowed)(State))
{
    from = qMax(from, m_spans.first().from);
    to = qMin(to, m_spans.last().to);
    if (from >= to)
        return;
    QList<Span> out;
    // A single paint splits at most one span at each end, so the list grows by two at most.
    out.reserve(m_spans.size() + 2);
    // Merges a piece into the previous one when state, connection and edge match, which keeps
    // spans() free of equal neighbours.
    const auto add = [&out](Span span) {
        if (span.from >= span.to)
            return;
        if (!out.isEmpty() && out.last().state == span.state && out.last().connection == span.connection &&
            out.last().to == span.from) {
            out.last().to = span.to;
            return;
        }
        out.append(span);
    };
    for (const Span& span : std::as_const(m_spans)) {
        // Spans outside the range, or whose state allowed refuses, are copied whole.
        if (span.to <= from || span.from >= to || !allowed(span.state)) {
            add(span);
            continue;
        }
        // Each overlapped span becomes up to three pieces: the part before the range, the painted
        // part, the part after; empty pieces are dropped by add.
        add({span.from, qMax(span.from, from), span.state, span.connection});
        // Only Fetching keeps a connection; other states get 0 so that, say, two Done pieces from
        // different sources still merge.
        add({qMax(span.from, from), qMin(span.to, to), state, state == State::Fetching ? connection : 0});
        add({qMin(span.to, to), span.to, span.state, span.connection});
    }
    m_spans = out;
}

// Splits the extent into n cells of equal width; e.g. total 100 and n 4 gives cells of 25 units.
QList<TransferMap::State> TransferMap::cells(int n) const
{
    QList<State> out;
    if (m_spans.isEmpty() || n <= 0)
        return out;
    const qint64 first = m_spans.first().from;
    const double width = double(total()) / n;
    // Cells run left to right, so the first span that can touch a cell only moves forward and is
    // never searched from the start again.
    qsizetype at = 0;
    for (int cell = 0; cell < n; ++cell) {
        const double from = first + cell * width;
        // The last cell ends on the exact extent end, so rounding in cell * width cannot drop the
        // tail.
        const double to = cell == n - 1 ? double(m_spans.last().to) : first + (cell + 1) * width;
        while (at < m_spans.size() && m_spans.at(at).to <= from)
            ++at;
        bool fetching = false, retried = false;
        double done = 0, covered = 0;
        for (qsizetype i = at; i < m_spans.size() && m_spans.at(i).from < to; ++i) {
            const Span& span = m_spans.at(i);
            // A unit that is narrower than a cell still counts whole in it.
            const double part = std::max(std::min<double>(span.to, to) - std::max<double>(span.from, from), 0.0);
            fetching |= span.state == State::Fetching;
            retried |= span.state == State::Retried;
            covered += part;
            if (span.state == State::Done)
                done += part;
        }
        // Fetching beats Retried, which beats Done; Done needs at least half the covered width,
        // e.g. 15 done of 25 covered gives 30 >= 25, so Done.
        out.append(fetching  ? State::Fetching
                   : retried ? State::Retried
                   : covered > 0 && done * 2 >= covered ? State::Done
                                                        : State::Waiting);
    }
    return out;
}

qint64 TransferMap::count(State state) const
{
    qint64 n = 0;
    for (const Span& span : m_spans)
        n += span.state == state ? span.to - span.from : 0;
    return n;
}

qint64 TransferMap::total() const
{
    return m_spans.isEmpty() ? 0 : m_spans.last().to - m_spans.first().from;
}

QString TransferMap::text() const
{
    if (m_spans.isEmpty())
        return m_kind == Kind::Parts ? u"Parts: not known yet."_s : u"Segments: not known yet."_s;
    if (m_kind == Kind::Parts) {
        // Floor, so 100 % shows only when every byte is done; total() is nonzero here because Of
        // adds spans only for a non-empty extent.
        const int percent = int(std::floor(100.0 * double(count(State::Done)) / double(total())));
        QString text = u"Parts: %1 % done"_s.arg(percent);
        if (m_fetching > 0)
            text += u", %1 being fetched"_s.arg(m_fetching);
        return text + u'.';
    }
    // Segments report counts, e.g. Done spans of 6 units in a total of 8 give "6 of 8 done".
    QString text = u"Segments: %1 of %2 done"_s.arg(count(State::Done)).arg(total());
    if (m_fetching > 0)
        text += u", %1 being fetched"_s.arg(m_fetching);
    if (m_retried > 0)
        text += u", %1 tried again"_s.arg(m_retried);
    return text + u'.';
}
