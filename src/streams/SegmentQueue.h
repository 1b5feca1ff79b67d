#pragma once

#include "Playlists.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <vector>
#include <limits>
#include <optional>

// The bookkeeping of a stream job's segments, with no I/O: the segment
// lists of its tracks (the video, a separate audio, and any further audio
// renditions and subtitle tracks) as they are read
// and, for a live stream, read again; which segments and init sections are
// done; what is still to fetch, in the order it plays; how many are done of
// how many; and the order the files are joined in. StreamJob fetches,
// decrypts and joins around it.
class SegmentQueue
{
public:
    using Ranges = QList<QPair<qint64, qint64>>;
    // Track 0 is the video (or the only track), track 1 the separate audio
    // (absent when there is none), further tracks come from addTrack.
    enum class Type { Video, Audio, Subtitles };

    // One thing to fetch: a segment by its sequence number, or an init section.
    struct Item
    {
        int track = 0;
        qint64 sequence = 0;
        int init = -1;
    };
    struct Track
    {
        bool present = false;
        Type type = Type::Video;
        QString ref;
        Playlists::Track list;
        QHash<qint64, int> bySequence;
        QSet<qint64> done;
        QSet<int> initsDone;
        qint64 firstWanted = std::numeric_limits<qint64>::min(); // live: recorded from here
        qint64 bytes = 0;
        qsizetype handedOver = 0; // segments of list given to a join as it went
        int handedInit = -1;
    };

    // The tracks of the job, with what an earlier run finished.
    void setTracks(const QString& videoRef, const QString& audioRef, const Ranges& doneVideo,
                   const Ranges& doneAudio);
    // Another audio rendition or a subtitle track; its index is returned.
    int addTrack(Type type, const QString& ref);
    int trackCount() const { return int(m_tracks.size()); }
    // A track given up (subtitles that cannot be fetched): nothing more of
    // it is planned, and it counts no more.
    void dropTrack(int t);
    const Track& track(int t) const { return m_tracks.at(size_t(t)); }
    bool present(int t) const { return track(t).present; }

    // Takes a list of track t as read. The first read takes it whole, and a
    // live list is recorded from its last segment on; a later read adds the
    // segments that are new. A segment whose file changed between reads, or
    // a list past the bound, is refused with the reason.
    bool takeList(int t, const Playlists::Track& list, bool first, QString* error);
    // Whether the video track's list grows still.
    bool isLive() const { return track(0).list.live; }

    // The name of an item's file in the work folder ("v12", "ainit0", "t2-12").
    static QString NameOf(const Item& item);
    // The segment an item stands for, or none for an init section.
    const Playlists::Segment* segmentOf(const Item& item) const;
    // What is fetched for the item.
    Resource resourceOf(const Item& item) const;
    // "audio segment 2 (http://...)", for the user.
    QString describe(const Item& item) const;

    // Forgets what was done (another version of the stream).
    void forgetDone();
    // What a work folder holds is done: sizeOf gives the size of a file of
    // that name, or nothing when there is none.
    template <typename SizeOf>
    void takeDoneFiles(SizeOf sizeOf);

    // Plans every item still missing and not planned or running (busy, by
    // name): init sections first, then the segments of both tracks in the
    // order they play.
    void queueMissing(const QSet<QString>& busy);
    bool hasNext() const { return !m_queue.isEmpty(); }
    Item takeNext() { return m_queue.takeFirst(); }
    // An item tried again goes first.
    void putFirst(const Item& item) { m_queue.prepend(item); }
    void clearQueue() { m_queue.clear(); }
    QSet<QString> plannedNames() const;

    void markDone(const Item& item, qint64 bytes);
    int segmentsDone() const;
    int segmentsTotal() const;
    qint64 bytes() const;
    // The first wanted segment that is not done, if any.
    std::optional<qint64> firstMissing() const;
    // The files of track t in the order they are joined: each done segment,
    // preceded by its init section where that changes; of one DASH Period
    // only, where period is not -1.
    QStringList joinOrder(int t, int period = -1) const;
    Ranges doneRanges(int t) const { return ToRanges(track(t).done); }
    // The files of track t that can go to a join running while the segments
    // come: those after the ones already handed over, in play order, up to
    // the first that is not done. Each is handed over once.
    QStringList takeReady(int t);
    // What names this version of the stream: the tracks' segment paths.
    QByteArray signature() const;

    // Ranges of numbers from a set, and back (a saved job list keeps ranges).
    static Ranges ToRanges(const QSet<qint64>& numbers);
    static QSet<qint64> FromRanges(const Ranges& ranges);

private:
    std::vector<Track> m_tracks{2};
    QList<Item> m_queue;
};

template <typename SizeOf>
void SegmentQueue::takeDoneFiles(SizeOf sizeOf)
{
    for (int t = 0; t < trackCount(); ++t) {
        Track& tr = m_tracks[size_t(t)];
        QSet<qint64> done;
        for (const Playlists::Segment& s : std::as_const(tr.list.segments)) {
            if (const std::optional<qint64> size = sizeOf(NameOf({t, s.sequence, -1}))) {
                done.insert(s.sequence);
                tr.bytes += *size;
            }
        }
        tr.done = done;
        for (int k = 0; k < tr.list.inits.size(); ++k) {
            if (sizeOf(NameOf({t, 0, k})))
                tr.initsDone.insert(k);
        }
    }
}
