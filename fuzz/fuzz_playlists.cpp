// The HLS, DASH and WebVTT readers on arbitrary text: no crash, no hang,
// and every list they give keeps its promises (bounded, rising sequence
// numbers, indexes that point into the track, cues that end after they start,
// a DASH choice followed through every Period).
#include "streams/Dash.h"
#include "streams/Hls.h"
#include "streams/WebVtt.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const Playlists::Track& track)
{
    if (track.segments.size() > Playlists::MaxSegments)
        std::abort();
    for (const Playlists::Segment& s : track.segments) {
        if ((s.key >= 0 && s.key >= track.keys.size()) || (s.init >= 0 && s.init >= track.inits.size()))
            std::abort();
        if (!(s.duration >= 0))
            std::abort();
    }
    for (const Playlists::Key& k : track.keys) {
        if (!k.iv.isEmpty() && k.iv.size() != 16)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QUrl base(QStringLiteral("https://cdn.example/v/index?token=t1&v=2"));
    // A media playlist may import what its multivariant playlist defined.
    static const Playlists::HlsVariables imported{{QStringLiteral("host"), QStringLiteral("https://edge.example")},
                                                  {QStringLiteral("v"), QStringLiteral("7")}};
    const Playlists::HlsPlaylist hls = Playlists::ReadHls(text, base, imported);
    if (hls.error.isEmpty())
        check(hls.track);
    for (const WebVtt::Cue& cue : WebVtt::ReadCues(text, std::nullopt)) {
        if (cue.startMs < 0 || cue.endMs < cue.startMs)
            std::abort();
    }
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const Playlists::DashManifest dash = Playlists::ReadDash(text, base, now);
    if (dash.error.isEmpty()) {
        for (const auto& [id, track] : dash.tracks)
            check(track);
        for (const Playlists::Variant& v : dash.variants) {
            if (!dash.TrackOf(v.url))
                std::abort();
        }
        // The chosen track through every Period: bounded, numbered from 0 in
        // play order, each segment in a Period that exists.
        using Role = Playlists::DashManifest::Role;
        QList<QPair<QString, Role>> choices;
        for (const Playlists::Variant& v : dash.variants)
            choices.append({v.url, Role::Video});
        for (const Playlists::Rendition& r : dash.audio)
            choices.append({r.url, Role::Audio});
        for (const auto& [ref, role] : std::as_const(choices)) {
            QString why;
            const std::optional<Playlists::Track> whole = dash.Presentation(ref, role, &why);
            if (!whole)
                continue;
            check(*whole);
            for (qsizetype i = 0; i < whole->segments.size(); ++i) {
                const Playlists::Segment& s = whole->segments.at(i);
                if (s.period < 0 || s.period >= qMax<qsizetype>(1, dash.periods.size()))
                    std::abort();
                if (dash.periods.size() > 1 && s.sequence != i)
                    std::abort();
            }
        }
    }
    return 0;
}
