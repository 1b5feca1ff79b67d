/*
 * Keeps a stream job's segment bookkeeping with no I/O. setTracks and addTrack lay out the tracks.
 * takeList merges each read of a track's list into its stored list, indexed by sequence number.
 * takeDoneFiles and markDone record finished segments and init sections. queueMissing turns what
 * is neither done nor busy into a queue ordered by play time, and joinOrder and takeReady turn
 * done items into work-folder file names. Each track's firstWanted bounds what is fetched, counted
 * and joined, so for a live stream anything older than the first read is ignored throughout.
 */
#include "SegmentQueue.h"

#include <QCryptographicHash>
#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString pathOf(const QString& url)
{
    // Only the path is compared and hashed, so a change to the host or query string between reads
    // does not count as a different file.
    return QUrl(url).path();
}

} // namespace

void SegmentQueue::setTracks(const QString& videoRef, const QString& audioRef, const Ranges& doneVideo,
                             const Ranges& doneAudio)
{
    // Resets to exactly two tracks, dropping any that addTrack made. Video is always present;
    // audio is present only when it has a ref.
    m_tracks.assign(2, Track{});
    m_queue.clear();
    m_tracks[1].type = Type::Audio;
    m_tracks[0].present = true;
    m_tracks[0].ref = videoRef;
    m_tracks[1].present = !audioRef.isEmpty();
    m_tracks[1].ref = audioRef;
    m_tracks[0].done = FromRanges(doneVideo);
    m_tracks[1].done = FromRanges(doneAudio);
}

int SegmentQueue::addTrack(Type type, const QString& ref)
{
    Track track;
    track.present = true;
    track.type = type;
    track.ref = ref;
    m_tracks.push_back(track);
    // After setTracks the first added track gets index 2.
    return trackCount() - 1;
}

void SegmentQueue::dropTrack(int t)
{
    m_tracks[size_t(t)].present = false;
    // Planned items of the track are removed. Its done set and bytes stay, but every count and
    // plan skips tracks that are not present.
    m_queue.removeIf([t](const Item& item) { return item.track == t; });
}

qint64 SegmentQueue::bytes() const
{
    qint64 sum = 0;
    for (const Track& t : m_tracks)
        sum += t.bytes;
    return sum;
}

SegmentQueue::Ranges SegmentQueue::ToRanges(const QSet<qint64>& numbers)
{
    // Ranges are half-open. For example, {5, 3, 4, 9} sorts to 3, 4, 5, 9 and gives [3, 6) and [9,
    // 10).
    QList<qint64> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    Ranges out;
    for (qint64 n : std::as_const(sorted)) {
        if (!out.isEmpty() && out.last().second == n)
            out.last().second = n + 1;
        else
            out.append({n, n + 1});
    }
    return out;
}

QSet<qint64> SegmentQueue::FromRanges(const Ranges& ranges)
{
    QSet<qint64> out;
    for (const auto& [from, to] : ranges) {
        // A saved list is outside input: a huge range is not expanded.
        if (to - from > Playlists::MaxSegments)
            continue;
        for (qint64 n = from; n < to; ++n)
            out.insert(n);
    }
    return out;
}

bool SegmentQueue::takeList(int t, const Playlists::Track& list, bool first, QString* error)
{
    Track& tr = m_tracks[size_t(t)];
    if (first) {
        // The first read replaces the stored list and rebuilds the index. For a live list showing
        // 100 to 105, firstWanted becomes 105, so recording starts with the newest segment.
        tr.list = list;
        tr.bySequence.clear();
        for (int i = 0; i < list.segments.size(); ++i)
            tr.bySequence.insert(list.segments.at(i).sequence, i);
        if (list.live && !list.segments.isEmpty())
            tr.firstWanted = list.segments.last().sequence; // recorded from now on
        return true;
    }
    // With an empty stored list, last is the lowest qint64, so every new segment passes the age
    // test.
    const qint64 last = tr.list.segments.isEmpty() ? std::numeric_limits<qint64>::min()
                                                   : tr.list.segments.last().sequence;
    for (const Playlists::Segment& s : list.segments) {
        // A sequence already held must still name the same path; otherwise the whole read is
        // refused.
        if (const int known = tr.bySequence.value(s.sequence, -1); known >= 0) {
            if (pathOf(tr.list.segments.at(known).media.url) != pathOf(s.media.url)) {
                *error = u"the stream's segment list changed between fetches (segment %1)"_s.arg(s.sequence);
                return false;
            }
            continue;
        }
        // An unknown sequence below the stored last one fell out of the window before it was seen,
        // and it is not added.
        if (s.sequence <= last)
            continue; // older than what was recorded: gone from the window already
        if (tr.list.segments.size() >= Playlists::MaxSegments) {
            *error = u"the stream has more than %1 segments"_s.arg(Playlists::MaxSegments);
            return false;
        }
        Playlists::Segment added = s;
        // The key and init indexes of a new segment point into the new list's tables. They are
        // remapped into the stored tables, and an equal entry is reused. For example, if new key 0
        // equals stored key 2, the added segment gets key 2.
        if (s.key >= 0) {
            const Playlists::Key& key = list.keys.at(s.key);
            added.key = int(tr.list.keys.indexOf(key));
            if (added.key < 0) {
                tr.list.keys << key;
                added.key = int(tr.list.keys.size()) - 1;
            }
        }
        if (s.init >= 0) {
            const Resource& init = list.inits.at(s.init);
            added.init = int(tr.list.inits.indexOf(init));
            if (added.init < 0) {
                tr.list.inits << init;
                added.init = int(tr.list.inits.size()) - 1;
            }
        }
        // While no start is set, the first segment added by a later read becomes the start.
        if (tr.firstWanted == std::numeric_limits<qint64>::min())
            tr.firstWanted = added.sequence;
        tr.bySequence.insert(added.sequence, int(tr.list.segments.size()));
        tr.list.segments << added;
    }
    tr.list.live = list.live;
    return true;
}

QString SegmentQueue::NameOf(const Item& item)
{
    const QString prefix = item.track == 0   ? u"v"_s
                           : item.track == 1 ? u"a"_s
                                             : u"t%1-"_s.arg(item.track);
    return prefix + (item.init >= 0 ? u"init"_s + QString::number(item.init) : QString::number(item.sequence));
}

const Playlists::Segment* SegmentQueue::segmentOf(const Item& item) const
{
    if (item.init >= 0)
        return nullptr;
    const Track& tr = track(item.track);
    // A sequence the index does not know gives no segment, and callers then use an empty Resource
    // or URL.
    const int index = tr.bySequence.value(item.sequence, -1);
    return index >= 0 ? &tr.list.segments.at(index) : nullptr;
}

Resource SegmentQueue::resourceOf(const Item& item) const
{
    // An init index out of range gives a default Resource through value().
    if (item.init >= 0)
        return track(item.track).list.inits.value(item.init);
    const Playlists::Segment* s = segmentOf(item);
    return s ? s->media : Resource{};
}

QString SegmentQueue::describe(const Item& item) const
{
    const Track& t = track(item.track);
    const QString what = t.type == Type::Video   ? u"segment"_s
                         : t.type == Type::Audio ? u"audio segment"_s
                                                 : u"subtitle segment"_s;
    if (item.init >= 0)
        return u"the init section of the %1 (%2)"_s.arg(t.type == Type::Video   ? u"video"_s
                                                        : t.type == Type::Audio ? u"audio"_s
                                                                                : u"subtitles"_s,
                                                        t.list.inits.value(item.init).url);
    const Playlists::Segment* s = segmentOf(item);
    return u"%1 %2 (%3)"_s.arg(what).arg(item.sequence).arg(s ? s->media.url : QString());
}

void SegmentQueue::forgetDone()
{
    for (Track& t : m_tracks) {
        t.done.clear();
        t.initsDone.clear();
        t.bytes = 0;
        t.handedOver = 0;
        // Resetting handedOver and handedInit makes the next takeReady start again from the first
        // segment and hand over its init section again.
        t.handedInit = -1;
    }
}

QSet<QString> SegmentQueue::plannedNames() const
{
    QSet<QString> names;
    for (const Item& item : m_queue)
        names.insert(NameOf(item));
    return names;
}

void SegmentQueue::queueMissing(const QSet<QString>& busy)
{
    // Running items are merged in by name, so nothing in flight is planned twice.
    QSet<QString> planned = plannedNames() + busy;
    // Inits first, then the segments of both tracks in the order they play.
    struct Timed
    {
        double at;
        Item item;
    };
    QList<Timed> timed;
    for (int t = 0; t < trackCount(); ++t) {
        const Track& tr = m_tracks[size_t(t)];
        if (!tr.present)
            continue;
        // Each track's clock starts at 0. Start times are therefore comparable across tracks,
        // which lets video and audio interleave by play time once sorted.
        double at = 0;
        QSet<int> initsNeeded;
        for (const Playlists::Segment& s : tr.list.segments) {
            const double start = at;
            at += s.duration;
            // Skipped segments still advance at, so the start of the later ones stays their real
            // play time.
            if (s.sequence < tr.firstWanted || tr.done.contains(s.sequence))
                continue;
            if (s.init >= 0)
                initsNeeded.insert(s.init);
            const Item item{t, s.sequence, -1};
            if (!planned.contains(NameOf(item)))
                timed.append({start, item});
        }
        QList<int> inits(initsNeeded.begin(), initsNeeded.end());
        std::sort(inits.begin(), inits.end());
        for (int k : std::as_const(inits)) {
            // Inits are timed at -1 so they sort ahead of every segment that starts at 0 or later.
            // Their sequence field is unused.
            const Item item{t, 0, k};
            if (!tr.initsDone.contains(k) && !planned.contains(NameOf(item)))
                timed.append({-1, item});
        }
    }
    // The stable sort keeps track order for equal start times, so at a shared start the
    // lower-numbered track's segment comes first.
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (const Timed& t : std::as_const(timed))
        m_queue.append(t.item);
}

void SegmentQueue::markDone(const Item& item, qint64 bytes)
{
    Track& tr = m_tracks[size_t(item.track)];
    tr.bytes += bytes;
    if (item.init >= 0)
        tr.initsDone.insert(item.init);
    else
        tr.done.insert(item.sequence);
}

int SegmentQueue::segmentsDone() const
{
    int n = 0;
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        for (qint64 s : t.done)
            n += s >= t.firstWanted ? 1 : 0;
    }
    return n;
}

int SegmentQueue::segmentsTotal() const
{
    int n = 0;
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        for (const Playlists::Segment& s : t.list.segments)
            n += s.sequence >= t.firstWanted ? 1 : 0;
    }
    return n;
}

std::optional<qint64> SegmentQueue::firstMissing() const
{
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        for (const Playlists::Segment& s : t.list.segments) {
            // Tracks are checked in index order, so a missing video segment is reported before any
            // audio one. Only the sequence number comes back, not the track.
            if (s.sequence >= t.firstWanted && !t.done.contains(s.sequence))
                return s.sequence;
        }
    }
    return std::nullopt;
}

QStringList SegmentQueue::joinOrder(int t, int period) const
{
    const Track& tr = track(t);
    QList<const Playlists::Segment*> segments;
    for (const Playlists::Segment& s : tr.list.segments) {
        // Only done segments from firstWanted on are included; a period of -1 takes every Period.
        if (s.sequence >= tr.firstWanted && tr.done.contains(s.sequence) && (period < 0 || s.period == period))
            segments << &s;
    }
    std::sort(segments.begin(), segments.end(),
              [](const Playlists::Segment* a, const Playlists::Segment* b) { return a->sequence < b->sequence; });
    QStringList files;
    int init = -1;
    for (const Playlists::Segment* s : std::as_const(segments)) {
        // An init is listed only where it changes. For example, segments 10 and 11 with init 0 and
        // 12 with init 1 give vinit0, v10, v11, vinit1, v12.
        if (s->init >= 0 && s->init != init) {
            init = s->init;
            files << NameOf({t, 0, init});
        }
        files << NameOf({t, s->sequence, -1});
    }
    return files;
}

QStringList SegmentQueue::takeReady(int t)
{
    Track& tr = m_tracks[size_t(t)];
    QStringList files;
    // The walk resumes at handedOver and stops at the first segment not yet done. For example,
    // with 5, 6 and 8 done it hands over 5 and 6, and the next call starts again at 7.
    while (tr.handedOver < tr.list.segments.size()) {
        const Playlists::Segment& s = tr.list.segments.at(tr.handedOver);
        if (s.sequence < tr.firstWanted) {
            ++tr.handedOver;
            continue;
        }
        if (!tr.done.contains(s.sequence))
            break;
        if (s.init >= 0 && s.init != tr.handedInit) {
            // Stopping before the segment leaves handedOver unchanged, so a later call retries
            // once the init section is done.
            if (!tr.initsDone.contains(s.init))
                break;
            files << NameOf({t, 0, s.init});
            tr.handedInit = s.init;
        }
        files << NameOf({t, s.sequence, -1});
        ++tr.handedOver;
    }
    return files;
}

QByteArray SegmentQueue::signature() const
{
    // SHA-1 over each present track's ref and its segments' paths and sequence numbers. The 20 hex
    // characters kept are the digest's first 10 bytes.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        hash.addData(t.ref.toUtf8());
        for (const Playlists::Segment& s : t.list.segments) {
            hash.addData(pathOf(s.media.url).toUtf8());
            hash.addData(QByteArray::number(s.sequence));
        }
    }
    return "stream:" + hash.result().toHex().left(20);
}
