#pragma once

#include "Playlists.h"

#include <QDateTime>

#include <functional>
#include <optional>

// The reader of DASH manifests (.mpd).
namespace Playlists {

// More Periods than this in one manifest is refused, and more segments in
// all its representations together than MaxSegmentsInAll.
constexpr int MaxPeriods = 1000;
constexpr int MaxSegmentsInAll = MaxSegments * 10;

// One Period of a presentation: its representations, as DashManifest's.
struct DashPeriod
{
    QString key;         // its id, or where it has none its place in time
    double start = 0;    // seconds from the presentation's start
    double duration = 0; // seconds; 0 when unknown (live)
    QList<Variant> variants;
    QList<Rendition> audio;
    QList<Rendition> subtitles;
    QList<QPair<QString, Track>> tracks;
    const Track* TrackOf(const QString& ref) const;
};

struct DashManifest
{
    QList<Variant> variants; // video representations (url: the id)
    QList<Rendition> audio;  // audio representations (url: the id)
    QList<Rendition> subtitles; // WebVTT text representations (url: the id)
    // By representation reference: its id, or where an id is missing or
    // used twice, its place ("#set.representation", counted from 1).
    QList<QPair<QString, Track>> tracks;
    // Text tracks that cannot be kept, each with why ("English (TTML): ...").
    QStringList unkept;
    // Every Period in order. The lists above are those of the Period the
    // user chooses from (mainPeriod): the longest of a static presentation,
    // the one that plays now of a live one.
    QList<DashPeriod> periods;
    int mainPeriod = 0;
    bool live = false;
    bool isProtected = false;
    double duration = 0;     // of the whole presentation, seconds; 0 when unknown (live)
    double updateEvery = 0;  // seconds between fetches of a live manifest
    QString error;
    const Track* TrackOf(const QString& id) const;

    enum class Role { Video, Audio, Subtitles };
    // A representation chosen in one Period, as it can be found in others:
    // its reference, its rank among the variants (video) or among the
    // renditions of its language (audio, subtitles).
    struct Choice
    {
        QString ref;
        Role role = Role::Video;
        qsizetype rank = -1;
        QString language;
        bool onlySound = false; // the one audio rendition of its Period
    };
    // The choice of ref in Period period (-1: the main Period).
    Choice ChoiceOf(const QString& ref, Role role, int period = -1) const;
    // What a choice stands for in Period p: the same reference where p has
    // one of that role; else video by its rank among the variants (best
    // first), audio of the same language by rank, subtitles of the same
    // language; empty when p has none.
    QString MatchIn(int period, const Choice& choice) const;
    QString MatchIn(int period, const QString& ref, Role role) const { return MatchIn(period, ChoiceOf(ref, role)); }
    std::optional<Track> Presentation(const QString& ref, Role role, QString* why) const;
};

// Adds one Period's track to out, as a presentation's track through its
// Periods is made: its init sections, and each segment that number gives a
// number for (nothing: left out), saying its Period. False, with what was
// added so far kept, once out would hold more than MaxSegments.
bool AppendPeriod(Track* out, const Track& track, int period,
                  const std::function<std::optional<qint64>(const Segment&)>& number);

// A DASH manifest; now places the segments of a live one without a timeline.
DashManifest ReadDash(const QByteArray& text, const QUrl& base, const QDateTime& now);

// Whether the text starts as a DASH manifest does.
bool LooksLikeDash(const QByteArray& text);

} // namespace Playlists
