#pragma once

#include "Dash.h"

#include <QHash>
#include <QPair>

#include <optional>

// Follows a live DASH presentation through its Periods from one read of the
// manifest to the next. Each Period, known by its id, takes an ordinal in
// the order it is first seen; the chosen track's segments get numbers that
// stay the same from read to read and rise through the Periods (the ordinal
// in the high bits, the segment's own number counted from the first one
// seen of it in the low bits), and say their Period by its ordinal. The
// choice is found in each new Period as it was made: by its id, else by
// rank or language.
class LivePeriods
{
public:
    using Role = Playlists::DashManifest::Role;
    // Numbers of one Period stay below this; a later Period's start above.
    static constexpr qint64 PeriodStride = qint64(1) << 40;

    // Track t's choice (ref, of role) through the Periods this read lists;
    // nothing when no Period has it.
    std::optional<Playlists::Track> Follow(const Playlists::DashManifest& mpd, int t, const QString& ref, Role role);
    // How many Periods were seen so far.
    int periodsSeen() const { return int(m_ordinals.size()); }

private:
    QHash<QString, int> m_ordinals;                      // by Period key
    QHash<int, Playlists::DashManifest::Choice> m_choices; // by track
    QHash<QPair<int, int>, qint64> m_bases;              // (track, ordinal) -> first own number seen
};
