#include "WebVtt.h"

#include <QHash>

#include <algorithm>

namespace WebVtt {

namespace {

constexpr qint64 kWrap = qint64(1) << 33; // the MPEG-TS clock wraps at 33 bits
constexpr qint64 kJoinSlackMs = 1;        // cut cues may leave a millisecond between their halves

// "hh:mm:ss.ttt" or "mm:ss.ttt" in milliseconds, or -1.
qint64 readTime(QByteArrayView text)
{
    const QList<QByteArray> parts = text.trimmed().toByteArray().split(':');
    if (parts.size() < 2 || parts.size() > 3)
        return -1;
    const QList<QByteArray> secs = parts.last().split('.');
    if (secs.size() != 2 || secs.at(0).size() != 2 || secs.at(1).size() != 3)
        return -1;
    bool ok = true;
    qint64 total = 0;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        bool good = false;
        const qint64 v = parts.at(i).toLongLong(&good);
        ok = ok && good && v >= 0;
        total = total * 60 + v;
    }
    bool goodS = false, goodMs = false;
    const qint64 s = secs.at(0).toLongLong(&goodS);
    const qint64 ms = secs.at(1).toLongLong(&goodMs);
    if (!ok || !goodS || !goodMs || s > 59 || total > 1000000)
        return -1;
    return (total * 60 + s) * 1000 + ms;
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
    QList<Cue> cues;
    if (!LooksLikeWebVtt(segment))
        return cues;
    QByteArray text = segment;
    text.replace("\r\n", "\n").replace('\r', '\n');
    const QList<QByteArray> blocks = text.split('\n');
    // Blocks are separated by blank lines; the first is the header.
    QList<QList<QByteArray>> groups{{}};
    for (const QByteArray& line : blocks) {
        if (line.trimmed().isEmpty()) {
            if (!groups.last().isEmpty())
                groups.append(QList<QByteArray>());
            continue;
        }
        groups.last() << line;
    }
    qint64 offset = 0;
    for (const QByteArray& line : groups.first()) {
        if (line.startsWith("X-TIMESTAMP-MAP="))
            offset = mapOffset(line.mid(16), videoStart).value_or(0);
    }
    if (header)
        *header = groups.first().join('\n');
    for (qsizetype g = 1; g < groups.size(); ++g) {
        const QList<QByteArray>& lines = groups.at(g);
        if (lines.isEmpty() || lines.first().startsWith("NOTE") || lines.first().startsWith("STYLE") ||
            lines.first().startsWith("REGION"))
            continue;
        // An optional identifier line, then the timing line.
        qsizetype timing = lines.first().contains("-->") ? 0 : 1;
        if (timing >= lines.size() || !lines.at(timing).contains("-->"))
            continue;
        const QByteArray& line = lines.at(timing);
        const qsizetype arrow = line.indexOf("-->");
        const QByteArray rest = line.mid(arrow + 3).trimmed();
        const qsizetype space = rest.indexOf(' ');
        const qsizetype tab = rest.indexOf('\t');
        const qsizetype cut = space < 0 ? tab : (tab < 0 ? space : qMin(space, tab));
        Cue cue;
        cue.startMs = readTime(line.left(arrow));
        cue.endMs = readTime(cut < 0 ? rest : rest.left(cut));
        if (cue.startMs < 0 || cue.endMs < cue.startMs)
            continue;
        cue.settings = cut < 0 ? QByteArray() : rest.mid(cut).trimmed();
        cue.text = lines.mid(timing + 1).join('\n');
        cue.startMs += offset;
        cue.endMs += offset;
        if (cue.endMs <= 0)
            continue; // before the video starts
        cue.startMs = qMax<qint64>(0, cue.startMs);
        cues << cue;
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
