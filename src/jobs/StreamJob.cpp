/*
 * Saves an HLS or DASH stream segment by segment into a work folder, then joins its tracks into
 * one file. start makes one engine per connection, each with its own network lane. loadLists reads
 * the manifest or the media playlists through the shared list fetcher and passes them to onLists.
 * onLists hands them to the SegmentQueue, ensureKeys loads any AES keys, and pump gives queued
 * segments to free engines. itemDone or itemFailed records each result and pumps again. Once
 * nothing is left, allFetched joins the files through the StreamAssembler or the PeriodJoiner, and
 * onAssembled and finished pass the file on to the conversion step. A live recording reloads its
 * lists on a timer until finish ends it. Two retry counters, one for lists and keys and one for
 * segments, decide when to try again.
 */
#include "StreamJob.h"

#include "ConversionStep.h"
#include "streams/Dash.h"
#include "streams/Hls.h"
#include "streams/PeriodJoiner.h"
#include "streams/SegmentCrypto.h"
#include "streams/StreamAssembler.h"
#include "transfer/ConnectionBudget.h"
#include "transfer/DownloaderIII.h"
#include "transfer/StreamFetch.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The least time between two progress reports that are not forced; see reportProgress.
constexpr int kReportIntervalMs = 250;

} // namespace

// Lists and segments retry under the same policy from the settings. The assembler and the period
// joiner both report Done to onAssembled and Failed to failWith. Their Stopped signal becomes
// Released, which is how stop waits for a running tool to finish.
StreamJob::StreamJob(const Spec& spec, QObject* parent)
    : ConvertingJob(spec.appFolder, spec.deleteOriginal, parent), m_spec(spec), m_assembler(new StreamAssembler(this)),
      m_periodJoiner(new PeriodJoiner(this))
{
    const RetryPolicy policy(spec.settings.retries, spec.settings.retryBaseMs);
    m_listRetries.setPolicy(policy);
    m_segmentRetries.setPolicy(policy);
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &StreamJob::loadLists);
    setConversionDelay(spec.settings.conversionDelayMs, 600);
    m_assembler->setFfmpeg(spec.ffmpeg);
    connect(m_assembler, &StreamAssembler::Done, this, &StreamJob::onAssembled);
    connect(m_assembler, &StreamAssembler::Failed, this, &StreamJob::failWith);
    connect(m_assembler, &StreamAssembler::Stopped, this, &Job::Released);
    m_periodJoiner->setFfmpeg(spec.ffmpeg);
    connect(m_periodJoiner, &PeriodJoiner::Done, this, &StreamJob::onAssembled);
    connect(m_periodJoiner, &PeriodJoiner::Failed, this, &StreamJob::failWith);
    connect(m_periodJoiner, &PeriodJoiner::Stopped, this, &Job::Released);
}

// Each engine returns any budget place it still counts, its downloader and fetcher are deleted,
// and then its lane goes back to the network.
StreamJob::~StreamJob()
{
    // The engines give their connections back while the network is there.
    for (Engine& e : m_engines) {
        release(e);
        delete e.downloader;
        delete e.fetch;
        m_net->giveBack(e.network);
    }
}

void StreamJob::start()
{
    m_clock.start();
    m_segments.setTracks(m_spec.stream.videoRef, m_spec.stream.audioRef, m_spec.doneVideo, m_spec.doneAudio);
    for (const StreamTrack& t : std::as_const(m_spec.stream.tracks))
        m_segments.addTrack(t.type == StreamTrack::Type::Audio ? SegmentQueue::Type::Audio : SegmentQueue::Type::Subtitles,
                            t.ref);
    // Uses the program's shared Network when the spec has one; otherwise a Network of its own,
    // owned by this job.
    m_net = m_spec.network ? m_spec.network : new Network(this);
    // Each engine has a connection of its own, a lane of the network's; the
    // playlists share the program's manager.
    m_listFetch = new StreamFetch(m_net->manager(), m_spec.settings.requestHeaders, this);
    if (m_spec.settings.inactivityMs > 0)
        m_listFetch->setInactivityTimeout(m_spec.settings.inactivityMs);
    // The number of engines is kept between 1 and PartPlan::MostConnections, so a setting of 0
    // still gives one engine.
    const int connections = qBound(1, m_spec.settings.connections, PartPlan::MostConnections);
    m_engines.resize(size_t(connections));
    for (int i = 0; i < connections; ++i) {
        Engine& e = m_engines[size_t(i)];
        e.network = m_net->takeLane();
        e.downloader = new DownloaderIII(this, m_net);
        e.downloader->setNetworkAccessManager(e.network);
        e.downloader->setConnections(1);
        e.downloader->setSpeedLimit(speedLimit());
        e.downloader->setRequestHeaders(m_spec.settings.requestHeaders);
        if (m_spec.settings.inactivityMs > 0)
            e.downloader->setInactivityTimeout(m_spec.settings.inactivityMs);
        e.fetch = new StreamFetch(e.network, m_spec.settings.requestHeaders, this);
        e.fetch->setSpeedLimit(speedLimit());
        if (m_spec.settings.inactivityMs > 0)
            e.fetch->setInactivityTimeout(m_spec.settings.inactivityMs);
        // The handlers look the engine up by its index. The item check drops a completion or error
        // that arrives after abortEngines or finish has already cleared the engine's item.
        connect(e.downloader, &DownloaderIII::DownloadComplete, this, [this, i] {
            Engine& engine = m_engines[size_t(i)];
            if (engine.item)
                itemDone(engine, engine.downloader->Filename());
        });
        connect(e.downloader, &DownloaderIII::DownloadError, this, [this, i] {
            Engine& engine = m_engines[size_t(i)];
            if (engine.item)
                itemFailed(engine, engine.downloader->LastError());
        });
    }
    // The first report carries the done ranges and signature from the previous run, so the row
    // shows what is already saved before any list arrives.
    Progress p;
    p.state = JobState::Connecting;
    p.doneRanges = m_spec.doneVideo;
    p.doneAudio = m_spec.doneAudio;
    p.validator = m_spec.signature;
    report(p);
    // A failure to make the work folder is reported from the event loop, after start has returned.
    if (!QDir().mkpath(work())) {
        QTimer::singleShot(0, this, [this] {
            failWith(JobError::make(ErrorKind::WriteFailed, u"cannot make the folder %1"_s.arg(work())));
        });
        return;
    }
    loadLists();
}

// Each playlist, manifest or retry goes through this one path. A success resets the list retry
// counter. A failure that the policy allows again shows the error as a note and refetches later,
// unless the job has stopped or failed in the meantime. A final failure goes to the caller's
// failed handler when one is given, otherwise to failWith.
void StreamJob::fetchText(const QString& url, std::function<void(const QByteArray&, const QUrl&)> then,
                          std::function<void(const JobError&)> failed)
{
    m_listFetch->get({url, 0, -1}, Playlists::MaxTextBytes,
                     [this, url, then, failed](const QByteArray& body, const QUrl& at, const JobError& error) {
                         if (!error.isError()) {
                             m_listRetries.Succeeded(ListsName);
                             then(body, at);
                             return;
                         }
                         const RetryPolicy::Verdict verdict =
                             m_listRetries.Failed(ListsName, {error}, [this, url, then, failed] {
                                 if (!stopped() && !this->failed())
                                     fetchText(url, then, failed);
                             });
                         if (verdict.action == RetryPolicy::Verdict::Action::Retry) {
                             m_note = u"The playlist: %1"_s.arg(error.describe());
                             reportProgress(true);
                             return;
                         }
                         if (failed)
                             return failed(error);
                         failWith(JobError::make(error.kind, u"the playlist %1: %2"_s.arg(url, error.describe()),
                                                 error.httpStatus));
                     });
}

void StreamJob::loadLists()
{
    // Does nothing while merging, so a refresh timer that fires late cannot change the lists of a
    // job that is already being joined.
    if (stopped() || failed() || m_merging)
        return;
    // The first load is recognised by track 0 having no segments and no recording having begun.
    // Only the first load compares signatures and reads the done files.
    const bool first = m_segments.track(0).list.segments.isEmpty() && !m_live;
    // A video reference that is an http(s) address is an HLS media playlist. Anything else names a
    // track inside the DASH manifest at the spec's URL.
    const bool hls = m_spec.stream.videoRef.startsWith(u"http://"_s) || m_spec.stream.videoRef.startsWith(u"https://"_s);
    if (!hls) {
        fetchText(m_spec.url, [this, first](const QByteArray& body, const QUrl& at) {
            const Playlists::DashManifest mpd = Playlists::ReadDash(body, at, QDateTime::currentDateTimeUtc());
            if (mpd.isProtected)
                return failWith(JobError::make(ErrorKind::Protected, {}));
            if (!mpd.error.isEmpty())
                return failWith(JobError::make(ErrorKind::BadStream, u"the manifest cannot be read: %1"_s.arg(mpd.error)));
            Lists lists(size_t(m_segments.trackCount()));
            // A static presentation is saved through all of its Periods; a
            // recording follows the Periods as they come.
            m_periods = mpd.live ? 1 : int(mpd.periods.size());
            using Role = Playlists::DashManifest::Role;
            for (int t = 0; t < m_segments.trackCount(); ++t) {
                if (!m_segments.present(t))
                    continue;
                const QString& ref = m_segments.track(t).ref;
                // Track 0 is always the video and track 1 the chosen audio. Later tracks are audio
                // or subtitles by their type.
                const Role role = t == 0 ? Role::Video
                                  : t == 1 || m_segments.track(t).type == SegmentQueue::Type::Audio ? Role::Audio
                                                                                                   : Role::Subtitles;
                QString error;
                std::optional<Playlists::Track> track;
                // A recording follows its track from Period to Period. A static multi-Period
                // stream joins the track across all Periods into one presentation. A single Period
                // only looks up the track by its reference.
                if (mpd.live)
                    track = m_livePeriods.Follow(mpd, t, ref, role);
                else if (m_periods > 1)
                    track = mpd.Presentation(ref, role, &error);
                else if (const Playlists::Track* only = mpd.TrackOf(ref))
                    track = *only;
                if (!error.isEmpty())
                    return failWith(JobError::make(ErrorKind::BadStream, error));
                if (track && isSubtitles(t) && m_periods > 1) {
                    // Subtitles that stop at an advert would fall out of step.
                    const auto choice = mpd.ChoiceOf(ref, role);
                    bool everywhere = true;
                    for (int p = 0; p < m_periods; ++p)
                        everywhere = everywhere && !mpd.MatchIn(p, choice).isEmpty();
                    if (!everywhere) {
                        dropSubtitles(t, u"not every part (Period) of the stream has them"_s);
                        continue;
                    }
                }
                // A missing subtitle track is dropped with a note. A missing video or audio track
                // ends the job.
                if (!track && isSubtitles(t)) {
                    dropSubtitles(t, u"the manifest no longer has them"_s);
                    continue;
                }
                if (!track)
                    return failWith(JobError::make(ErrorKind::BadStream,
                                                   u"the manifest no longer has the stream \"%1\""_s.arg(ref)));
                lists[size_t(t)] = *track;
            }
            if (mpd.live)
                m_periods = m_livePeriods.periodsSeen();
            m_updateEvery = mpd.updateEvery;
            onLists(lists, first);
        });
        return;
    }
    // HLS: the media playlists are fetched one after another into a shared list. It must outlive
    // each asynchronous fetch until onLists reads it.
    fetchLists(std::make_shared<Lists>(size_t(m_segments.trackCount())), 0, first);
}

void StreamJob::fetchLists(std::shared_ptr<Lists> lists, int from, bool first)
{
    // The media playlists of the tracks, one after another.
    int t = from;
    // Skips tracks that were never chosen or were dropped. Once past the last track, the collected
    // lists go to onLists.
    while (t < m_segments.trackCount() && !m_segments.present(t))
        ++t;
    if (t >= m_segments.trackCount())
        return onLists(*lists, first);
    // Subtitles that cannot be had are given up; the video goes on.
    const auto failed = [this, lists, t, first](const JobError& error) {
        if (!isSubtitles(t))
            return failWith(error);
        dropSubtitles(t, error.describe());
        fetchLists(lists, t + 1, first);
    };
    fetchText(
        m_segments.track(t).ref,
        [this, lists, t, first, failed](const QByteArray& body, const QUrl& at) {
            const Playlists::HlsPlaylist list = Playlists::ReadHls(body, at, m_spec.stream.variables);
            if (list.isProtected || list.track.isProtected)
                return failed(JobError::make(ErrorKind::Protected, {}));
            // A master playlist lists variants rather than segments, so it cannot be saved segment
            // by segment.
            if (!list.error.isEmpty() || list.isMaster)
                return failed(JobError::make(ErrorKind::BadStream,
                                             u"the playlist %1 cannot be read: %2"_s.arg(
                                                 at.toString(), list.isMaster ? u"it lists streams, not segments"_s : list.error)));
            (*lists)[size_t(t)] = list.track;
            fetchLists(lists, t + 1, first);
        },
        [this, t, failed](const JobError& error) {
            failed(JobError::make(error.kind, u"the playlist %1: %2"_s.arg(m_segments.track(t).ref, error.describe()),
                                  error.httpStatus));
        });
}

bool StreamJob::isSubtitles(int t) const
{
    return m_segments.track(t).type == SegmentQueue::Type::Subtitles;
}

void StreamJob::dropSubtitles(int t, const QString& why)
{
    // A track that is already dropped returns at once, so a second failure adds no second note.
    if (!m_segments.present(t))
        return;
    m_segments.dropTrack(t);
    // Extra tracks start at index 2 (0 video, 1 audio), so track t is spec track t - 2. Its label
    // is its name, else its language, else a generic text.
    const StreamTrack& track = m_spec.stream.tracks.at(t - 2);
    const QString name = track.name.isEmpty() ? (track.language.isEmpty() ? u"a subtitle track"_s : track.language) : track.name;
    m_dropped << u"Saved without the subtitles %1: %2"_s.arg(name, why);
    m_note = m_dropped.last();
    reportProgress(true);
}

void StreamJob::onLists(const Lists& lists, bool first)
{
    if (stopped() || failed())
        return;
    for (int t = 0; t < m_segments.trackCount(); ++t) {
        QString error;
        // takeList is given every present track's new list. Any list the queue refuses ends the
        // job as a bad stream.
        if (m_segments.present(t) && !m_segments.takeList(t, lists[size_t(t)], first, &error))
            return failWith(JobError::make(ErrorKind::BadStream, error));
    }
    if (first) {
        m_live = m_segments.isLive();
        if (!m_live) {
            const QByteArray signature = m_segments.signature();
            // An empty saved signature, as on a first start, accepts any stream. A different one
            // wipes the work folder and forgets the done segments, so earlier bytes are fetched
            // again.
            if (!m_spec.signature.isEmpty() && signature != m_spec.signature) {
                // Segments of another version of the stream must not be mixed in.
                QDir(work()).removeRecursively();
                QDir().mkpath(work());
                m_segments.forgetDone();
                m_note = u"The stream changed since the last start: it is fetched again from the beginning."_s;
            }
            m_spec.signature = signature;
        }
        // What the work folder holds is done: each file took its name only when complete.
        m_segments.takeDoneFiles([this](const QString& name) -> std::optional<qint64> {
            const QFileInfo file(work() + u'/' + name);
            return file.isFile() ? std::optional<qint64>(file.size()) : std::nullopt;
        });
    }
    // Runs only after every key of every present track is in m_keys. The joining begins on the
    // first load only. Missing segments are queued and a refresh is planned while the recording
    // goes on.
    ensureKeys([this, first] {
        if (first)
            beginJoin();
        queueMissing();
        reportProgress(true);
        if (m_live && m_segments.isLive() && !m_finishing)
            scheduleRefresh();
        pump();
    });
}

void StreamJob::ensureKeys(std::function<void()> then)
{
    // Fetches one missing key at a time and calls itself again after each one. Keys already held
    // are skipped, so each key URL is loaded only once per job.
    for (int t = 0; t < m_segments.trackCount(); ++t) {
        if (!m_segments.present(t))
            continue;
        for (const Playlists::Key& key : m_segments.track(t).list.keys) {
            if (m_keys.contains(key.url))
                continue;
            const QString url = key.url;
            m_listFetch->get({url, 0, -1}, 64, [this, url, then](const QByteArray& body, const QUrl&, const JobError& error) {
                if (error.isError()) {
                    const RetryPolicy::Verdict verdict = m_listRetries.Failed(ListsName, {error}, [this, then] {
                        if (!stopped() && !failed())
                            ensureKeys(then);
                    });
                    if (verdict.action == RetryPolicy::Verdict::Action::Retry)
                        return;
                    return failWith(JobError::make(error.kind, u"the key %1 did not answer: %2"_s.arg(url, error.describe()),
                                                   error.httpStatus));
                }
                // Only a body of exactly 16 bytes is taken as a key. Anything else ends the job
                // rather than decrypting with a wrong key.
                if (body.size() != 16)
                    return failWith(JobError::make(ErrorKind::BadStream,
                                                   u"the key %1 is not a 16-byte AES-128 key"_s.arg(url)));
                m_listRetries.Succeeded(ListsName);
                m_keys.insert(url, body);
                ensureKeys(then);
            });
            return;
        }
    }
    then();
}

void StreamJob::queueMissing()
{
    // Segments that engines are fetching now are passed along, so queueMissing does not queue them
    // a second time.
    QSet<QString> running;
    for (const Engine& e : m_engines) {
        if (e.item)
            running.insert(SegmentQueue::NameOf(*e.item));
    }
    m_segments.queueMissing(running);
}

void StreamJob::pump()
{
    if (stopped() || failed() || m_merging)
        return;
    // busy means some engine holds a segment. While none does, the next segment may start even
    // when the budget is full, so each job keeps moving.
    bool busy = false;
    for (const Engine& e : m_engines)
        busy = busy || e.item.has_value();
    for (Engine& e : m_engines) {
        if (!m_segments.hasNext() || m_finishing)
            break;
        if (e.item)
            continue;
        // All downloads of the program share one total of connections; a
        // job always keeps one, so that it moves on.
        if (busy && !m_net->budget()->mayOpen())
            break;
        startItem(e, m_segments.takeNext());
        busy = true;
    }
    // With nothing in flight, nothing queued and no segment retry waiting, the fetch is complete.
    // That holds unless a recording is still growing or a list fetch is still running.
    if (!busy && !m_segments.hasNext() && m_segmentRetries.Waiting() == 0) {
        const bool growing = m_live && m_segments.isLive() && !m_finishing;
        if (!growing && !m_listFetch->isRunning())
            allFetched();
    }
}

void StreamJob::startItem(Engine& engine, const Item& item)
{
    engine.item = item;
    const Resource resource = m_segments.resourceOf(item);
    const Playlists::Segment* segment = m_segments.segmentOf(item);
    const bool keyed = segment && segment->key >= 0;
    // Encrypted segments are written to a ".enc" file first; itemDone decrypts them into the
    // segment's own name.
    const QString file = fileOf(item) + (keyed ? u".enc"_s : QString());
    // A resource with no known length is downloaded whole by the engine's downloader. One with a
    // byte range is fetched through the engine's fetcher and holds a place of the budget.
    if (resource.length < 0) {
        engine.downloader->BeginDownload(resource.url, file);
        return;
    }
    Engine* e = &engine;
    // A segment fetched by its range holds a connection of the budget too.
    m_net->budget()->opened();
    engine.counted = true;
    engine.fetch->get(resource, MaxSegmentBytes, [this, e, file](const QByteArray& body, const QUrl&, const JobError& error) {
        // The budget place is returned before the item check, so an aborted fetch gives its place
        // back as well. counted makes sure the place is closed once only.
        release(*e);
        if (!e->item)
            return;
        if (error.isError())
            return itemFailed(*e, error);
        // QSaveFile gives the file its name only at commit, so a file in the work folder is always
        // a complete segment.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.commit())
            return failWith(JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(file, out.errorString())));
        itemDone(*e, file);
    });
}

void StreamJob::itemDone(Engine& engine, const QString& file)
{
    const Item item = *engine.item;
    engine.item.reset();
    QString final = file;
    const Playlists::Segment* segment = m_segments.segmentOf(item);
    if (segment && segment->key >= 0) {
        const Playlists::Key& key = m_segments.track(item.track).list.keys.at(segment->key);
        // With no IV in the playlist, one is derived from the segment's sequence number.
        const QByteArray iv = key.iv.isEmpty() ? SegmentCrypto::SequenceIv(segment->sequence) : key.iv;
        final = fileOf(item);
        QString error;
        const bool ok = SegmentCrypto::DecryptFile(file, final, m_keys.value(key.url), iv, &error);
        // The encrypted copy is removed whether or not decryption worked.
        QFile::remove(file);
        if (!ok)
            return failWith(JobError::make(ErrorKind::BadStream, u"%1: %2"_s.arg(m_segments.describe(item), error)));
    }
    const qint64 size = QFileInfo(final).size();
    // m_bytesThisRun counts only this run's bytes, so the speed excludes what earlier runs saved.
    m_bytesThisRun += size;
    m_segments.markDone(item, size);
    m_segmentRetries.Succeeded(segmentName(item));
    // Each finished segment is handed on to a streaming join at once.
    handOver();
    reportProgress(false);
    pump();
}

// The key under which segment retries are counted. Example: track 0, sequence 42, no init part
// gives "0/42/-1".
QString StreamJob::segmentName(const Item& item)
{
    return u"%1/%2/%3"_s.arg(item.track).arg(item.sequence).arg(item.init);
}

void StreamJob::itemFailed(Engine& engine, const JobError& error)
{
    const Item item = *engine.item;
    engine.item.reset();
    // Once a recording is being finished, failures are not retried. pump then lets the job reach
    // allFetched.
    if (m_finishing) {
        pump();
        return;
    }
    // A server's suggested wait comes from the downloader, and only when this engine is not busy
    // with a range fetch. Otherwise -1 is passed.
    const int retryAfter = engine.fetch->isRunning() ? -1 : engine.downloader->RetryAfterMs();
    const RetryPolicy::Verdict verdict = m_segmentRetries.Failed(segmentName(item), {error, 0, retryAfter}, [this, item] {
        if (stopped() || failed() || m_finishing)
            return;
        if (!m_segments.present(item.track))
            return pump(); // given up meanwhile
        // A segment retried later goes to the front of the queue, unless its track was dropped in
        // the meantime.
        m_segments.putFirst(item);
        pump();
    });
    if (verdict.action == RetryPolicy::Verdict::Action::Retry) {
        // Only video media segments (not init parts) are marked for the retried ranges of the
        // file's picture.
        if (item.track == 0 && item.init < 0)
            m_retriedVideo.insert(item.sequence);
        ++m_retried;
        m_retryReason = u"%1: %2"_s.arg(m_segments.describe(item), error.describe());
        m_note = u"%1: %2 (try %3 of %4)"_s.arg(m_segments.describe(item), error.describe())
                     .arg(verdict.attempt)
                     .arg(m_listRetries.policy().retries());
        reportProgress(true);
        pump();
        return;
    }
    // A subtitle segment that failed for good drops its track; a video or audio segment ends the
    // job.
    if (isSubtitles(item.track)) {
        dropSubtitles(item.track, u"%1: %2"_s.arg(m_segments.describe(item), error.describe()));
        pump();
        return;
    }
    failWith(JobError::make(error.kind, u"%1: %2"_s.arg(m_segments.describe(item), error.describe()), error.httpStatus));
}

void StreamJob::reportProgress(bool force)
{
    // Reports that are not forced come at most every kReportIntervalMs; forced ones (notes, state
    // changes) always go out.
    if (!force && m_lastReport.isValid() && m_lastReport.elapsed() < kReportIntervalMs)
        return;
    m_lastReport.start();
    const int done = segmentsDone();
    const int total = segmentsTotal();
    Progress p;
    p.state = JobState::Downloading;
    // The percentage is the share of segments, rounded down: 37 of 120 gives 30.
    p.percent = total > 0 ? int(qint64(done) * 100 / total) : 0;
    if (p.percent == 100 && done < total)
        p.percent = 99;
    const qint64 bytes = m_segments.bytes();
    p.bytesDone = bytes;
    // The expected size is extrapolated from the average segment: 50 segments of 100 MB in all,
    // out of 200, gives 400 MB. A recording has no expected size.
    if (!m_live && done > 0)
        p.bytesExpected = qint64(double(bytes) / done * total);
    const qint64 ms = m_clock.elapsed();
    p.speed = ms > 0 ? DownloaderIII::ComputeSpeed(m_bytesThisRun, ms) : 0;
    withDone(p);
    const QString count = m_live ? u"Recording live: %1 segments so far; Stop ends the recording."_s.arg(done)
                                 : u"%1 of %2 segments"_s.arg(done).arg(total);
    // The segment count is the first line, and the current note follows on the next line.
    p.note = m_note.isEmpty() ? count : count + u"\n"_s + m_note;
    report(p);
}

void StreamJob::withDone(Progress& p) const
{
    p.doneRanges = m_segments.doneRanges(0);
    p.doneAudio = m_segments.doneRanges(1);
    p.validator = m_spec.signature;
    // The video's segments for the picture of the file: the whole list (a
    // live recording's from where it began), those in flight, those tried again.
    const QList<Playlists::Segment>& list = m_segments.track(0).list.segments;
    p.extent = {};
    if (!list.isEmpty())
        p.extent = {qMax(list.first().sequence, m_segments.track(0).firstWanted), list.last().sequence + 1};
    p.fetching.clear();
    p.connections = 0;
    for (size_t at = 0; at < m_engines.size(); ++at) {
        const std::optional<Item>& item = m_engines[at].item;
        if (!item)
            continue;
        ++p.connections;
        if (item->track == 0 && item->init < 0)
            p.fetching.append({item->sequence, item->sequence + 1, int(at) + 1});
    }
    p.retried = SegmentQueue::ToRanges(m_retriedVideo);
    p.retries = m_retried;
    p.retryReason = m_retryReason;
}

void StreamJob::scheduleRefresh()
{
    // DASH gives its update period. For HLS half the target duration is used, and 2 seconds if
    // neither is known. The wait is kept between 0.5 and 10 seconds: a 6-second target gives 3000
    // ms, a 30-second one gives 10000 ms.
    double seconds = m_updateEvery > 0 ? m_updateEvery : m_segments.track(0).list.targetDuration / 2;
    if (seconds <= 0)
        seconds = 2;
    m_refresh.start(qBound(500, int(seconds * 1000), 10000));
}

void StreamJob::finish()
{
    if (stopped() || failed() || m_finishing)
        return;
    // From here on no segment is queued or retried. pump finds nothing busy and calls allFetched,
    // which accepts the gaps of an ended recording.
    m_finishing = true;
    m_refresh.stop();
    m_segments.clearQueue();
    abortEngines();
    m_listFetch->abort();
    pump();
}

void StreamJob::release(Engine& engine)
{
    // counted is cleared as it is read, so a place is returned once even when both abortEngines
    // and a fetch callback release it.
    if (std::exchange(engine.counted, false))
        m_net->budget()->closed(this);
}

void StreamJob::abortEngines()
{
    for (Engine& e : m_engines) {
        // The item is cleared before cancelling, so the callbacks of the cancelled transfers find
        // no item and ignore it.
        e.item.reset();
        if (e.downloader->isRunning())
            e.downloader->CancelAllDownload(true);
        e.fetch->abort();
        release(e);
    }
}

void StreamJob::abandon(Progress& last)
{
    m_assembler->Abort();
    m_periodJoiner->Abort();
    m_refresh.stop();
    m_segments.clearQueue();
    abortEngines();
    if (m_listFetch)
        m_listFetch->abort();
    // last receives the done ranges, so what is on disk is kept for a later start.
    withDone(last);
}

QList<StreamAssembler::Input> StreamJob::joinInputs()
{
    QList<StreamAssembler::Input> inputs;
    // m_joinTracks maps each join input to its track number; handOver and joinFiles read it in the
    // same order.
    m_joinTracks.clear();
    for (int t = 0; t < m_segments.trackCount(); ++t) {
        if (!m_segments.present(t))
            continue;
        StreamAssembler::Input input;
        if (t == 1) {
            input.type = StreamAssembler::Input::Type::Audio;
            input.language = m_spec.stream.audioLanguage;
            input.name = m_spec.stream.audioName;
            // Input 0 keeps its default fields. Audio takes the spec's language and name, and
            // extra tracks take their own.
            input.isDefault = true; // the one chosen, or the stream's default of all
        } else if (t > 1) {
            const StreamTrack& extra = m_spec.stream.tracks.at(t - 2);
            input.type = extra.type == StreamTrack::Type::Audio ? StreamAssembler::Input::Type::Audio
                                                                : StreamAssembler::Input::Type::Subtitles;
            input.language = extra.language;
            input.name = extra.name;
            input.isDefault = extra.isDefault;
        }
        inputs << input;
        m_joinTracks << t;
    }
    return inputs;
}

QList<StreamAssembler::Input> StreamJob::joinFiles(int period)
{
    QList<StreamAssembler::Input> inputs = joinInputs();
    for (int i = 0; i < inputs.size(); ++i) {
        // The files of each track are listed in the queue's join order, as full paths in the work
        // folder. allFetched passes -1 when it joins without Periods.
        for (const QString& name : m_segments.joinOrder(m_joinTracks.at(i), period))
            inputs[i].files << work() + u'/' + name;
    }
    return inputs;
}

void StreamJob::beginJoin()
{
    // A recording's list grows and its end is not known; it is joined once
    // the recording ends.
    if (m_live || m_periods > 1 || m_assembler->isRunning())
        return;
    m_assembler->setSubtitlesBeside(m_spec.settings.subtitlesBeside);
    // For a single-Period static stream the assembler runs while segments still arrive, and
    // whatever is ready is fed to it at once.
    if (m_assembler->BeginStreaming(joinInputs(), work(), target()))
        handOver();
}

void StreamJob::handOver()
{
    if (!m_assembler->isStreaming())
        return;
    for (int i = 0; i < m_joinTracks.size(); ++i)
        m_assembler->Feed(i, m_segments.takeReady(m_joinTracks.at(i)));
}

void StreamJob::allFetched()
{
    if (failed() || m_merging || stopped())
        return;
    // A segment still missing ends the job, except when a recording was ended on purpose.
    if (const std::optional<qint64> missing = m_segments.firstMissing(); missing && !m_finishing)
        return failWith(JobError::make(ErrorKind::BadStream, u"segment %1 is missing"_s.arg(*missing)));
    if (m_segments.segmentsDone() == 0)
        return failWith(JobError::make(ErrorKind::BadStream, u"no segment was recorded"_s));
    reportProgress(true);
    m_merging = true;
    Progress p = m_progress;
    p.state = JobState::Preparing;
    // Speed -1 marks that no transfer is going on while the files are joined.
    p.speed = -1;
    report(p);
    // A streaming join gets its last segments and is closed, and its Done signal finishes the job.
    if (m_assembler->isStreaming()) {
        handOver();
        m_assembler->EndStreaming();
        return;
    }
    if (m_periods > 1) {
        // Each Period is made into a file of its own, then they are joined.
        QList<QList<StreamAssembler::Input>> parts;
        for (int period = 0; period < m_periods; ++period) {
            QList<StreamAssembler::Input> part = joinFiles(period);
            // Tracks without files in a Period are left out of that Period's part. The first
            // remaining input is treated as the video.
            part.removeIf([](const StreamAssembler::Input& input) { return input.files.isEmpty(); });
            if (part.isEmpty())
                continue;
            part.first().type = StreamAssembler::Input::Type::Video; // the first track, whatever it holds
            parts << part;
        }
        // A recording may hold segments of one Period only.
        if (parts.size() > 1) {
            // Only two or more non-empty parts go to the period joiner. Otherwise the assembler
            // joins all files in one pass.
            m_joinedByPeriods = true;
            m_periodJoiner->Join(parts, work(), target());
            return;
        }
    }
    m_assembler->setSubtitlesBeside(m_spec.settings.subtitlesBeside);
    m_assembler->Assemble(joinFiles(-1), work(), target());
}

void StreamJob::onAssembled(const QString& file, bool matroska)
{
    if (failed() || stopped())
        return;
    // The work folder is removed only after a successful join. The saved name comes from the file
    // actually made, which may be ".mkv".
    QDir(work()).removeRecursively();
    m_spec.name = QFileInfo(file).fileName();
    QStringList notes = m_dropped;
    if (matroska)
        notes << u"Saved as Matroska (.mkv): its codecs do not fit MP4."_s;
    // The note is taken from whichever tool made the file.
    const QString joined = m_joinedByPeriods ? m_periodJoiner->note() : m_assembler->note();
    if (!joined.isEmpty())
        notes << joined;
    m_note = notes.join(u'\n');
    finished();
}

void StreamJob::finished()
{
    m_merging = false;
    // The row is given the file's real size as both done and expected, so it shows complete.
    Progress p;
    p.state = JobState::Finished;
    p.percent = 100;
    p.bytesDone = QFileInfo(target()).size();
    p.bytesExpected = p.bytesDone;
    p.name = m_spec.name;
    p.note = m_note.isEmpty() ? u"%1 segments"_s.arg(segmentsDone()) : m_note;
    withDone(p); // what the file holds
    p.state = JobState::Preparing; // Finished when no conversion follows
    fetched(p, m_spec.format, target(), m_spec.folder, m_spec.outputFile);
}

void StreamJob::stop()
{
    if (stopped())
        return;
    // Transfers, retry timers and the conversion timer are stopped first. That way nothing can
    // restart after the job is marked stopped.
    abortEngines();
    if (m_listFetch)
        m_listFetch->abort();
    m_refresh.stop();
    m_listRetries.Cancel();
    m_segmentRetries.Cancel();
    tmrConvert.stop();
    Progress last = m_progress;
    withDone(last);
    report(last);
    markStopped();
    // When a tool is still running, Released comes from its Stopped signal once it has let go of
    // its files. When none is running, it comes on the next event-loop turn.
    if (m_assembler->isRunning()) {
        m_assembler->Stop(); // Stopped, once ffmpeg has gone and its .part too, releases
        return;
    }
    if (m_periodJoiner->isRunning()) {
        m_periodJoiner->Stop();
        return;
    }
    if (m_conversion->started()) {
        m_conversion->Stop();
        return;
    }
    QTimer::singleShot(0, this, &Job::Released);
}
