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
        if (!out) {
            out = Track();
            out->live = true;
        }
        const int inits = int(out->inits.size());
        out->inits << track->inits;
        out->targetDuration = qMax(out->targetDuration, track->targetDuration);
        out->isProtected = out->isProtected || track->isProtected;
        if (track->segments.isEmpty())
            continue;
        const QPair<int, int> at{t, ordinal};
        if (!m_bases.contains(at))
            m_bases.insert(at, track->segments.first().sequence);
        const qint64 base = m_bases.value(at);
        for (Segment s : track->segments) {
            const qint64 own = s.sequence - base;
            if (own < 0 || own >= PeriodStride)
                continue; // before what was first seen of the Period: gone from the window
            s.sequence = qint64(ordinal) * PeriodStride + own;
            s.period = ordinal;
            if (s.init >= 0)
                s.init += inits;
            out->segments << s;
            if (out->segments.size() >= Playlists::MaxSegments)
                return out;
        }
    }
    return out;
}
