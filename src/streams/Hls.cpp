/*
 * Reads an HLS playlist, master or media, in one pass over its lines into an HlsPlaylist. Tag
 * lines set pending state that the next URI line takes up: a segment's duration and byte range, a
 * variant's attributes, and the key and init section in force. A URI after EXT-X-STREAM-INF
 * becomes a Variant; any other URI becomes a Segment. EXT-X-DEFINE adds to out.variables, which
 * the Substitution reads as it goes, so a reference resolves only to definitions above it. Most
 * faults end the reading at once with out.error set; an undefined reference stops the loop and is
 * reported after it.
 */
#include "Hls.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Playlists {

namespace {

// The values of EXT-X-DEFINE variables put in for their references
// ("{$name}", RFC 8216bis 4.3). A reference to a variable not defined before
// it makes the playlist unreadable: *error says which.
class Substitution
{
public:
    // Keeps a pointer, not a copy, so variables defined after construction are seen by later
    // calls, as ReadHls needs when EXT-X-DEFINE lines arrive.
    explicit Substitution(const HlsVariables* variables) : m_variables(variables) {}

    QString operator()(const QString& text)
    {
        static const QRegularExpression reference(uR"(\{\$([A-Za-z0-9_-]+)\})"_s);
        // Text with no "{$" comes back as it is, without running the expression.
        if (!text.contains(u"{$"_s))
            return text;
        QString out;
        qsizetype at = 0;
        // Copies the text between matches and puts in each value: with x defined as 1, "a{$x}b"
        // gives "a1b". A "{$" not followed by a valid name and "}" is no match and is copied as
        // written.
        for (const QRegularExpressionMatch& m : reference.globalMatch(text)) {
            out += QStringView(text).mid(at, m.capturedStart() - at);
            const QString name = m.captured(1);
            if (!m_variables->contains(name)) {
                // An undefined reference is kept literally, and only the first such name is
                // recorded.
                if (error.isEmpty())
                    error = u"the playlist uses the variable \"%1\" that no EXT-X-DEFINE before it defines"_s.arg(name);
                out += m.captured(0);
            } else {
                out += m_variables->value(name);
            }
            at = m.capturedEnd();
        }
        out += QStringView(text).mid(at);
        return out;
    }

    // Empty until the first undefined reference and never cleared, so callers check it after each
    // call.
    QString error;

private:
    const HlsVariables* m_variables;
};

// HLS attribute lists: NAME=value pairs, where a quoted value may hold
// commas. Variable references are put in for quoted strings and
// hexadecimal sequences, when a substitution is given.
QHash<QString, QString> attributes(QStringView text, Substitution* substitute = nullptr)
{
    // Scans pairs left to right until no '=' remains.
    // BANDWIDTH=800000,CODECS="avc1.4d401f,mp4a.40.2" gives BANDWIDTH "800000" and CODECS
    // "avc1.4d401f,mp4a.40.2", because the comma inside the quotes does not split. A repeated name
    // keeps its last value, and a pair with nothing before '=' is dropped.
    QHash<QString, QString> out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype eq = text.indexOf(u'=', i);
        if (eq < 0)
            break;
        const QString name = text.mid(i, eq - i).trimmed().toString();
        qsizetype v = eq + 1;
        QString value;
        bool quoted = false;
        if (v < text.size() && text.at(v) == u'"') {
            // An unclosed quote takes the rest of the list as the value; after a closing quote,
            // anything up to the next comma is skipped.
            const qsizetype close = text.indexOf(u'"', v + 1);
            const qsizetype end = close < 0 ? text.size() : close;
            value = text.mid(v + 1, end - v - 1).toString();
            quoted = true;
            v = close < 0 ? text.size() : close + 1;
            const qsizetype comma = text.indexOf(u',', v);
            i = comma < 0 ? text.size() : comma + 1;
        } else {
            const qsizetype comma = text.indexOf(u',', v);
            const qsizetype end = comma < 0 ? text.size() : comma;
            value = text.mid(v, end - v).trimmed().toString();
            i = comma < 0 ? text.size() : comma + 1;
        }
        // Decimal and enumerated values are left as written.
        if (substitute && (quoted || value.startsWith(u"0x"_s, Qt::CaseInsensitive)))
            value = (*substitute)(value);
        if (!name.isEmpty())
            out.insert(name, value);
    }
    return out;
}

// One EXT-X-DEFINE (RFC 8216bis 4.4.2.3): NAME and VALUE, IMPORT from the
// multivariant playlist, or QUERYPARAM from the playlist's own address.
// An empty answer is fine; otherwise it says what is wrong.
QString define(const QHash<QString, QString>& a, const HlsVariables& imported, const QUrl& base,
               HlsVariables* variables)
{
    static const QRegularExpression validName(u"^[A-Za-z0-9_-]+$"_s);
    const bool named = a.contains(u"NAME"_s), imports = a.contains(u"IMPORT"_s),
               fromQuery = a.contains(u"QUERYPARAM"_s);
    // None, or two of the three, is an error.
    if (int(named) + int(imports) + int(fromQuery) != 1)
        return u"the playlist has an EXT-X-DEFINE with not exactly one of NAME, IMPORT and QUERYPARAM"_s;
    const QString name = a.value(named ? u"NAME"_s : imports ? u"IMPORT"_s : u"QUERYPARAM"_s);
    // The rule matches Substitution's reference pattern, so any accepted name can be referenced;
    // the message cuts a long name to 40 characters.
    if (!validName.match(name).hasMatch())
        return u"the playlist defines a variable of an invalid name (\"%1\")"_s.arg(name.left(40));
    // A second definition is an error, not an override.
    if (variables->contains(name))
        return u"the playlist defines the variable \"%1\" twice"_s.arg(name);
    QString value;
    if (named) {
        if (!a.contains(u"VALUE"_s))
            return u"the playlist defines the variable \"%1\" without a VALUE"_s.arg(name);
        value = a.value(u"VALUE"_s);
    } else if (imports) {
        if (!imported.contains(name))
            return u"the playlist imports the variable \"%1\", which its multivariant playlist does not define"_s.arg(name);
        value = imported.value(name);
    } else {
        // The value comes fully percent-decoded from the query of base.
        const QUrlQuery query(base);
        if (!query.hasQueryItem(name))
            return u"the playlist takes the variable \"%1\" from its address, whose query has no such parameter"_s.arg(name);
        value = query.queryItemValue(name, QUrl::FullyDecoded);
    }
    // Reached only after every check passes, so a failed definition leaves the variables as they
    // were.
    variables->insert(name, value);
    return {};
}

// "len[@offset]" of EXT-X-BYTERANGE and the BYTERANGE attribute; the offset
// defaults to the byte after the previous range of the same resource.
bool byteRange(const QString& text, qint64 nextOffset, Resource* into)
{
    // "1000@200" means 1000 bytes from offset 200; "1000" starts at nextOffset. The length must be
    // above zero and the offset not negative, and into is written only on success.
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

// Reads a 128-bit IV made of an optional 0x and 1 to 32 hex digits, zero-padded on the left: "0x1"
// gives fifteen zero bytes, then 0x01. fromHex skips non-hex characters, which leaves fewer than
// 16 bytes; the result is then empty, the sign of an unreadable IV.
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

// AES-128 with the identity key format, the default when KEYFORMAT is absent, is usable only with
// a URI and is Bad without one. Every other method or format, such as SAMPLE-AES, counts as
// Protected.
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
    // Looks only at the first 64 bytes, skipping a UTF-8 byte order mark and leading whitespace.
    QByteArray head = text.left(64);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3);
    return head.trimmed().startsWith("#EXTM3U");
}

HlsPlaylist ReadHls(const QByteArray& text, const QUrl& base, const HlsVariables& imported)
{
    HlsPlaylist out;
    // Checked before any parsing; the shift by 20 turns the byte limit into MB for the message.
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
    // Segment i gets mediaSequence + i.
    qint64 mediaSequence = 0;
    // Below zero means no EXTINF is waiting for its URI; zero is a valid duration.
    double pendingDuration = -1;
    Resource pendingRange;
    bool hasPendingRange = false;
    QHash<QString, qint64> nextOffset; // by resource URL, for ranges without offset
    // Indexes into track.keys and track.inits for the segments that follow; -1 means none.
    int currentKey = -1;
    int currentInit = -1;
    // Set by EXTINF or EXT-X-TARGETDURATION, so a live media playlist with no segment yet is not
    // taken for an empty answer.
    bool sawMedia = false;
    bool ended = false;
    QHash<QString, QString> pendingStream;
    bool expectStreamUri = false;
    Substitution substitute(&out.variables);
    // Attribute lists and URI lines with their variables put in.
    const auto attributes = [&substitute](QStringView list) { return Playlists::attributes(list, &substitute); };
    for (QString line : lines) {
        // Trimming also drops the carriage return of CRLF lines.
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (!line.startsWith(u'#')) {
            line = substitute(line);
            if (!substitute.error.isEmpty())
                break;
            if (expectStreamUri) {
                expectStreamUri = false;
                Variant v;
                v.url = Resolve(base, line);
                // A missing BANDWIDTH gives 0. RESOLUTION "1280x720" gives 1280 by 720, and
                // anything that does not split into two parts leaves the size unset.
                v.bandwidth = pendingStream.value(u"BANDWIDTH"_s).toLongLong();
                const QStringList size = pendingStream.value(u"RESOLUTION"_s).split(u'x');
                if (size.size() == 2) {
                    v.width = size.at(0).toInt();
                    v.height = size.at(1).toInt();
                }
                v.codecs = pendingStream.value(u"CODECS"_s);
                v.audioGroup = pendingStream.value(u"AUDIO"_s);
                v.subtitleGroup = pendingStream.value(u"SUBTITLES"_s);
                // CODECS="mp4a.40.2" with no RESOLUTION counts as audio only;
                // "avc1.64001f,mp4a.40.2" does not.
                v.audioOnly = v.width == 0 && !v.codecs.isEmpty() && !v.codecs.contains(u"avc"_s) &&
                              !v.codecs.contains(u"hvc"_s) && !v.codecs.contains(u"hev"_s) &&
                              !v.codecs.contains(u"vp0"_s) && !v.codecs.contains(u"av01"_s);
                out.variants << v;
                continue;
            }
            if (pendingDuration < 0) {
                // RFC 8216 4.3.2.1: every media segment has its EXTINF.
                out.error = u"the playlist has a segment address with no #EXTINF before it (\"%1\")"_s.arg(line.left(80));
                return out;
            }
            if (track.segments.size() >= MaxSegments) {
                out.error = u"the playlist lists more than %1 segments"_s.arg(MaxSegments);
                return out;
            }
            Segment s;
            s.media.url = Resolve(base, line);
            // The range applies to this segment only and is cleared with the duration below.
            if (hasPendingRange) {
                s.media.offset = pendingRange.offset;
                s.media.length = pendingRange.length;
                nextOffset.insert(s.media.url, s.media.offset + s.media.length);
            }
            s.duration = pendingDuration;
            // With EXT-X-MEDIA-SEQUENCE:100, the third segment gets 102.
            s.sequence = mediaSequence + track.segments.size();
            // A later EXT-X-KEY or EXT-X-MAP affects only the segments after it.
            s.key = currentKey;
            s.init = currentInit;
            track.segments << s;
            pendingDuration = -1;
            hasPendingRange = false;
            continue;
        }
        // Split at the first colon only, because attribute values such as URIs hold colons.
        const qsizetype colon = line.indexOf(u':');
        const QString tag = colon < 0 ? line : line.left(colon);
        const QString value = colon < 0 ? QString() : line.mid(colon + 1);
        // An undefined reference met in the previous tag's attributes ends the reading here; it is
        // reported after the loop.
        if (!substitute.error.isEmpty())
            break;
        if (tag == u"#EXT-X-DEFINE"_s) {
            // Its own values are taken as written.
            if (const QString wrong = define(Playlists::attributes(value), imported, base, &out.variables); !wrong.isEmpty()) {
                out.error = wrong;
                return out;
            }
        } else if (tag == u"#EXT-X-STREAM-INF"_s) {
            // Any EXT-X-STREAM-INF makes this a master, which the end of ReadHls returns without
            // its media state.
            out.isMaster = true;
            pendingStream = attributes(value);
            expectStreamUri = true;
        } else if (tag == u"#EXT-X-MEDIA"_s) {
            const auto a = attributes(value);
            const QString type = a.value(u"TYPE"_s);
            // Renditions carried inside the variant's own stream, which have no URI, and other
            // types such as VIDEO or CLOSED-CAPTIONS are skipped.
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
            // Only an unusable session key marks the playlist.
            if (keyUse(attributes(value)) == KeyUse::Protected)
                out.isProtected = true;
        } else if (tag == u"#EXTINF"_s) {
            sawMedia = true;
            bool ok = false;
            // "9.009,Title" gives 9.009; the duration must be finite and within 0 to 86400
            // seconds.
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
            // The default offset is the end of the last segment's range when it had one: after
            // 1000@0 it is 1000, otherwise 0.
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
            // Negative or unreadable values give 0.
            mediaSequence = qMax<qint64>(0, value.toLongLong());
        } else if (tag == u"#EXT-X-ENDLIST"_s) {
            ended = true;
        } else if (tag == u"#EXT-X-PLAYLIST-TYPE"_s) {
            // VOD means complete even without EXT-X-ENDLIST; EVENT stays live.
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
                // An IV given but unreadable is an error; with no IV at all, iv stays empty.
                if (a.contains(u"IV"_s) && key.iv.isEmpty()) {
                    out.error = u"the playlist has a key with an unreadable IV"_s;
                    return out;
                }
                // An equal key already listed is reused, so segments share its index.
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
            // A BYTERANGE without an offset starts at 0.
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
    // A substitution error wins over every other outcome.
    if (!substitute.error.isEmpty()) {
        out.error = substitute.error;
        return out;
    }
    // A master with no variant gets an error; the variants are sorted either way.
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
    // A finished playlist with no segment is an error; a live one may have none yet.
    if (track.segments.isEmpty() && ended)
        out.error = u"the playlist lists no segment"_s;
    return out;
}

} // namespace Playlists
