/*
 * Builds one live track per read of a DASH manifest by joining the chosen track's segments from
 * every listed Period in order. The choice is fixed at a track's first call. Segments are numbered
 * ordinal * PeriodStride plus their distance from the first segment seen of that Period: ordinal
 * 2, first seen 500 and segment 503 give 2 * 2^40 + 3.
 */
#include "LivePeriods.h"

std::optional<Playlists::Track> LivePeriods::Follow(const Playlists::DashManifest& mpd, int t, const QString& ref,
                                                    Role role)
{
    using Playlists::Segment;
    using Playlists::Track;
    if (!m_choices.contains(t)) {
        // The choice was made in the Period that plays now, or one that has it.
        int in = mpd.mainPeriod;
        for (int p = 0; p < mpd.periods.size(); ++p) {
            if (mpd.periods.at(p).TrackOf(ref) && !mpd.periods.at(in).TrackOf(ref))
                in = p;
        }
        m_choices.insert(t, mpd.ChoiceOf(ref, role, in));
    }
    const Playlists::DashManifest::Choice& choice = m_choices.value(t);
    std::optional<Track> out;
    for (int p = 0; p < mpd.periods.size(); ++p) {
        const Playlists::DashPeriod& period = mpd.periods.at(p);
        if (!m_ordinals.contains(period.key))
            m_ordinals.insert(period.key, int(m_ordinals.size()));
        const int ordinal = m_ordinals.value(period.key);
        const Track* track = period.TrackOf(mpd.MatchIn(p, choice));
        if (!track)
            continue;
        if (!out)
            out = Track();
        const QPair<int, int> at{t, ordinal};
        if (!m_bases.contains(at) && !track->segments.isEmpty())
            m_bases.insert(at, track->segments.first().sequence);
        const qint64 base = m_bases.value(at);
        const bool room = Playlists::AppendPeriod(&*out, *track, ordinal, [base, ordinal](const Segment& s) {
            const qint64 own = s.sequence - base;
            // Before what was first seen of the Period: gone from the window.
            return own < 0 || own >= PeriodStride ? std::nullopt : std::optional<qint64>(ordinal * PeriodStride + own);
        });
        // When AppendPeriod refuses more, the track ends with the Periods joined so far.
        if (!room)
            return out;
    }
    return out;
}
