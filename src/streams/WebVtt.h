#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Subtitle segments of a stream made into one WebVTT file.
//
// A stream's WebVTT segments each start with their own header, and a cue
// that plays across a segment boundary is written into every segment it
// overlaps (or cut in two at the boundary). An HLS segment may map its cue
// times onto the video's MPEG-TS clock (X-TIMESTAMP-MAP). Join gives one file
// whose cue times count from the start of the saved video, each cue once.
namespace WebVtt {

struct Cue
{
    qint64 startMs = 0;
    qint64 endMs = 0;
    QByteArray settings; // what follows the end time on the timing line
    QByteArray text;     // the payload lines, joined by '\n'
};

// Whether the bytes start as a WebVTT file does (after an optional BOM).
bool LooksLikeWebVtt(const QByteArray& text);

// The cues of one file or segment with the X-TIMESTAMP-MAP applied:
// videoStart is the video's first presentation time on the 90 kHz MPEG-TS
// clock, when known; a segment mapped onto that clock is placed relative to
// it. Without a map, or without a known start, cue times are taken as given.
QList<Cue> ReadCues(const QByteArray& segment, std::optional<qint64> videoStart, QByteArray* header = nullptr);

// The segments in play order joined into one WebVTT file: cues sorted by
// start, a cue repeated in the next segment kept once, and one cut at a
// boundary joined again.
QByteArray Join(const QList<QByteArray>& segments, std::optional<qint64> videoStart);

// "00:01:02.345".
QByteArray Timestamp(qint64 ms);

// The smallest presentation time stamp (90 kHz) among the PES packets of an
// MPEG-TS segment, or none when the bytes are not MPEG-TS.
std::optional<qint64> FirstPts(const QByteArray& ts);

} // namespace WebVtt
