#pragma once

#include "ConvertingJob.h"
#include "streams/LivePeriods.h"
#include "streams/Playlists.h"
#include "streams/SegmentQueue.h"
#include "streams/StreamAssembler.h"
#include "streams/StreamChoice.h"
#include "transfer/Network.h"
#include "transfer/Retrier.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <functional>
#include <optional>
#include <vector>

class ConversionStep;
class DownloaderIII;
class PeriodJoiner;
class QNetworkAccessManager;
class StreamFetch;

// A stream job: saves an HLS or DASH stream as one file.
//
// It reads the chosen variant's segment list (and those of its separate
// audio, further audio renditions and subtitle tracks),
// fetches the segments over several connections at once into a work folder
// beside the target ("<target>.parts/"), one file per segment, decrypting
// AES-128 segments as they arrive (SegmentCrypto). Each segment file takes
// its name only when complete, so a Stop, a restart or a kill fetches only
// what is missing; which segments are done and which come next is
// SegmentQueue's bookkeeping. When all are there, the StreamAssembler makes
// one file of them (MP4, or Matroska when the codecs do not fit MP4); the
// join runs while the segments come where it can (a finished stream without
// subtitle tracks), and a DASH presentation of several Periods is made one
// Period at a time, then joined (PeriodJoiner); a
// subtitle track that cannot be fetched is given up, said on the row, and
// the rest is saved. A chosen format other than the file's own is converted
// as for any download.
//
// A live stream (no end of list, or a dynamic manifest) is recorded from
// the start of the job: its list is fetched again as it grows (a DASH
// manifest's new Periods followed, LivePeriods), and Stop ends the
// recording in a playable file.
class StreamJob : public ConvertingJob
{
    Q_OBJECT
public:
    using Ranges = QList<QPair<qint64, qint64>>;
    struct Spec
    {
        QString key;
        QString url;      // the playlist or manifest captured
        StreamChoice stream; // the variant, its audio and further tracks
        QString folder;   // ends with "/"
        QString name;     // file name with extension
        QString format;
        QString outputFile;
        QString appFolder;
        JobSettings settings;
        Ranges doneVideo; // sequence numbers done in an earlier run
        Ranges doneAudio;
        QByteArray signature; // of the segment list an earlier run fetched
        bool isResume = false;
        std::function<bool()> deleteOriginal;
        Network* network = nullptr; // the program's; null: one of the job's own
        QString ffmpeg; // empty: found on PATH
    };
    static constexpr qint64 MaxSegmentBytes = 512LL * 1024 * 1024;

    explicit StreamJob(const Spec& spec, QObject* parent = nullptr);
    ~StreamJob() override;

    void start() override;
    void stop() override;
    bool finishesOnStop() const override { return m_live && !m_finishing; }
    void finish() override;

    static QString WorkFolderOf(const QString& target) { return target + QStringLiteral(".parts"); }
    // Whether a track of the stream was live when last read.
    bool isLive() const { return m_live; }
    int segmentsDone() const { return m_segments.segmentsDone(); }
    int segmentsTotal() const { return m_segments.segmentsTotal(); }

protected:
    QString originalFile() const override { return target(); }
    QString originalName() const override { return m_spec.name; }

private:
    using Item = SegmentQueue::Item;
    // One connection: a DownloaderIII for whole segments, a StreamFetch for byte ranges.
    struct Engine
    {
        DownloaderIII* downloader = nullptr;
        StreamFetch* fetch = nullptr;
        QNetworkAccessManager* network = nullptr; // a connection of its own
        std::optional<Item> item;
        bool counted = false; // its fetch holds a connection of the budget
    };

    QString target() const { return m_spec.folder + m_spec.name; }
    QString work() const { return WorkFolderOf(target()); }
    QString fileOf(const Item& item) const { return work() + u'/' + SegmentQueue::NameOf(item); }
    void loadLists();
    // A playlist's text; a failure that retries cannot mend fails the job,
    // or goes to failed when given.
    void fetchText(const QString& url, std::function<void(const QByteArray&, const QUrl&)> then,
                   std::function<void(const JobError&)> failed = {});
    // Whether track t is subtitles, which the job may do without.
    bool isSubtitles(int t) const;
    // Gives up a subtitle track: the video is saved without it, and the row says so.
    void dropSubtitles(int t, const QString& why);
    using Lists = std::vector<Playlists::Track>; // by track index
    void fetchLists(std::shared_ptr<Lists> lists, int from, bool first);
    void onLists(const Lists& lists, bool first);
    void ensureKeys(std::function<void()> then);
    void queueMissing();
    void pump();
    void startItem(Engine& engine, const Item& item);
    void itemDone(Engine& engine, const QString& file);
    void itemFailed(Engine& engine, const JobError& error);
    void reportProgress(bool force);
    void withDone(Progress& p) const;
    void scheduleRefresh();
    // The tracks to join, in the assembler's order (the video first); the
    // track of each is kept in m_joinTracks.
    QList<StreamAssembler::Input> joinInputs();
    // The same with the files done of each, in join order; of one DASH
    // Period only, where period is not -1.
    QList<StreamAssembler::Input> joinFiles(int period);
    // Starts the join while the segments come, where it can.
    void beginJoin();
    // Hands the join the files done in play order since the last call.
    void handOver();
    void allFetched();
    void onAssembled(const QString& file, bool matroska);
    void finished();
    void abandon(Progress& last) override;
    void abortEngines();

    Spec m_spec;
    SegmentQueue m_segments;
    std::vector<Engine> m_engines;
    QHash<QString, QByteArray> m_keys;
    QSet<qint64> m_retriedVideo; // video segments that failed once at least, in this run
    int m_retried = 0;           // segments tried again in this run
    QString m_retryReason;       // why the last one was
    StreamFetch* m_listFetch = nullptr;
    Network* m_net = nullptr;
    StreamAssembler* m_assembler;
    PeriodJoiner* m_periodJoiner; // for a DASH presentation of several Periods
    int m_periods = 1;
    bool m_joinedByPeriods = false;
    LivePeriods m_livePeriods; // a recording's Periods, as they come
    // Playlists and keys count their failures together; each segment its own.
    static inline const QString ListsName = QStringLiteral("lists");
    Retrier m_listRetries;
    Retrier m_segmentRetries;
    static QString segmentName(const SegmentQueue::Item& item);
    // The engine's fetch let its connection go.
    void release(Engine& engine);
    bool m_live = false;
    bool m_finishing = false;
    bool m_merging = false;
    double m_updateEvery = 0;
    QTimer m_refresh;
    QElapsedTimer m_lastReport;
    QElapsedTimer m_clock;
    qint64 m_bytesThisRun = 0;
    QString m_note;
    QStringList m_dropped; // subtitle tracks given up, and why
    QList<int> m_joinTracks; // by join input: its track
};
