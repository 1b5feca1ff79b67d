#include "WebVtt.h"

#include <QHash>
#include <QString>

#include <algorithm>

namespace WebVtt {

namespace {

constexpr qint64 kWrap = qint64(1) << 33; // the MPEG-TS clock wraps at 33 bits
constexpr qint64 kJoinSlackMs = 1;        // cut cues may leave a millisecond between their halves

// ASCII white space as the WebVTT parser skips it: a vertical tab is none.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

void skipSpace(QByteArrayView text, qsizetype* pos)
{
    while (*pos < text.size() && isSpace(text.at(*pos)))
        ++*pos;
}

// "Collect a WebVTT timestamp" (W3C WebVTT, 6.1): "mm:ss.ttt" with two-digit
// minutes up to 59, or "h...h:mm:ss.ttt"; in milliseconds, or -1. *pos moves
// past what was read.
qint64 collectTimestamp(QByteArrayView text, qsizetype* pos)
{
    qsizetype p = *pos;
    const auto digits = [&](qint64* value) {
        const qsizetype from = p;
        while (p < text.size() && text.at(p) >= '0' && text.at(p) <= '9')
            ++p;
        const qsizetype count = p - from;
        *value = count > 0 && count <= 10 ? text.sliced(from, count).toLongLong() : -1;
        return count;
    };
    qint64 v1 = 0, v2 = 0, v3 = 0, v4 = 0;
    const qsizetype first = digits(&v1);
    if (first == 0 || v1 < 0)
        return -1;
    const bool hours = first != 2 || v1 > 59;
    if (p >= text.size() || text.at(p) != ':')
        return -1;
    ++p;
    if (digits(&v2) != 2)
        return -1;
    if (hours || (p < text.size() && text.at(p) == ':')) {
        if (p >= text.size() || text.at(p) != ':')
            return -1;
        ++p;
        if (digits(&v3) != 2)
            return -1;
    } else {
        v3 = v2;
        v2 = v1;
        v1 = 0;
    }
    if (p >= text.size() || text.at(p) != '.')
        return -1;
    ++p;
    if (digits(&v4) != 3 || v2 > 59 || v3 > 59 || v1 > 1000000)
        return -1;
    *pos = p;
    return ((v1 * 60 + v2) * 60 + v3) * 1000 + v4;
}

// A whole value that is one timestamp (an X-TIMESTAMP-MAP's LOCAL), or -1.
qint64 readTime(QByteArrayView text)
{
    qsizetype pos = 0;
    skipSpace(text, &pos);
    const qint64 ms = collectTimestamp(text, &pos);
    skipSpace(text, &pos);
    return pos == text.size() ? ms : -1;
}

// "Collect WebVTT cue timings and settings": the start, "-->", the end, and
// the settings after it (a space before them is not needed). False when
// the line is no timing line.
bool readTiming(QByteArrayView line, Cue* cue)
{
    qsizetype pos = 0;
    skipSpace(line, &pos);
    cue->startMs = collectTimestamp(line, &pos);
    if (cue->startMs < 0)
        return false;
    skipSpace(line, &pos);
    if (!line.sliced(pos).startsWith("-->"))
        return false;
    pos += 3;
    skipSpace(line, &pos);
    cue->endMs = collectTimestamp(line, &pos);
    if (cue->endMs < 0)
        return false;
    // The settings: "name:value" words; others are ignored, as a browser does.
    QList<QByteArray> settings;
    while (pos < line.size()) {
        skipSpace(line, &pos);
        const qsizetype from = pos;
        while (pos < line.size() && !isSpace(line.at(pos)))
            ++pos;
        const QByteArrayView word = line.sliced(from, pos - from);
        const qsizetype colon = word.indexOf(':');
        if (colon > 0 && colon + 1 < word.size())
            settings << word.toByteArray();
    }
    cue->settings = settings.join(' ');
    return true;
}

// The offset in ms an X-TIMESTAMP-MAP value gives, relative to videoStart.
std::optional<qint64> mapOffset(const QByteArray& value, std::optional<qint64> videoStart)
{
    qint64 local = -1, mpegts = -1;
    for (const QByteArray& part : value.split(',')) {
        const qsizetype colon = part.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = part.left(colon).trimmed();
        if (key == "LOCAL")
            local = readTime(part.mid(colon + 1));
        else if (key == "MPEGTS")
            mpegts = part.mid(colon + 1).trimmed().toLongLong();
    }
    if (local < 0 || mpegts < 0 || !videoStart)
        return std::nullopt;
    qint64 ticks = (mpegts - *videoStart) % kWrap;
    if (ticks < 0)
        ticks += kWrap;
    if (ticks > kWrap / 2)
        ticks -= kWrap;
    return ticks / 90 - local;
}

} // namespace

bool LooksLikeWebVtt(const QByteArray& text)
{
    QByteArrayView head(text);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    return head.startsWith("WEBVTT") && (head.size() == 6 || head.at(6) == ' ' || head.at(6) == '\t' ||
                                         head.at(6) == '\n' || head.at(6) == '\r');
}

QByteArray Timestamp(qint64 ms)
{
    ms = qMax<qint64>(0, ms);
    return QByteArray::number(ms / 3600000).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 60000 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + '.' +
           QByteArray::number(ms % 1000).rightJustified(3, '0');
}

QList<Cue> ReadCues(const QByteArray& segment, std::optional<qint64> videoStart, QByteArray* header)
{
    // The WebVTT parser algorithm (W3C WebVTT, 6.1), block by block, as a
    // browser reads the same bytes.
    QList<Cue> cues;
    if (!LooksLikeWebVtt(segment))
        return cues;
    // Decoded as UTF-8 (a bad sequence is U+FFFD), NUL made U+FFFD, every
    // CR LF and CR made LF.
    QByteArray text = QString::fromUtf8(segment).replace(QChar(0), QChar::ReplacementCharacter).toUtf8();
    text.replace("\r\n", "\n").replace('\r', '\n');
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const qsizetype end = text.size();
    qsizetype pos = 0;
    const auto nextLine = [&] {
        qsizetype stop = text.indexOf('\n', pos);
        if (stop < 0)
            stop = end;
        const QByteArrayView line(text.constData() + pos, stop - pos);
        pos = stop;
        return line;
    };
    const auto skipLineFeeds = [&] {
        while (pos < end && text.at(pos) == '\n')
            ++pos;
    };
    // "Collect a WebVTT block": a cue when its first or second line times
    // it; a line with "-->" after that starts the next block.
    const auto collectBlock = [&](bool inHeader, QByteArray* buffer) -> std::optional<Cue> {
        int lineCount = 0;
        qsizetype previous = pos;
        bool seenArrow = false;
        std::optional<Cue> cue;
        buffer->clear();
        for (;;) {
            const QByteArrayView line = nextLine();
            ++lineCount;
            const bool seenEnd = pos >= end;
            if (!seenEnd)
                ++pos;
            if (line.contains("-->")) {
                if (inHeader || !(lineCount == 1 || (lineCount == 2 && !seenArrow))) {
                    pos = previous;
                    break;
                }
                seenArrow = true;
                previous = pos;
                Cue timed;
                if (readTiming(line, &timed)) {
                    cue = timed;
                    buffer->clear(); // what came before was the cue's identifier
                } else {
                    cue.reset();
                }
            } else if (line.isEmpty()) {
                break;
            } else {
                if (!buffer->isEmpty())
                    *buffer += '\n';
                *buffer += line;
                previous = pos;
            }
            if (seenEnd)
                break;
        }
        if (cue)
            cue->text = *buffer;
        return cue;
    };

    const QByteArray signature = nextLine().toByteArray();
    if (pos >= end)
        return cues;
    ++pos;
    QByteArray headerBlock;
    if (pos < end && text.at(pos) != '\n')
        collectBlock(true, &headerBlock);
    else if (pos < end)
        ++pos;
    skipLineFeeds();
    if (header)
        *header = headerBlock.isEmpty() ? signature : signature + '\n' + headerBlock;
    qint64 offset = 0;
    for (const QByteArray& line : headerBlock.split('\n')) {
        if (line.startsWith("X-TIMESTAMP-MAP="))
            offset = mapOffset(line.mid(16), videoStart).value_or(0);
    }
    QByteArray buffer;
    while (pos < end) {
        std::optional<Cue> cue = collectBlock(false, &buffer);
        skipLineFeeds();
        if (!cue || cue->endMs < cue->startMs)
            continue; // a note, a style or region block, text without timing, or a cue that ends before it starts
        cue->startMs += offset;
        cue->endMs += offset;
        if (cue->endMs <= 0)
            continue; // before the video starts
        cue->startMs = qMax<qint64>(0, cue->startMs);
        cues << *cue;
    }
    return cues;
}

QByteArray Join(const QList<QByteArray>& segments, std::optional<qint64> videoStart)
{
    QList<Cue> all;
    for (const QByteArray& segment : segments)
        all += ReadCues(segment, videoStart);
    std::stable_sort(all.begin(), all.end(), [](const Cue& a, const Cue& b) { return a.startMs < b.startMs; });
    QList<Cue> kept;
    QHash<QByteArray, qsizetype> lastWithText; // the last kept cue of each text
    for (const Cue& cue : std::as_const(all)) {
        const qsizetype at = lastWithText.value(cue.text + '\x01' + cue.settings, -1);
        if (at >= 0 && cue.startMs <= kept.at(at).endMs + kJoinSlackMs) {
            // The same cue again, or its second half after a boundary.
            kept[at].endMs = qMax(kept.at(at).endMs, cue.endMs);
            continue;
        }
        lastWithText.insert(cue.text + '\x01' + cue.settings, kept.size());
        kept << cue;
    }
    QByteArray out = "WEBVTT\n";
    for (const Cue& cue : std::as_const(kept)) {
        out += '\n' + Timestamp(cue.startMs) + " --> " + Timestamp(cue.endMs);
        if (!cue.settings.isEmpty())
            out += ' ' + cue.settings;
        out += '\n' + cue.text + '\n';
    }
    return out;
}

std::optional<qint64> FirstPts(const QByteArray& ts)
{
    constexpr int kPacket = 188;
    if (ts.size() < kPacket || ts.at(0) != 0x47 || (ts.size() >= 2 * kPacket && ts.at(kPacket) != 0x47))
        return std::nullopt;
    std::optional<qint64> first;
    const auto* b = reinterpret_cast<const uchar*>(ts.constData());
    for (qsizetype at = 0; at + kPacket <= ts.size(); at += kPacket) {
        const uchar* p = b + at;
        if (p[0] != 0x47)
            return first; // lost sync: what was read so far holds
        const bool unitStart = p[1] & 0x40;
        const int control = (p[3] >> 4) & 3;
        int offset = 4;
        if (control & 2)
            offset += 1 + p[4];
        if (!(control & 1) || !unitStart || offset + 14 > kPacket)
            continue;
        const uchar* pes = p + offset;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
            continue;
        const uchar id = pes[3];
        const bool hasHeader = id != 0xBC && id != 0xBE && id != 0xBF && !(id >= 0xF0 && id <= 0xF2) &&
                               id != 0xF8 && id != 0xFF;
        if (!hasHeader || !(pes[7] & 0x80))
            continue;
        const qint64 pts = (qint64(pes[9] >> 1) & 7) << 30 | qint64(pes[10]) << 22 | qint64(pes[11] >> 1) << 15 |
                           qint64(pes[12]) << 7 | qint64(pes[13] >> 1);
        if (!first || pts < *first)
            first = pts;
    }
    return first;
}

} // namespace WebVtt
