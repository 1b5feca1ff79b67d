/*
 * Turns an MPEG-DASH manifest into a DashManifest. The text is size-checked and sniffed, then
 * parsed whole into a small element tree, with declarations added for undeclared namespace
 * prefixes. readPeriod then sorts each Representation of each Period into video variants, audio or
 * subtitles, and builds its Track of segments from a SegmentTemplate, a SegmentList or a single
 * BaseURL file. ReadDash picks a main Period and copies its lists to the top level. Presentation
 * later joins one chosen representation across all Periods: ChoiceOf records its place, MatchIn
 * finds its counterpart in each Period, and AppendPeriod renumbers and appends the segments.
 */
#include "Dash.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace Playlists {

namespace {

// Linear search that returns the first entry with this ref. The pointer points into the list and
// stays valid only while the list is unchanged.
const Track* trackIn(const QList<QPair<QString, Track>>& tracks, const QString& ref)
{
    for (const auto& [trackRef, track] : tracks) {
        if (trackRef == ref)
            return &track;
    }
    return nullptr;
}

} // namespace

const Track* DashPeriod::TrackOf(const QString& ref) const
{
    return trackIn(tracks, ref);
}

// Searches the top-level tracks, which ReadDash copies from the main Period.
const Track* DashManifest::TrackOf(const QString& id) const
{
    return trackIn(tracks, id);
}

// Records where a representation sits, so that MatchIn can find its counterpart in another Period.
// A negative period means the main Period. Outside the list of Periods, or for a ref that is not
// found, the rank keeps its default value.
DashManifest::Choice DashManifest::ChoiceOf(const QString& ref, Role role, int period) const
{
    Choice choice;
    choice.ref = ref;
    choice.role = role;
    const int at = period < 0 ? mainPeriod : period;
    if (at >= periods.size())
        return choice;
    const DashPeriod& in = periods.at(at);
    // Video variants are sorted best first in readPeriod, so the rank is the variant's place in
    // quality order.
    if (role == Role::Video) {
        const auto found = std::find_if(in.variants.begin(), in.variants.end(), [&ref](const Variant& v) { return v.url == ref; });
        if (found != in.variants.end())
            choice.rank = found - in.variants.begin();
        return choice;
    }
    const QList<Rendition>& list = role == Role::Audio ? in.audio : in.subtitles;
    const auto found = std::find_if(list.begin(), list.end(), [&ref](const Rendition& r) { return r.url == ref; });
    if (found == list.end())
        return choice;
    choice.language = found->language;
    // The rank counts only earlier entries with the same language. For audio [en A, de, en B],
    // choosing en B gives language "en" and rank 1.
    choice.rank = std::count_if(list.begin(), found, [&found](const Rendition& r) { return r.language == found->language; });
    choice.onlySound = role == Role::Audio && list.size() == 1;
    return choice;
}

// Returns the ref of the counterpart, or an empty string when there is none. Every ref built in
// readPeriod is non-empty, so TrackOf finds nothing for an empty string.
QString DashManifest::MatchIn(int period, const Choice& choice) const
{
    if (period < 0 || period >= periods.size())
        return {};
    const DashPeriod& in = periods.at(period);
    if (choice.role == Role::Video) {
        if (std::any_of(in.variants.begin(), in.variants.end(), [&choice](const Variant& v) { return v.url == choice.ref; }))
            return choice.ref;
        if (choice.rank < 0 || in.variants.isEmpty())
            return {};
        // A rank past this Period's list falls back to its last entry: video rank 3 in a Period
        // with two variants gives index 1.
        return in.variants.at(qMin(choice.rank, in.variants.size() - 1)).url;
    }
    const QList<Rendition>& theirs = choice.role == Role::Audio ? in.audio : in.subtitles;
    if (std::any_of(theirs.begin(), theirs.end(), [&choice](const Rendition& r) { return r.url == choice.ref; }))
        return choice.ref;
    if (choice.rank < 0)
        return {};
    // The same language, at the same rank among that language's.
    QList<QString> candidates;
    for (const Rendition& r : theirs) {
        if (r.language == choice.language)
            candidates << r.url;
    }
    if (candidates.isEmpty() && choice.onlySound && !theirs.isEmpty())
        candidates << theirs.first().url; // the one sound of each Period, however it is labelled
    // The same clamping applies within the language's candidates: English rank 1 in a Period with
    // one English track gives that track.
    return candidates.isEmpty() ? QString() : candidates.at(qMin(choice.rank, candidates.size() - 1));
}

// With one Period, this is a copy of that Period's track. Otherwise each Period contributes its
// matched track, Periods without a match are skipped, and nullopt comes back when none matched.
// why is written only when the segment limit is passed, and is not checked for null.
std::optional<Track> DashManifest::Presentation(const QString& ref, Role role, QString* why) const
{
    if (periods.size() <= 1) {
        const Track* only = TrackOf(ref);
        return only ? std::optional<Track>(*only) : std::nullopt;
    }
    Track out;
    bool any = false;
    const Choice choice = ChoiceOf(ref, role);
    for (int p = 0; p < periods.size(); ++p) {
        const Track* track = periods.at(p).TrackOf(MatchIn(p, choice));
        if (!track)
            continue;
        any = true;
        // Numbered anew from 0, in play order.
        if (!AppendPeriod(&out, *track, p, [&out](const Segment&) { return out.segments.size(); })) {
            *why = u"the stream has more than %1 segments"_s.arg(MaxSegments);
            return std::nullopt;
        }
    }
    return any ? std::optional<Track>(out) : std::nullopt;
}

// Initialisation resources are appended as a block, and each segment's init index is shifted by
// the number already present. If out held 2 inits, a segment using init 0 of this track gets init
// 2. A segment for which number returns nullopt is dropped. The flags are combined with OR, and
// targetDuration keeps the larger value.
bool AppendPeriod(Track* out, const Track& track, int period,
                  const std::function<std::optional<qint64>(const Segment&)>& number)
{
    const int inits = int(out->inits.size());
    out->inits << track.inits;
    out->targetDuration = qMax(out->targetDuration, track.targetDuration);
    out->live = out->live || track.live;
    out->isProtected = out->isProtected || track.isProtected;
    for (Segment s : track.segments) {
        const std::optional<qint64> n = number(s);
        if (!n)
            continue;
        // On false, the segments appended before the limit stay in out.
        if (out->segments.size() >= MaxSegments)
            return false;
        s.sequence = *n;
        s.period = period;
        if (s.init >= 0)
            s.init += inits;
        out->segments << s;
    }
    return true;
}

bool LooksLikeDash(const QByteArray& text)
{
    // Only the first 4096 bytes are searched, so a root element placed later is not recognised.
    return text.left(4096).contains("<MPD");
}

namespace {

// A small element tree; a manifest is read whole before it is walked, since
// a Representation inherits from the AdaptationSet and Period around it.
struct Node
{
    // Names are local names from QXmlStreamReader, so a namespace prefix is not part of an element
    // or attribute name.
    QString name;
    QHash<QString, QString> attrs;
    QString text;
    std::vector<std::unique_ptr<Node>> children;
    QList<const Node*> all(const QString& child) const
    {
        QList<const Node*> out;
        for (const auto& c : children) {
            if (c->name == child)
                out << c.get();
        }
        return out;
    }
    const Node* first(const QString& child) const
    {
        for (const auto& c : children) {
            if (c->name == child)
                return c.get();
        }
        return nullptr;
    }
    QString attr(const QString& key, const QString& fallback = {}) const { return attrs.value(key, fallback); }
};

// Together with the depth limit of 64 in parseXml, this bounds the memory and recursion a single
// manifest can cause.
constexpr int MaxNodes = 500000;

std::unique_ptr<Node> parseXml(const QByteArray& text, QString* error);

// The manifest with a declaration added to its root for each namespace
// prefix it uses and never declares (as large sites' manifests do): players
// ignore such attributes, and so does this reader. Unchanged when nothing
// is missing.
QByteArray declareMissingPrefixes(const QByteArray& text)
{
    // Matches a prefix followed by a colon and a name start, after '<', whitespace or '/'. An
    // element such as <cenc:pssh> yields "cenc".
    static const QRegularExpression used(u"[<\\s/]([A-Za-z_][A-Za-z0-9_.-]*):[A-Za-z_]"_s);
    const QString whole = QString::fromUtf8(text);
    QSet<QString> prefixes;
    for (const QRegularExpressionMatch& m : used.globalMatch(whole)) {
        const QString prefix = m.captured(1);
        // A prefix counts as missing only when "xmlns:prefix=" appears nowhere in the text.
        // QXmlStreamReader, which processes namespaces, reports an undeclared prefix as an error.
        if (prefix != u"xml"_s && prefix != u"xmlns"_s && !whole.contains(u"xmlns:"_s + prefix + u'='))
            prefixes.insert(prefix);
        // The loop stops once 33 distinct prefixes have been collected.
        if (prefixes.size() > 32)
            break;
    }
    const qsizetype root = text.indexOf("<MPD");
    if (prefixes.isEmpty() || root < 0)
        return text;
    QByteArray declarations;
    for (const QString& prefix : std::as_const(prefixes))
        declarations += " xmlns:" + prefix.toUtf8() + "=\"urn:undeclared:" + prefix.toUtf8() + '"';
    QByteArray out = text;
    // Declarations go right after "<MPD". For cenc, the root gets
    // xmlns:cenc="urn:undeclared:cenc".
    out.insert(root + 4, declarations);
    return out;
}

std::unique_ptr<Node> parseXml(const QByteArray& given, QString* error)
{
    const QByteArray text = declareMissingPrefixes(given);
    QXmlStreamReader xml(text);
    std::unique_ptr<Node> root;
    // Holds the open elements from root to current. Each start tag becomes a child of the last
    // entry, and each end tag pops one.
    QList<Node*> stack;
    int count = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++count > MaxNodes || stack.size() > 64) {
                *error = u"the manifest is too large"_s;
                return nullptr;
            }
            auto node = std::make_unique<Node>();
            node->name = xml.name().toString();
            for (const auto& a : xml.attributes())
                node->attrs.insert(a.name().toString(), a.value().toString());
            Node* raw = node.get();
            if (stack.isEmpty()) {
                if (root) {
                    *error = u"the manifest has more than one root"_s;
                    return nullptr;
                }
                root = std::move(node);
            } else {
                stack.last()->children.push_back(std::move(node));
            }
            stack << raw;
        } else if (token == QXmlStreamReader::EndElement) {
            if (!stack.isEmpty())
                stack.removeLast();
        } else if (token == QXmlStreamReader::Characters && !stack.isEmpty()) {
            // The 8192-character cap is checked before appending, so one last chunk may push the
            // text past it. Each chunk is trimmed before it is appended.
            if (stack.last()->text.size() < 8192)
                stack.last()->text += xml.text().toString().trimmed();
        }
    }
    if (xml.hasError()) {
        *error = u"the manifest is not well-formed XML (%1, line %2)"_s.arg(xml.errorString()).arg(xml.lineNumber());
        return nullptr;
    }
    // Reached for input that holds no element at all. Whether the root is MPD is checked by
    // ReadDash.
    if (!root) {
        *error = u"the answer is not a DASH manifest"_s;
        return nullptr;
    }
    return root;
}

// xs:duration as used by manifests: PnDTnHnMnS.
double isoDuration(const QString& text, bool* ok = nullptr)
{
    // Each field accepts decimals. A year counts as 365 days and a month as 30 days, so
    // "PT1H2M3.5S" gives 3600 + 120 + 3.5 = 3723.5 seconds.
    static const QRegularExpression re(
        uR"(^P(?:(\d+(?:\.\d+)?)Y)?(?:(\d+(?:\.\d+)?)M)?(?:(\d+(?:\.\d+)?)D)?(?:T(?:(\d+(?:\.\d+)?)H)?(?:(\d+(?:\.\d+)?)M)?(?:(\d+(?:\.\d+)?)S)?)?$)"_s);
    const auto m = re.match(text.trimmed());
    if (ok)
        *ok = m.hasMatch() && text.trimmed().size() > 1;
    if (!m.hasMatch())
        return 0;
    const double factors[] = {365 * 86400.0, 30 * 86400.0, 86400, 3600, 60, 1};
    double total = 0;
    for (int i = 0; i < 6; ++i)
        total += m.captured(i + 1).toDouble() * factors[i];
    return total;
}

QUrl baseOf(const QUrl& parent, const Node* node)
{
    if (const Node* b = node ? node->first(u"BaseURL"_s) : nullptr; b && !b->text.isEmpty())
        return parent.resolved(QUrl(b->text));
    return parent;
}

// $RepresentationID$, $Number$, $Time$, $Bandwidth$ (with %0Nd widths) and $$.
QString fillTemplate(const QString& pattern, const QString& id, qint64 number, qint64 time, qint64 bandwidth)
{
    QString out;
    qsizetype i = 0;
    while (i < pattern.size()) {
        // Scans from '$' to '$'. A lone '$' with no closing partner is copied as it stands,
        // together with the rest of the pattern.
        const qsizetype open = pattern.indexOf(u'$', i);
        if (open < 0) {
            out += pattern.mid(i);
            break;
        }
        out += pattern.mid(i, open - i);
        const qsizetype close = pattern.indexOf(u'$', open + 1);
        if (close < 0) {
            out += pattern.mid(open);
            break;
        }
        const QString name = pattern.mid(open + 1, close - open - 1);
        i = close + 1;
        // An empty name, as in "$$", stands for a literal dollar sign.
        if (name.isEmpty()) {
            out += u'$';
            continue;
        }
        const qsizetype pct = name.indexOf(u'%');
        const QString ident = pct < 0 ? name : name.left(pct);
        int width = 0;
        if (pct >= 0) {
            // A format such as "%05d" sets the zero-padded width, so $Number%05d$ with number 42
            // gives "00042". A format that does not match gives width 0, which means no padding.
            static const QRegularExpression fmt(u"^%0?(\\d{1,2})d$"_s);
            const auto m = fmt.match(name.mid(pct));
            width = m.hasMatch() ? m.captured(1).toInt() : 0;
        }
        const auto num = [width](qint64 v) { return QString::number(v).rightJustified(width, u'0'); };
        if (ident == u"RepresentationID"_s)
            out += id;
        else if (ident == u"Number"_s)
            out += num(number);
        else if (ident == u"Time"_s)
            out += num(time);
        else if (ident == u"Bandwidth"_s)
            out += num(bandwidth);
        else
            out += u'$' + name + u'$';
    }
    return out;
}

// The attribute of the nearest of the nodes that has it (the Representation's
// own template first, then the AdaptationSet's, then the Period's).
QString inherited(const QList<const Node*>& nodes, const QString& key, const QString& fallback = {})
{
    // Null entries are skipped, which lets callers pass levels that have no such element.
    for (const Node* n : nodes) {
        if (n && n->attrs.contains(key))
            return n->attr(key);
    }
    return fallback;
}

const Node* inheritedChild(const QList<const Node*>& nodes, const QString& child)
{
    for (const Node* n : nodes) {
        if (const Node* c = n ? n->first(child) : nullptr)
            return c;
    }
    return nullptr;
}

struct Context
{
    // periodStart and timeShiftBuffer are in seconds. For a live manifest, periodStart counts from
    // availabilityStart, and now is the time segments are judged against.
    bool live = false;
    double periodStart = 0;
    double periodDuration = 0; // 0 when unknown
    QDateTime availabilityStart;
    double timeShiftBuffer = 0;
    QDateTime now;
};

// One segment of a SegmentTimeline: its start and length in the timescale.
struct Timed
{
    qint64 time = 0;
    qint64 duration = 0;
};

// A SegmentTimeline's segments (ISO/IEC 23009-1 5.3.9.6): S@t, @d and @r,
// where r="-1" repeats up to the next S@t, else the Period's end, else (live)
// now, all in media time, which starts at presentationTimeOffset. Only
// segments that start inside the Period are kept.
bool expandTimeline(const Node* timeline, qint64 timescale, qint64 pto, const Context& ctx, QList<Timed>* out,
                    QString* error)
{
    // The Period's end in media time, when the Period has one.
    const qint64 periodEnd = !ctx.live && ctx.periodDuration > 0
                                 ? pto + qint64(qBound(0.0, ctx.periodDuration * double(timescale), 1e17))
                                 : -1;
    // time tracks media time, which starts at presentationTimeOffset. An S without @t continues
    // from where the previous entry ended.
    qint64 time = pto;
    const QList<const Node*> entries = timeline->all(u"S"_s);
    for (qsizetype e = 0; e < entries.size(); ++e) {
        const Node* s = entries.at(e);
        if (s->attrs.contains(u"t"_s))
            time = qBound<qint64>(0, s->attr(u"t"_s).toLongLong(), qint64(1) << 60);
        // A missing, zero or absurd duration is an error, because a repeat count could not be
        // resolved without it.
        const qint64 d = s->attr(u"d"_s).toLongLong();
        if (d <= 0 || d > (qint64(1) << 40)) {
            *error = u"a segment timeline entry has no duration"_s;
            return false;
        }
        qint64 repeat = s->attr(u"r"_s, u"0"_s).toLongLong();
        if (repeat < 0) {
            qint64 end = 0;
            if (e + 1 < entries.size() && entries.at(e + 1)->attrs.contains(u"t"_s))
                end = entries.at(e + 1)->attr(u"t"_s).toLongLong();
            else if (periodEnd >= 0)
                end = periodEnd;
            else if (ctx.live && ctx.availabilityStart.isValid())
                end = pto + qint64(qBound(0.0, (double(ctx.availabilityStart.msecsTo(ctx.now)) / 1000.0 - ctx.periodStart) *
                                                   double(timescale),
                                          1e17));
            // The count rounds up. With time 0, d 300 and the next @t at 1000, repeat = (1000 +
            // 299) / 300 - 1 = 3, giving segments at 0, 300, 600 and 900. With no end known at
            // all, the entry stands for one segment.
            repeat = end > time ? (end - time + d - 1) / d - 1 : 0;
        }
        // Checked before expanding, so a huge repeat count is refused without building its
        // entries.
        if (repeat > MaxSegments || out->size() + repeat >= MaxSegments) {
            *error = u"the manifest lists more than %1 segments"_s.arg(MaxSegments);
            return false;
        }
        for (qint64 r = 0; r <= repeat; ++r) {
            // Returning here also skips every later S entry.
            if (periodEnd >= 0 && time >= periodEnd)
                return true; // it would start after the Period's end
            out->append({time, d});
            time += d;
        }
    }
    return true;
}

bool segmentsFromTemplate(const QList<const Node*>& templates, const QString& id, qint64 bandwidth,
                          const QUrl& base, const Context& ctx, Track* track, QString* error)
{
    // Each value is clamped to a range: a timescale below 1 becomes 1, and offsets and numbers
    // cannot go negative.
    const qint64 timescale = qBound<qint64>(1, inherited(templates, u"timescale"_s, u"1"_s).toLongLong(), qint64(1) << 32);
    const qint64 pto = qBound<qint64>(0, inherited(templates, u"presentationTimeOffset"_s, u"0"_s).toLongLong(), qint64(1) << 60);
    const qint64 startNumber = qBound<qint64>(0, inherited(templates, u"startNumber"_s, u"1"_s).toLongLong(),
                                              qint64(1) << 48);
    const QString media = inherited(templates, u"media"_s);
    const QString init = inherited(templates, u"initialization"_s);
    if (media.isEmpty()) {
        *error = u"a segment template names no media"_s;
        return false;
    }
    if (!init.isEmpty())
        track->inits << Resource{Resolve(base, fillTemplate(init, id, 0, 0, bandwidth)), 0, -1};
    // The track is new in readPeriod, so its only initialisation resource is at index 0.
    const int initIndex = init.isEmpty() ? -1 : 0;
    const bool byTime = media.contains(u"$Time"_s);
    const auto add = [&](qint64 number, qint64 time, qint64 duration) {
        if (track->segments.size() >= MaxSegments) {
            *error = u"the manifest lists more than %1 segments"_s.arg(MaxSegments);
            return false;
        }
        Segment s;
        s.media.url = Resolve(base, fillTemplate(media, id, number, time, bandwidth));
        s.duration = double(duration) / double(timescale);
        // With $Time$ in the media pattern, the sequence is the segment's media time; otherwise it
        // is its $Number$.
        s.sequence = byTime ? time : number;
        s.init = initIndex;
        track->segments << s;
        return true;
    };
    if (const Node* timeline = inheritedChild(templates, u"SegmentTimeline"_s)) {
        QList<Timed> entries;
        if (!expandTimeline(timeline, timescale, pto, ctx, &entries, error))
            return false;
        // Timeline entries are numbered consecutively from startNumber.
        qint64 number = startNumber;
        for (const Timed& e : std::as_const(entries)) {
            if (!add(number++, e.time, e.duration))
                return false;
        }
        return true;
    }
    const qint64 duration = inherited(templates, u"duration"_s).toLongLong();
    if (duration <= 0 || duration > (qint64(1) << 40)) {
        *error = u"a segment template has neither a timeline nor a duration"_s;
        return false;
    }
    const double seconds = double(duration) / double(timescale);
    qint64 first = startNumber, last = startNumber - 1;
    if (ctx.live) {
        if (!ctx.availabilityStart.isValid()) {
            *error = u"a live manifest has no availability start time"_s;
            return false;
        }
        const double elapsed = double(ctx.availabilityStart.msecsTo(ctx.now)) / 1000.0 - ctx.periodStart;
        // Segments complete by now; far more than a list may hold is refused below.
        const double available = qBound(0.0, std::floor(elapsed / seconds), 1e15);
        // Without timeShiftBufferDepth the window is 3 segments. With 30 s of buffer and 4 s
        // segments it is 7, so startNumber 1 gives segments 19 to 25.
        const double window = qBound(1.0, ctx.timeShiftBuffer > 0 ? std::floor(ctx.timeShiftBuffer / seconds) : 3.0,
                                     double(MaxSegments));
        last = startNumber + qint64(available) - 1;
        first = qMax(startNumber, last - qint64(window) + 1);
    } else {
        if (ctx.periodDuration <= 0) {
            *error = u"the manifest gives no duration"_s;
            return false;
        }
        // The small subtraction keeps an exact multiple from rounding up: 12 s over 4 s gives 3,
        // not 4. A 10 s Period gives 3 segments.
        const double count = std::ceil(ctx.periodDuration / seconds - 1e-6);
        // Written as a negation so that a count that is not a number is refused too.
        if (!(count <= MaxSegments)) {
            *error = u"the manifest lists more than %1 segments"_s.arg(MaxSegments);
            return false;
        }
        last = startNumber + qint64(count) - 1;
    }
    if (last - first + 1 > MaxSegments) {
        *error = u"the manifest lists more than %1 segments"_s.arg(MaxSegments);
        return false;
    }
    for (qint64 n = first; n <= last; ++n) {
        qint64 d = duration;
        // The last segment of a static Period is shortened to what remains: 10 s with 4 s segments
        // leaves 2 s, given in timescale units and at least 1.
        if (!ctx.live && n == last && ctx.periodDuration > 0) {
            const double rest = ctx.periodDuration - double(n - startNumber) * seconds;
            d = qMax<qint64>(1, qint64(std::llround(rest * double(timescale))));
        }
        if (!add(n, (n - startNumber) * duration, d))
            return false;
    }
    return true;
}

// A SegmentList, its attributes and children taken from the nearest of the
// Representation's, the AdaptationSet's and the Period's (5.3.9.2: lower
// levels inherit and override). With a SegmentTimeline the i-th SegmentURL
// takes the i-th entry's time and length (5.3.9.3).
bool segmentsFromList(const QList<const Node*>& lists, const QUrl& base, const Context& ctx, Track* track,
                      QString* error)
{
    const qint64 timescale = qBound<qint64>(1, inherited(lists, u"timescale"_s, u"1"_s).toLongLong(), qint64(1) << 32);
    const qint64 duration = inherited(lists, u"duration"_s).toLongLong();
    const qint64 pto = qBound<qint64>(0, inherited(lists, u"presentationTimeOffset"_s, u"0"_s).toLongLong(), qint64(1) << 60);
    // "100-199" gives offset 100 and length 100. A text that is not exactly two parts leaves the
    // resource's defaults.
    const auto range = [](const QString& text, Resource* r) {
        const QStringList p = text.split(u'-');
        if (p.size() != 2)
            return;
        r->offset = p.at(0).toLongLong();
        r->length = p.at(1).toLongLong() - r->offset + 1;
    };
    if (const Node* init = inheritedChild(lists, u"Initialization"_s)) {
        Resource r{Resolve(base, init->attr(u"sourceURL"_s)), 0, -1};
        range(init->attr(u"range"_s), &r);
        track->inits << r;
    }
    QList<const Node*> urls;
    // The SegmentURL entries come from the nearest level that has any. The levels are not merged.
    for (const Node* list : lists) {
        if (list && urls.isEmpty())
            urls = list->all(u"SegmentURL"_s);
    }
    if (urls.size() > MaxSegments) {
        *error = u"the manifest lists more than %1 segments"_s.arg(MaxSegments);
        return false;
    }
    QList<Timed> timed;
    const Node* timeline = inheritedChild(lists, u"SegmentTimeline"_s);
    if (timeline && !expandTimeline(timeline, timescale, pto, ctx, &timed, error))
        return false;
    qint64 n = inherited(lists, u"startNumber"_s, u"1"_s).toLongLong();
    for (qsizetype i = 0; i < urls.size(); ++i) {
        // With a timeline, each URL takes the entry at its own index, and URLs beyond the
        // timeline's entries are dropped.
        if (timeline && i >= timed.size())
            break; // no time for it: after the Period's end
        const double start = timeline ? double(timed.at(i).time - pto) / double(timescale)
                                       : double(i) * double(duration) / double(timescale);
        if (!timeline && duration > 0 && ctx.periodDuration > 0 && start >= ctx.periodDuration - 1e-9)
            break; // it would start after the Period's end
        Segment s;
        s.media.url = Resolve(base, urls.at(i)->attr(u"media"_s));
        range(urls.at(i)->attr(u"mediaRange"_s), &s.media);
        // Without a timeline or duration, each segment gets an equal share of the Period: 10 s
        // over 5 URLs gives 2 s each. When the Period length is unknown, the duration is 0.
        s.duration = timeline     ? double(timed.at(i).duration) / double(timescale)
                     : duration > 0 ? double(duration) / double(timescale)
                                    : (ctx.periodDuration > 0 ? ctx.periodDuration / double(urls.size()) : 0);
        s.sequence = n++;
        s.init = track->inits.isEmpty() ? -1 : 0;
        track->segments << s;
    }
    return true;
}

bool isAudio(const Node* set, const Node* rep)
{
    // The Representation's mimeType wins over the AdaptationSet's, while contentType is read from
    // the AdaptationSet only. The codec prefixes are consulted only when neither names audio or
    // video.
    const QString mime = inherited({rep, set}, u"mimeType"_s);
    const QString type = set->attr(u"contentType"_s);
    if (mime.startsWith(u"audio"_s) || type == u"audio"_s)
        return true;
    if (mime.startsWith(u"video"_s) || type == u"video"_s)
        return false;
    const QString codecs = inherited({rep, set}, u"codecs"_s);
    return codecs.startsWith(u"mp4a"_s) || codecs.startsWith(u"opus"_s) || codecs.startsWith(u"ac-3"_s) ||
           codecs.startsWith(u"ec-3"_s) || codecs.startsWith(u"flac"_s);
}

// Codecs of text carried in MP4 (ISO/IEC 14496-30 and 14496-12): subtitles
// and captions, never a picture or sound, whatever the mimeType says.
bool isTextCodec(const QString& codecs)
{
    static const QStringList text = {u"stpp"_s, u"wvtt"_s, u"tx3g"_s, u"c608"_s, u"c708"_s, u"evte"_s, u"sbtt"_s, u"stxt"_s};
    // Only the four-letter part of the first codec counts, so "stpp.ttml.im1t,wvtt" is judged as
    // "stpp".
    const QString first = codecs.section(u',', 0, 0).trimmed().section(u'.', 0, 0);
    return text.contains(first);
}

bool isText(const Node* set, const Node* rep)
{
    const QString mime = inherited({rep, set}, u"mimeType"_s);
    const QString type = set->attr(u"contentType"_s);
    return mime.startsWith(u"text"_s) || type == u"text"_s || mime.contains(u"ttml"_s) || mime.contains(u"vtt"_s) ||
           isTextCodec(inherited({rep, set}, u"codecs"_s));
}

bool isMedia(const Node* set, const Node* rep)
{
    const QString mime = inherited({rep, set}, u"mimeType"_s);
    const QString type = set->attr(u"contentType"_s);
    // Anything that is neither text nor image counts as media, including an unknown mimeType such
    // as application/mp4 with a video codec.
    return !(isText(set, rep) || mime.startsWith(u"image"_s) || type == u"image"_s);
}

// Why a text track other than WebVTT stays out of the saved file.
QString unkeptText(const Node* set, const Node* rep)
{
    const QString lang = inherited({rep, set}, u"lang"_s);
    const QString codecs = inherited({rep, set}, u"codecs"_s);
    const QString mime = inherited({rep, set}, u"mimeType"_s);
    const QString what = (lang.isEmpty() ? u"Subtitles"_s : u"Subtitles (%1)"_s.arg(lang)) + u" in "_s;
    if (codecs.startsWith(u"stpp"_s) || mime.contains(u"ttml"_s))
        return what + u"TTML cannot be kept: ffmpeg can neither convert TTML nor put it into MP4 or Matroska."_s;
    return what + (codecs.isEmpty() ? mime : codecs) + u" cannot be kept: only WebVTT subtitles are saved with the video."_s;
}

// WebVTT subtitles, as a text file or in fragmented MP4 ("wvtt"). TTML is
// left out: ffmpeg can neither convert it nor put it into MP4 or Matroska.
bool isSubtitles(const Node* set, const Node* rep)
{
    const QString mime = inherited({rep, set}, u"mimeType"_s);
    const QString codecs = inherited({rep, set}, u"codecs"_s);
    // Both are exact comparisons, so a codecs string such as "wvtt,stpp" does not count.
    return mime == u"text/vtt"_s || codecs == u"wvtt"_s;
}

} // namespace

namespace {

// One Period's representations, each with its segments.
bool readPeriod(const Node* period, const QUrl& mpdBase, const Context& ctx, DashPeriod* out, bool* isProtected,
                QStringList* unkept, QString* error)
{
    const QUrl periodBase = baseOf(mpdBase, period);
    // Players tell representations apart by their place where the id does
    // not (missing, or used again in another adaptation set).
    QHash<QString, int> idUses;
    // Ids are counted across all AdaptationSets of the Period before any ref is chosen, so a
    // repeated id is detected wherever its second use is.
    for (const Node* set : period->all(u"AdaptationSet"_s))
        for (const Node* rep : set->all(u"Representation"_s))
            ++idUses[rep->attr(u"id"_s)];
    const QList<const Node*> sets = period->all(u"AdaptationSet"_s);
    for (qsizetype setIndex = 0; setIndex < sets.size(); ++setIndex) {
        const Node* set = sets.at(setIndex);
        // Protection only sets the flag. The representations are still read.
        if (!set->all(u"ContentProtection"_s).isEmpty())
            *isProtected = true;
        const QUrl setBase = baseOf(periodBase, set);
        const QList<const Node*> reps = set->all(u"Representation"_s);
        for (qsizetype repIndex = 0; repIndex < reps.size(); ++repIndex) {
            const Node* rep = reps.at(repIndex);
            if (!rep->all(u"ContentProtection"_s).isEmpty())
                *isProtected = true;
            const bool subtitles = isSubtitles(set, rep);
            if (!isMedia(set, rep) && !subtitles) {
                // The explanation is recorded once per AdaptationSet, from its first
                // representation, and an identical text is never added twice.
                if (isText(set, rep) && repIndex == 0) {
                    const QString why = unkeptText(set, rep);
                    if (!unkept->contains(why))
                        *unkept << why;
                }
                continue;
            }
            const QString id = rep->attr(u"id"_s);
            // A unique non-empty id is the ref. Otherwise the ref is the 1-based place, so the
            // third Representation of the second set becomes "#2.3".
            const QString ref = !id.isEmpty() && idUses.value(id) == 1
                                    ? id
                                    : u"#%1.%2"_s.arg(setIndex + 1).arg(repIndex + 1);
            const qint64 bandwidth = rep->attr(u"bandwidth"_s).toLongLong();
            const QUrl repBase = baseOf(setBase, rep);
            Track track;
            track.live = ctx.live;
            bool ok = true;
            const QList<const Node*> templates = {rep->first(u"SegmentTemplate"_s), set->first(u"SegmentTemplate"_s),
                                                  period->first(u"SegmentTemplate"_s)};
            // The source of segments is chosen in order: a SegmentTemplate at any level, then a
            // SegmentList, then a file named by a BaseURL.
            if (std::any_of(templates.begin(), templates.end(), [](const Node* n) { return n != nullptr; })) {
                ok = segmentsFromTemplate(templates, id, bandwidth, repBase, ctx, &track, error);
            } else if (const QList<const Node*> lists = {rep->first(u"SegmentList"_s), set->first(u"SegmentList"_s),
                                                         period->first(u"SegmentList"_s)};
                       std::any_of(lists.begin(), lists.end(), [](const Node* n) { return n != nullptr; })) {
                ok = segmentsFromList(lists, repBase, ctx, &track, error);
            } else if (repBase != periodBase || rep->first(u"BaseURL"_s) || set->first(u"BaseURL"_s)) {
                // One file holds the whole representation.
                Segment s;
                // A BaseURL that only the MPD element holds does not count here, since repBase
                // then equals periodBase.
                s.media.url = repBase.toString(QUrl::FullyEncoded);
                s.duration = ctx.periodDuration;
                track.segments << s;
            } else {
                ok = false;
                *error = u"a representation names no segments"_s;
            }
            // The first failing representation ends the Period, and ReadDash discards the partly
            // filled output.
            if (!ok)
                return false;
            const QString codecs = inherited({rep, set}, u"codecs"_s);
            if (subtitles) {
                Rendition r;
                r.url = ref;
                const Node* label = inheritedChild({rep, set}, u"Label"_s);
                // A Label child's text comes first, then the AdaptationSet's label attribute, then
                // the Representation's. The language may come from either level.
                r.name = label ? label->text : set->attr(u"label"_s, rep->attr(u"label"_s));
                r.language = inherited({rep, set}, u"lang"_s);
                r.bandwidth = bandwidth;
                r.codecs = codecs;
                out->subtitles << r;
            } else if (isAudio(set, rep)) {
                Rendition r;
                r.url = ref;
                // Audio takes its name and language from the AdaptationSet only. Without a label,
                // the name is the id, or the ref when there is no id.
                r.name = set->attr(u"label"_s, id.isEmpty() ? ref : id);
                r.language = set->attr(u"lang"_s);
                r.bandwidth = bandwidth;
                r.codecs = codecs;
                out->audio << r;
            } else {
                Variant v;
                v.url = ref;
                v.bandwidth = bandwidth;
                v.width = inherited({rep, set}, u"width"_s).toInt();
                v.height = inherited({rep, set}, u"height"_s).toInt();
                v.codecs = codecs;
                out->variants << v;
            }
            // Every representation kept has a track under its ref, whichever list it joined.
            out->tracks.append({ref, track});
        }
    }
    if (out->variants.isEmpty() && out->audio.isEmpty()) {
        *error = u"the manifest lists no video or audio"_s;
        return false;
    }
    if (out->variants.isEmpty()) {
        // Audio only: each audio representation is a choice of its own.
        for (const Rendition& r : std::as_const(out->audio))
            out->variants << Variant{r.url, r.bandwidth, 0, 0, r.codecs, {}, true, {}};
        // After this step variants is never empty, which the duration fallback in ReadDash relies
        // on.
        out->audio.clear();
    }
    SortBestFirst(out->variants);
    // A stable sort, so audio with equal bandwidth keeps its manifest order.
    std::stable_sort(out->audio.begin(), out->audio.end(),
                     [](const Rendition& a, const Rendition& b) { return a.bandwidth > b.bandwidth; });
    return true;
}

} // namespace

DashManifest ReadDash(const QByteArray& text, const QUrl& base, const QDateTime& now)
{
    DashManifest out;
    // Checks run cheapest first: size, then a text sniff, and only then the full parse.
    if (text.size() > MaxTextBytes) {
        out.error = u"the manifest is larger than %1 MB"_s.arg(MaxTextBytes >> 20);
        return out;
    }
    if (!LooksLikeDash(text)) {
        out.error = u"the answer is not a DASH manifest"_s;
        return out;
    }
    QString error;
    const std::unique_ptr<Node> mpd = parseXml(text, &error);
    if (!mpd) {
        out.error = error;
        return out;
    }
    if (mpd->name != u"MPD"_s) {
        out.error = u"the answer is not a DASH manifest"_s;
        return out;
    }
    Context ctx;
    ctx.now = now;
    ctx.live = mpd->attr(u"type"_s) == u"dynamic"_s;
    // A missing or unparsable availabilityStartTime gives an invalid time. The live segment code
    // refuses that, or lists only one segment per open-ended timeline entry.
    ctx.availabilityStart = QDateTime::fromString(mpd->attr(u"availabilityStartTime"_s), Qt::ISODateWithMs);
    ctx.timeShiftBuffer = isoDuration(mpd->attr(u"timeShiftBufferDepth"_s));
    out.live = ctx.live;
    const double presentation = isoDuration(mpd->attr(u"mediaPresentationDuration"_s));
    out.updateEvery = isoDuration(mpd->attr(u"minimumUpdatePeriod"_s));
    const QList<const Node*> periods = mpd->all(u"Period"_s);
    if (periods.isEmpty()) {
        out.error = u"the manifest has no period"_s;
        return out;
    }
    if (periods.size() > MaxPeriods) {
        out.error = u"the manifest has more than %1 periods"_s.arg(MaxPeriods);
        return out;
    }
    const QUrl mpdBase = baseOf(base, mpd.get());
    // A presentation is its Periods in order (ISO/IEC 23009-1 5.3.2.1): a
    // Period without a start begins where the one before ends, and lasts
    // until the next one's start or the presentation's end.
    int segments = 0;
    for (qsizetype p = 0; p < periods.size(); ++p) {
        const Node* period = periods.at(p);
        const QString start = period->attr(u"start"_s);
        // Relies on Periods being in order, which is checked below after the start is known.
        const double previousEnd = p == 0 ? 0 : out.periods.last().start + out.periods.last().duration;
        ctx.periodStart = !start.isEmpty() ? isoDuration(start) : previousEnd;
        ctx.periodDuration = isoDuration(period->attr(u"duration"_s));
        const QString nextStart = p + 1 < periods.size() ? periods.at(p + 1)->attr(u"start"_s) : QString();
        // A missing duration is derived from the neighbours. With a presentation of PT60S and
        // Periods starting at 0 and 20 with no durations, the first lasts 20 s and the second 60 -
        // 20 = 40 s.
        if (ctx.periodDuration <= 0 && !nextStart.isEmpty())
            ctx.periodDuration = isoDuration(nextStart) - ctx.periodStart;
        if (ctx.periodDuration <= 0 && !ctx.live && p + 1 == periods.size())
            ctx.periodDuration = presentation - ctx.periodStart;
        // A Period placed past the presentation's end has no known length.
        ctx.periodDuration = qMax(0.0, ctx.periodDuration);
        // Equal starts pass this check; only a start earlier than the previous one is refused.
        if (p > 0 && ctx.periodStart < out.periods.last().start) {
            out.error = u"the periods of the manifest are not in order"_s;
            return out;
        }
        DashPeriod dp;
        dp.key = period->attr(u"id"_s);
        // A Period without an id is keyed by its start, so a Period at 20 s gets "@20.000".
        if (dp.key.isEmpty())
            dp.key = u"@%1"_s.arg(ctx.periodStart, 0, 'f', 3);
        dp.start = ctx.periodStart;
        dp.duration = qMax(0.0, ctx.periodDuration);
        if (!readPeriod(period, mpdBase, ctx, &dp, &out.isProtected, &out.unkept, &error)) {
            // With several Periods, the message names the 1-based Period, as in "period 2: …".
            out.error = periods.size() > 1 ? u"period %1: %2"_s.arg(p + 1).arg(error) : error;
            return out;
        }
        if (dp.duration <= 0 && !ctx.live) {
            // Neither the Period nor its neighbours say: its segments do.
            if (const Track* first = dp.TrackOf(dp.variants.first().url))
                dp.duration = first->Duration();
        }
        for (const auto& [ref, track] : std::as_const(dp.tracks))
            segments += int(track.segments.size());
        // The sum runs over all Periods read so far, so the total is capped across the whole
        // manifest.
        if (segments > MaxSegmentsInAll) {
            out.error = u"the manifest lists more than %1 segments in all"_s.arg(MaxSegmentsInAll);
            return out;
        }
        out.periods << dp;
    }
    // What the user chooses from: for a static presentation the longest
    // Period (the programme rather than an advert cut in), for a live one
    // the Period that plays now.
    int main = 0;
    // Static: a Period replaces the choice only when strictly longer, so for durations 30, 600,
    // 600 the choice is Period 1. Live: the last Period whose start has passed wins, measured
    // against availabilityStart.
    for (int p = 1; p < out.periods.size(); ++p) {
        if (ctx.live ? out.periods.at(p).start <= double(ctx.availabilityStart.msecsTo(now)) / 1000.0
                     : out.periods.at(p).duration > out.periods.at(main).duration + 1e-6)
            main = p;
    }
    out.mainPeriod = main;
    const DashPeriod& chosen = out.periods.at(main);
    // The top-level lists are copies of the main Period's, so TrackOf and ChoiceOf on the manifest
    // act on that Period.
    out.variants = chosen.variants;
    out.audio = chosen.audio;
    out.subtitles = chosen.subtitles;
    out.tracks = chosen.tracks;
    out.duration = presentation;
    // Without mediaPresentationDuration, a static manifest lasts from the first Period's start to
    // the last one's end.
    if (out.duration <= 0 && !ctx.live)
        out.duration = out.periods.last().start + out.periods.last().duration - out.periods.first().start;
    return out;
}

} // namespace Playlists
