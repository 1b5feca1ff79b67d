#include "Hls.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Playlists {

namespace {

// HLS attribute lists: NAME=value pairs, where a quoted value may hold commas.
QHash<QString, QString> attributes(QStringView text)
{
    QHash<QString, QString> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QString name = text.mid(i, eq - i).trimmed().toString();
        qsizetype v = eq + 1;
        QString value;
        if (v < text.size() && text.at(v) == u'"') {
            const qsizetype close = text.indexOf(u'"', v + 1);
            const qsizetype end = close < 0 ? text.size() : close;
            value = text.mid(v + 1, end - v - 1).toString();
            v = close < 0 ? text.size() : close + 1;
            const qsizetype comma = text.indexOf(u',', v);
            i = comma < 0 ? text.size() : comma + 1;
        } else {
            const qsizetype comma = text.indexOf(u',', v);
            const qsizetype end = comma < 0 ? text.size() : comma;
            value = text.mid(v, end - v).trimmed().toString();
            i = comma < 0 ? text.size() : comma + 1;
        }
        if (!name.isEmpty())
            out.insert(name, value);
    }
    return out;
}

// "len[@offset]" of EXT-X-BYTERANGE and the BYTERANGE attribute; the offset
// defaults to the byte after the previous range of the same resource.
bool byteRange(const QString& text, qint64 nextOffset, Resource* into)
{
    const QStringList parts = text.trimmed().split(u'@');
    bool ok = false;
    const qint64 length = parts.value(0).toLongLong(&ok);
    if (!ok || length <= 0)
        return false;
    qint64 offset = nextOffset;
    if (parts.size() > 1) {
        offset = parts.at(1).toLongLong(&ok);
        if (!ok || offset < 0)
            return false;
    }
    into->offset = offset;
    into->length = length;
    return true;
}

QByteArray hexIv(const QString& text)
{
    QString hex = text.trimmed();
    if (hex.startsWith(u"0x"_s, Qt::CaseInsensitive))
        hex = hex.mid(2);
    if (hex.size() > 32 || hex.isEmpty())
        return {};
    const QByteArray bytes = QByteArray::fromHex(hex.rightJustified(32, u'0').toLatin1());
    return bytes.size() == 16 ? bytes : QByteArray();
}

// A key method the program can use, or none: DRM.
enum class KeyUse { None, Aes128, Protected, Bad };

KeyUse keyUse(const QHash<QString, QString>& a)
{
    const QString method = a.value(u"METHOD"_s);
    if (method == u"NONE"_s)
        return KeyUse::None;
    const QString format = a.value(u"KEYFORMAT"_s, u"identity"_s);
    if (method == u"AES-128"_s && format == u"identity"_s)
        return a.value(u"URI"_s).isEmpty() ? KeyUse::Bad : KeyUse::Aes128;
    return KeyUse::Protected;
}

} // namespace

bool LooksLikeHls(const QByteArray& text)
{
    QByteArray head = text.left(64);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3);
    return head.trimmed().startsWith("#EXTM3U");
}

HlsPlaylist ReadHls(const QByteArray& text, const QUrl& base)
{
    HlsPlaylist out;
    if (text.size() > MaxTextBytes) {
        out.error = u"the playlist is larger than %1 MB"_s.arg(MaxTextBytes >> 20);
        return out;
    }
    if (!LooksLikeHls(text)) {
        out.error = u"the answer is not an HLS playlist"_s;
        return out;
    }
    const QStringList lines = QString::fromUtf8(text).split(u'\n');
    Track& track = out.track;
    qint64 mediaSequence = 0;
    double pendingDuration = -1;
    Resource pendingRange;
    bool hasPendingRange = false;
    QHash<QString, qint64> nextOffset; // by resource URL, for ranges without offset
    int currentKey = -1;
    int currentInit = -1;
    bool sawMedia = false;
    bool ended = false;
    QHash<QString, QString> pendingStream;
    bool expectStreamUri = false;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!line.startsWith(u'#')) {
            if (expectStreamUri) {
                expectStreamUri = false;
                Variant v;
                v.url = Resolve(base, line);
                v.bandwidth = pendingStream.value(u"BANDWIDTH"_s).toLongLong();
                const QStringList size = pendingStream.value(u"RESOLUTION"_s).split(u'x');
                if (size.size() == 2) {
                    v.width = size.at(0).toInt();
                    v.height = size.at(1).toInt();
                }
                v.codecs = pendingStream.value(u"CODECS"_s);
                v.audioGroup = pendingStream.value(u"AUDIO"_s);
                v.subtitleGroup = pendingStream.value(u"SUBTITLES"_s);
                v.audioOnly = v.width == 0 && !v.codecs.isEmpty() && !v.codecs.contains(u"avc"_s) &&
                              !v.codecs.contains(u"hvc"_s) && !v.codecs.contains(u"hev"_s) &&
                              !v.codecs.contains(u"vp0"_s) && !v.codecs.contains(u"av01"_s);
                out.variants << v;
                continue;
            }
            if (pendingDuration < 0)
                continue; // a URI with no EXTINF before it belongs to nothing
            if (track.segments.size() >= MaxSegments) {
                out.error = u"the playlist lists more than %1 segments"_s.arg(MaxSegments);
                return out;
            }
            Segment s;
            s.media.url = Resolve(base, line);
            if (hasPendingRange) {
                s.media.offset = pendingRange.offset;
                s.media.length = pendingRange.length;
                nextOffset.insert(s.media.url, s.media.offset + s.media.length);
            }
            s.duration = pendingDuration;
            s.sequence = mediaSequence + track.segments.size();
            s.key = currentKey;
            s.init = currentInit;
            track.segments << s;
            pendingDuration = -1;
            hasPendingRange = false;
            continue;
        }
        const qsizetype colon = line.indexOf(u':');
        const QString tag = colon < 0 ? line : line.left(colon);
        const QString value = colon < 0 ? QString() : line.mid(colon + 1);
        if (tag == u"#EXT-X-STREAM-INF"_s) {
            out.isMaster = true;
            pendingStream = attributes(value);
            expectStreamUri = true;
        } else if (tag == u"#EXT-X-MEDIA"_s) {
            const auto a = attributes(value);
            const QString type = a.value(u"TYPE"_s);
            if ((type == u"AUDIO"_s || type == u"SUBTITLES"_s) && !a.value(u"URI"_s).isEmpty()) {
                Rendition r;
                r.url = Resolve(base, a.value(u"URI"_s));
                r.group = a.value(u"GROUP-ID"_s);
                r.name = a.value(u"NAME"_s);
                r.language = a.value(u"LANGUAGE"_s);
                r.isDefault = a.value(u"DEFAULT"_s) == u"YES"_s;
                (type == u"AUDIO"_s ? out.audio : out.subtitles) << r;
            }
        } else if (tag == u"#EXT-X-SESSION-KEY"_s) {
            if (keyUse(attributes(value)) == KeyUse::Protected)
                out.isProtected = true;
        } else if (tag == u"#EXTINF"_s) {
            sawMedia = true;
            bool ok = false;
            const double d = value.section(u',', 0, 0).trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(d) || d < 0 || d > 86400) {
                out.error = u"the playlist has a segment of no readable duration (\"%1\")"_s.arg(line.left(80));
                return out;
            }
            pendingDuration = d;
        } else if (tag == u"#EXT-X-BYTERANGE"_s) {
            // The offset, when missing, follows the previous range of the next URI,
            // which is not known yet: the last range seen of any resource is used.
            qint64 after = 0;
            if (!track.segments.isEmpty() && track.segments.last().media.length > 0)
                after = track.segments.last().media.offset + track.segments.last().media.length;
            if (!byteRange(value, after, &pendingRange)) {
                out.error = u"the playlist has an unreadable byte range (\"%1\")"_s.arg(line.left(80));
                return out;
            }
            hasPendingRange = true;
        } else if (tag == u"#EXT-X-TARGETDURATION"_s) {
            track.targetDuration = value.toDouble();
            sawMedia = true;
        } else if (tag == u"#EXT-X-MEDIA-SEQUENCE"_s) {
            mediaSequence = qMax<qint64>(0, value.toLongLong());
        } else if (tag == u"#EXT-X-ENDLIST"_s) {
            ended = true;
        } else if (tag == u"#EXT-X-PLAYLIST-TYPE"_s) {
            if (value.trimmed() == u"VOD"_s)
                ended = true;
        } else if (tag == u"#EXT-X-KEY"_s) {
            const auto a = attributes(value);
            switch (keyUse(a)) {
            case KeyUse::None:
                currentKey = -1;
                break;
            case KeyUse::Aes128: {
                Key key{Resolve(base, a.value(u"URI"_s)), hexIv(a.value(u"IV"_s))};
                if (a.contains(u"IV"_s) && key.iv.isEmpty()) {
                    out.error = u"the playlist has a key with an unreadable IV"_s;
                    return out;
                }
                currentKey = int(track.keys.indexOf(key));
                if (currentKey < 0) {
                    track.keys << key;
                    currentKey = int(track.keys.size()) - 1;
                }
                break;
            }
            case KeyUse::Protected:
                track.isProtected = true;
                out.isProtected = true;
                break;
            case KeyUse::Bad:
                out.error = u"the playlist has a key with no URI"_s;
                return out;
            }
        } else if (tag == u"#EXT-X-MAP"_s) {
            const auto a = attributes(value);
            if (a.value(u"URI"_s).isEmpty()) {
                out.error = u"the playlist has an init section with no URI"_s;
                return out;
            }
            Resource init{Resolve(base, a.value(u"URI"_s)), 0, -1};
            if (a.contains(u"BYTERANGE"_s) && !byteRange(a.value(u"BYTERANGE"_s), 0, &init)) {
                out.error = u"the playlist has an unreadable byte range (\"%1\")"_s.arg(line.left(80));
                return out;
            }
            currentInit = int(track.inits.indexOf(init));
            if (currentInit < 0) {
                track.inits << init;
                currentInit = int(track.inits.size()) - 1;
            }
        }
    }
    if (out.isMaster) {
        if (out.variants.isEmpty())
            out.error = u"the master playlist lists no stream"_s;
        SortBestFirst(out.variants);
        return out;
    }
    if (!sawMedia && track.segments.isEmpty()) {
        out.error = u"the playlist lists neither streams nor segments"_s;
        return out;
    }
    track.live = !ended;
    if (track.segments.isEmpty() && ended)
        out.error = u"the playlist lists no segment"_s;
    return out;
}

} // namespace Playlists
