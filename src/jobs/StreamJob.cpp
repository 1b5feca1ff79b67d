#include "StreamJob.h"

#include "ConversionStep.h"
#include "transfer/ConnectionBudget.h"
#include "transfer/DownloaderIII.h"
#include "transfer/StreamFetch.h"
#include "convert/EncoderCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSaveFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr int kJoinBytesPerStep = 16 * 1024 * 1024;
constexpr int kReportIntervalMs = 250;

QString pathOf(const QString& url)
{
    return QUrl(url).path();
}

} // namespace

StreamJob::StreamJob(const Spec& spec, QObject* parent)
    : ConvertingJob(spec.appFolder, spec.deleteOriginal, parent), m_spec(spec)
{
    m_refresh.setSingleShot(true);
    connect(&m_refresh, &QTimer::timeout, this, &StreamJob::loadLists);
    m_retry.setSingleShot(true);
    m_convertTimer.setSingleShot(true);
    m_convertTimer.setInterval(spec.conversionDelayMs >= 0 ? spec.conversionDelayMs : 600);
    connect(&m_convertTimer, &QTimer::timeout, this, &StreamJob::startConversion);
}

StreamJob::~StreamJob()
{
    if (m_ffmpeg && m_ffmpeg->state() != QProcess::NotRunning) {
        m_ffmpeg->disconnect(this);
        m_ffmpeg->kill();
        m_ffmpeg->waitForFinished(2000);
    }
}

StreamJob::Ranges StreamJob::ToRanges(const QSet<qint64>& numbers)
{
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

QSet<qint64> StreamJob::FromRanges(const Ranges& ranges)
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

bool StreamJob::DecryptFile(const QString& from, const QString& to, const QByteArray& key, const QByteArray& iv,
                            QString* error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && key.size() == 16 && iv.size() == 16 &&
              EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                 reinterpret_cast<const unsigned char*>(iv.constData())) == 1;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    QByteArray plain(buffer.size() + 32, Qt::Uninitialized);
    while (ok && !in.atEnd()) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            ok = false;
            break;
        }
        int written = 0;
        ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written,
                               reinterpret_cast<const unsigned char*>(buffer.constData()), int(n)) == 1 &&
             out.write(plain.constData(), written) == written;
    }
    int written = 0;
    if (ok)
        ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written) == 1 &&
             out.write(plain.constData(), written) == written;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        *error = u"the segment does not decrypt with its key"_s;
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

int StreamJob::segmentsDone() const
{
    int n = 0;
    for (const Track& t : m_tracks) {
        for (qint64 s : t.done)
            n += s >= t.firstWanted ? 1 : 0;
    }
    return n;
}

int StreamJob::segmentsTotal() const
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

QString StreamJob::fileOf(const Item& item) const
{
    const QString prefix = item.track == 0 ? u"v"_s : u"a"_s;
    return work() + u'/' + prefix + (item.init >= 0 ? u"init"_s + QString::number(item.init) : QString::number(item.sequence));
}

QString StreamJob::describeItem(const Item& item) const
{
    const Track& t = m_tracks.at(item.track);
    const QString what = item.track == 0 ? u"segment"_s : u"audio segment"_s;
    if (item.init >= 0)
        return u"the init section of the %1 (%2)"_s.arg(item.track == 0 ? u"video"_s : u"audio"_s,
                                                        t.list.inits.value(item.init).url);
    const int index = t.bySequence.value(item.sequence, -1);
    return u"%1 %2 (%3)"_s.arg(what).arg(item.sequence).arg(index >= 0 ? t.list.segments.at(index).media.url : QString());
}

void StreamJob::start()
{
    m_clock.start();
    m_tracks[0].present = true;
    m_tracks[0].ref = m_spec.videoRef;
    m_tracks[1].present = !m_spec.audioRef.isEmpty();
    m_tracks[1].ref = m_spec.audioRef;
    m_tracks[0].done = FromRanges(m_spec.doneVideo);
    m_tracks[1].done = FromRanges(m_spec.doneAudio);
    const auto network = [this] {
        if (m_spec.network)
            return m_spec.network;
        auto* manager = new QNetworkAccessManager(this);
        // Never through a system proxy: the capture proxy would report our own requests.
        manager->setProxy(QNetworkProxy::NoProxy);
        return manager;
    };
    m_listNetwork = network();
    m_listFetch = new StreamFetch(m_listNetwork, m_spec.requestHeaders, this);
    if (m_spec.inactivityMs > 0)
        m_listFetch->setInactivityTimeout(m_spec.inactivityMs);
    const int connections = qBound(1, m_spec.connections, 16);
    m_engines.resize(size_t(connections));
    for (int i = 0; i < connections; ++i) {
        Engine& e = m_engines[size_t(i)];
        e.network = network();
        e.downloader = new DownloaderIII(this);
        e.downloader->setNetworkAccessManager(e.network);
        e.downloader->setConnections(1);
        e.downloader->setRequestHeaders(m_spec.requestHeaders);
        if (m_spec.inactivityMs > 0)
            e.downloader->setInactivityTimeout(m_spec.inactivityMs);
        e.fetch = new StreamFetch(e.network, m_spec.requestHeaders, this);
        if (m_spec.inactivityMs > 0)
            e.fetch->setInactivityTimeout(m_spec.inactivityMs);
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
    Progress p;
    p.state = JobState::Connecting;
    p.doneRanges = m_spec.doneVideo;
    p.doneAudio = m_spec.doneAudio;
    p.validator = m_spec.signature;
    report(p);
    if (!QDir().mkpath(work())) {
        QTimer::singleShot(0, this, [this] {
            failWith(JobError::make(ErrorKind::WriteFailed, u"cannot make the folder %1"_s.arg(work())));
        });
        return;
    }
    loadLists();
}

void StreamJob::fetchText(const QString& url, std::function<void(const QByteArray&, const QUrl&)> then)
{
    m_listFetch->get({url, 0, -1}, Playlists::MaxTextBytes,
                     [this, url, then](const QByteArray& body, const QUrl& at, const JobError& error) {
                         if (!error.isError()) {
                             m_listAttempt = 0;
                             then(body, at);
                             return;
                         }
                         if (retryPolicy().shouldRetry(error, m_listAttempt + 1)) {
                             ++m_listAttempt;
                             m_note = u"The playlist: %1"_s.arg(error.describe());
                             reportProgress(true);
                             QTimer::singleShot(retryPolicy().waitMs(m_listAttempt), this, [this, url, then] {
                                 if (!stopped() && !m_ended)
                                     fetchText(url, then);
                             });
                             return;
                         }
                         failWith(JobError::make(error.kind, u"the playlist %1: %2"_s.arg(url, error.describe()),
                                                 error.httpStatus));
                     });
}

void StreamJob::loadLists()
{
    if (stopped() || m_ended || m_merging)
        return;
    const bool first = m_tracks[0].list.segments.isEmpty() && m_tracks[0].bySequence.isEmpty() && !m_live;
    const bool hls = m_spec.videoRef.startsWith(u"http://"_s) || m_spec.videoRef.startsWith(u"https://"_s);
    if (!hls) {
        fetchText(m_spec.url, [this, first](const QByteArray& body, const QUrl& at) {
            const Playlists::DashManifest mpd = Playlists::ReadDash(body, at, QDateTime::currentDateTimeUtc());
            if (mpd.isProtected)
                return failWith(JobError::make(ErrorKind::Protected, {}));
            if (!mpd.error.isEmpty())
                return failWith(JobError::make(ErrorKind::BadStream, u"the manifest cannot be read: %1"_s.arg(mpd.error)));
            std::array<Playlists::Track, 2> lists;
            for (int t = 0; t < 2; ++t) {
                if (!m_tracks[size_t(t)].present)
                    continue;
                const Playlists::Track* track = mpd.TrackOf(m_tracks[size_t(t)].ref);
                if (!track)
                    return failWith(JobError::make(ErrorKind::BadStream,
                                                   u"the manifest no longer has the stream \"%1\""_s.arg(m_tracks[size_t(t)].ref)));
                lists[size_t(t)] = *track;
            }
            m_updateEvery = mpd.updateEvery;
            onLists(lists, first);
        });
        return;
    }
    auto lists = std::make_shared<std::array<Playlists::Track, 2>>();
    const auto readMedia = [this](const QByteArray& body, const QUrl& at, Playlists::Track* into) {
        const Playlists::HlsPlaylist list = Playlists::ReadHls(body, at);
        if (list.isProtected || list.track.isProtected) {
            failWith(JobError::make(ErrorKind::Protected, {}));
            return false;
        }
        if (!list.error.isEmpty() || list.isMaster) {
            failWith(JobError::make(ErrorKind::BadStream,
                                    u"the playlist %1 cannot be read: %2"_s.arg(at.toString(), list.isMaster
                                                                                    ? u"it lists streams, not segments"_s
                                                                                    : list.error)));
            return false;
        }
        *into = list.track;
        return true;
    };
    fetchText(m_tracks[0].ref, [this, first, lists, readMedia](const QByteArray& body, const QUrl& at) {
        if (!readMedia(body, at, &(*lists)[0]))
            return;
        if (!m_tracks[1].present)
            return onLists(*lists, first);
        fetchText(m_tracks[1].ref, [this, first, lists, readMedia](const QByteArray& b, const QUrl& a) {
            if (readMedia(b, a, &(*lists)[1]))
                onLists(*lists, first);
        });
    });
}

bool StreamJob::takeList(int t, const Playlists::Track& list, bool first)
{
    Track& tr = m_tracks[size_t(t)];
    if (first) {
        tr.list = list;
        for (int i = 0; i < list.segments.size(); ++i)
            tr.bySequence.insert(list.segments.at(i).sequence, i);
        if (list.live && !list.segments.isEmpty())
            tr.firstWanted = list.segments.last().sequence; // recorded from now on
        return true;
    }
    const qint64 last = tr.list.segments.isEmpty() ? std::numeric_limits<qint64>::min()
                                                   : tr.list.segments.last().sequence;
    for (const Playlists::Segment& s : list.segments) {
        if (const int known = tr.bySequence.value(s.sequence, -1); known >= 0) {
            if (pathOf(tr.list.segments.at(known).media.url) != pathOf(s.media.url)) {
                failWith(JobError::make(ErrorKind::BadStream,
                                        u"the stream's segment list changed between fetches (segment %1)"_s.arg(s.sequence)));
                return false;
            }
            continue;
        }
        if (s.sequence <= last)
            continue; // older than what was recorded: gone from the window already
        if (tr.list.segments.size() >= Playlists::MaxSegments) {
            failWith(JobError::make(ErrorKind::BadStream,
                                    u"the stream has more than %1 segments"_s.arg(Playlists::MaxSegments)));
            return false;
        }
        Playlists::Segment added = s;
        if (s.key >= 0) {
            const Playlists::Key& key = list.keys.at(s.key);
            added.key = int(tr.list.keys.indexOf(key));
            if (added.key < 0) {
                tr.list.keys << key;
                added.key = int(tr.list.keys.size()) - 1;
            }
        }
        if (s.init >= 0) {
            const Playlists::Resource& init = list.inits.at(s.init);
            added.init = int(tr.list.inits.indexOf(init));
            if (added.init < 0) {
                tr.list.inits << init;
                added.init = int(tr.list.inits.size()) - 1;
            }
        }
        if (tr.firstWanted == std::numeric_limits<qint64>::min())
            tr.firstWanted = added.sequence;
        tr.bySequence.insert(added.sequence, int(tr.list.segments.size()));
        tr.list.segments << added;
    }
    tr.list.live = list.live;
    return true;
}

QByteArray StreamJob::signatureOf() const
{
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

void StreamJob::onLists(const std::array<Playlists::Track, 2>& lists, bool first)
{
    if (stopped() || m_ended)
        return;
    for (int t = 0; t < 2; ++t) {
        if (m_tracks[size_t(t)].present && !takeList(t, lists[size_t(t)], first))
            return;
    }
    if (first) {
        m_live = m_tracks[0].list.live;
        if (!m_live) {
            const QByteArray signature = signatureOf();
            if (!m_spec.signature.isEmpty() && signature != m_spec.signature) {
                // Segments of another version of the stream must not be mixed in.
                QDir(work()).removeRecursively();
                QDir().mkpath(work());
                for (Track& t : m_tracks)
                    t.done.clear();
                m_note = u"The stream changed since the last start: it is fetched again from the beginning."_s;
            }
            m_spec.signature = signature;
        }
        // What the work folder holds is done: each file took its name only when complete.
        for (int t = 0; t < 2; ++t) {
            Track& tr = m_tracks[size_t(t)];
            QSet<qint64> done;
            for (const Playlists::Segment& s : std::as_const(tr.list.segments)) {
                const QFileInfo file(fileOf({t, s.sequence, -1, 0}));
                if (file.isFile()) {
                    done.insert(s.sequence);
                    tr.bytes += file.size();
                }
            }
            tr.done = done;
            for (int k = 0; k < tr.list.inits.size(); ++k) {
                if (QFileInfo(fileOf({t, 0, k, 0})).isFile())
                    tr.initsDone.insert(k);
            }
        }
    }
    ensureKeys([this] {
        queueMissing();
        reportProgress(true);
        if (m_live && m_tracks[0].list.live && !m_finishing)
            scheduleRefresh();
        pump();
    });
}

void StreamJob::ensureKeys(std::function<void()> then)
{
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        for (const Playlists::Key& key : t.list.keys) {
            if (m_keys.contains(key.url))
                continue;
            const QString url = key.url;
            m_listFetch->get({url, 0, -1}, 64, [this, url, then](const QByteArray& body, const QUrl&, const JobError& error) {
                if (error.isError()) {
                    if (retryPolicy().shouldRetry(error, m_listAttempt + 1)) {
                        ++m_listAttempt;
                        QTimer::singleShot(retryPolicy().waitMs(m_listAttempt), this, [this, then] {
                            if (!stopped() && !m_ended)
                                ensureKeys(then);
                        });
                        return;
                    }
                    return failWith(JobError::make(error.kind, u"the key %1 did not answer: %2"_s.arg(url, error.describe()),
                                                   error.httpStatus));
                }
                if (body.size() != 16)
                    return failWith(JobError::make(ErrorKind::BadStream,
                                                   u"the key %1 is not a 16-byte AES-128 key"_s.arg(url)));
                m_listAttempt = 0;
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
    QSet<QString> planned;
    for (const Item& item : std::as_const(m_queue))
        planned.insert(fileOf(item));
    for (const Engine& e : m_engines) {
        if (e.item)
            planned.insert(fileOf(*e.item));
    }
    // Inits first, then the segments of both tracks in the order they play.
    struct Timed
    {
        double at;
        Item item;
    };
    QList<Timed> timed;
    for (int t = 0; t < 2; ++t) {
        const Track& tr = m_tracks[size_t(t)];
        if (!tr.present)
            continue;
        double at = 0;
        QSet<int> initsNeeded;
        for (const Playlists::Segment& s : tr.list.segments) {
            const double start = at;
            at += s.duration;
            if (s.sequence < tr.firstWanted || tr.done.contains(s.sequence))
                continue;
            if (s.init >= 0)
                initsNeeded.insert(s.init);
            const Item item{t, s.sequence, -1, 0};
            if (!planned.contains(fileOf(item)))
                timed.append({start, item});
        }
        for (int k : std::as_const(initsNeeded)) {
            const Item item{t, 0, k, 0};
            if (!tr.initsDone.contains(k) && !planned.contains(fileOf(item)))
                timed.append({-1, item});
        }
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    for (const Timed& t : std::as_const(timed))
        m_queue.append(t.item);
}

void StreamJob::pump()
{
    if (stopped() || m_ended || m_merging)
        return;
    bool busy = false;
    for (const Engine& e : m_engines)
        busy = busy || e.item.has_value();
    for (Engine& e : m_engines) {
        if (m_queue.isEmpty() || m_finishing)
            break;
        if (e.item)
            continue;
        // All downloads of the program share one total of connections; a
        // job always keeps one, so that it moves on.
        if (busy && !ConnectionBudget::Shared().mayOpen())
            break;
        startItem(e, m_queue.takeFirst());
        busy = true;
    }
    if (!busy && m_queue.isEmpty() && !m_retry.isActive() && m_retryWaiting == 0) {
        const bool growing = m_live && m_tracks[0].list.live && !m_finishing;
        if (!growing && !m_listFetch->isRunning())
            allFetched();
    }
}

void StreamJob::startItem(Engine& engine, const Item& item)
{
    engine.item = item;
    const Track& tr = m_tracks[size_t(item.track)];
    Playlists::Resource resource;
    bool keyed = false;
    if (item.init >= 0) {
        resource = tr.list.inits.at(item.init);
    } else {
        const Playlists::Segment& s = tr.list.segments.at(tr.bySequence.value(item.sequence));
        resource = s.media;
        keyed = s.key >= 0;
    }
    const QString file = fileOf(item) + (keyed ? u".enc"_s : QString());
    if (resource.length < 0) {
        engine.downloader->BeginDownload(resource.url, file);
        return;
    }
    Engine* e = &engine;
    engine.fetch->get(resource, MaxSegmentBytes, [this, e, file](const QByteArray& body, const QUrl&, const JobError& error) {
        if (!e->item)
            return;
        if (error.isError())
            return itemFailed(*e, error);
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
    Track& tr = m_tracks[size_t(item.track)];
    QString final = file;
    if (item.init < 0) {
        const Playlists::Segment& s = tr.list.segments.at(tr.bySequence.value(item.sequence));
        if (s.key >= 0) {
            const Playlists::Key& key = tr.list.keys.at(s.key);
            QByteArray iv = key.iv;
            if (iv.isEmpty()) {
                // No IV given: the media sequence number, big-endian, in 16 bytes.
                iv = QByteArray(16, '\0');
                for (int b = 0; b < 8; ++b)
                    iv[15 - b] = char((quint64(s.sequence) >> (8 * b)) & 0xff);
            }
            final = fileOf(item);
            QString error;
            const bool ok = DecryptFile(file, final, m_keys.value(key.url), iv, &error);
            QFile::remove(file);
            if (!ok)
                return failWith(JobError::make(ErrorKind::BadStream, u"%1: %2"_s.arg(describeItem(item), error)));
        }
    }
    const qint64 size = QFileInfo(final).size();
    tr.bytes += size;
    m_bytesThisRun += size;
    if (item.init >= 0)
        tr.initsDone.insert(item.init);
    else
        tr.done.insert(item.sequence);
    reportProgress(false);
    pump();
}

void StreamJob::itemFailed(Engine& engine, const JobError& error)
{
    Item item = *engine.item;
    engine.item.reset();
    if (m_finishing) {
        pump();
        return;
    }
    if (retryPolicy().shouldRetry(error, item.attempt + 1)) {
        ++item.attempt;
        const int wait = retryPolicy().waitMs(item.attempt, engine.fetch->isRunning() ? -1 : engine.downloader->RetryAfterMs());
        m_note = u"%1: %2 (try %3 of %4)"_s.arg(describeItem(item), error.describe()).arg(item.attempt).arg(m_spec.retries);
        reportProgress(true);
        ++m_retryWaiting;
        QTimer::singleShot(wait, this, [this, item] {
            --m_retryWaiting;
            if (stopped() || m_ended || m_finishing)
                return;
            m_queue.prepend(item);
            pump();
        });
        pump();
        return;
    }
    failWith(JobError::make(error.kind, u"%1: %2"_s.arg(describeItem(item), error.describe()), error.httpStatus));
}

void StreamJob::reportProgress(bool force)
{
    if (!force && m_lastReport.isValid() && m_lastReport.elapsed() < kReportIntervalMs)
        return;
    m_lastReport.start();
    const int done = segmentsDone();
    const int total = segmentsTotal();
    Progress p;
    p.state = JobState::Downloading;
    p.percent = total > 0 ? int(qint64(done) * 100 / total) : 0;
    if (p.percent == 100 && done < total)
        p.percent = 99;
    const qint64 bytes = m_tracks[0].bytes + m_tracks[1].bytes;
    p.bytesDone = bytes;
    if (!m_live && done > 0)
        p.bytesExpected = qint64(double(bytes) / done * total);
    const qint64 ms = m_clock.elapsed();
    p.speed = ms > 0 ? DownloaderIII::ComputeSpeed(m_bytesThisRun, ms) : 0;
    p.doneRanges = ToRanges(m_tracks[0].done);
    p.doneAudio = ToRanges(m_tracks[1].done);
    p.validator = m_spec.signature;
    const QString count = m_live ? u"Recording live: %1 segments so far; Stop ends the recording."_s.arg(done)
                                 : u"%1 of %2 segments"_s.arg(done).arg(total);
    p.note = m_note.isEmpty() ? count : count + u"\n"_s + m_note;
    report(p);
}

void StreamJob::scheduleRefresh()
{
    double seconds = m_updateEvery > 0 ? m_updateEvery : m_tracks[0].list.targetDuration / 2;
    if (seconds <= 0)
        seconds = 2;
    m_refresh.start(qBound(500, int(seconds * 1000), 10000));
}

void StreamJob::finish()
{
    if (stopped() || m_ended || m_finishing)
        return;
    m_finishing = true;
    m_refresh.stop();
    m_queue.clear();
    abortEngines();
    m_listFetch->abort();
    pump();
}

void StreamJob::abortEngines()
{
    for (Engine& e : m_engines) {
        e.item.reset();
        if (e.downloader->isRunning())
            e.downloader->CancelAllDownload(true);
        e.fetch->abort();
    }
}

void StreamJob::failWith(const JobError& error)
{
    if (m_ended || stopped())
        return;
    m_ended = true;
    m_refresh.stop();
    m_queue.clear();
    abortEngines();
    if (m_listFetch)
        m_listFetch->abort();
    Progress p = m_progress;
    p.doneRanges = ToRanges(m_tracks[0].done);
    p.doneAudio = ToRanges(m_tracks[1].done);
    p.validator = m_spec.signature;
    p.speed = -1;
    report(p);
    end(Outcome::Failed, error);
}

void StreamJob::allFetched()
{
    if (m_ended || m_merging || stopped())
        return;
    for (const Track& t : m_tracks) {
        if (!t.present)
            continue;
        for (const Playlists::Segment& s : t.list.segments) {
            if (!m_finishing && s.sequence >= t.firstWanted && !t.done.contains(s.sequence))
                return failWith(JobError::make(ErrorKind::BadStream, u"segment %1 is missing"_s.arg(s.sequence)));
        }
    }
    if (segmentsDone() == 0)
        return failWith(JobError::make(ErrorKind::BadStream, u"no segment was recorded"_s));
    reportProgress(true);
    assemble();
}

void StreamJob::assemble()
{
    m_merging = true;
    Progress p = m_progress;
    p.state = JobState::Preparing;
    p.speed = -1;
    report(p);
    m_joined.clear();
    m_join.reset();
    joinNext();
}

void StreamJob::joinNext()
{
    if (stopped() || m_ended)
        return;
    if (!m_join) {
        const int t = int(m_joined.size());
        if (t >= 2 || !m_tracks[size_t(t)].present) {
            merge(false);
            return;
        }
        m_join = std::make_unique<Join>();
        m_join->track = t;
        const Track& tr = m_tracks[size_t(t)];
        QList<const Playlists::Segment*> segments;
        for (const Playlists::Segment& s : tr.list.segments) {
            if (s.sequence >= tr.firstWanted && tr.done.contains(s.sequence))
                segments << &s;
        }
        std::sort(segments.begin(), segments.end(),
                  [](const Playlists::Segment* a, const Playlists::Segment* b) { return a->sequence < b->sequence; });
        int init = -1;
        for (const Playlists::Segment* s : std::as_const(segments)) {
            if (s->init >= 0 && s->init != init) {
                init = s->init;
                m_join->files << fileOf({t, 0, init, 0});
            }
            m_join->files << fileOf({t, s->sequence, -1, 0});
        }
        m_join->out.setFileName(work() + (t == 0 ? u"/video.join"_s : u"/audio.join"_s));
        if (!m_join->out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return failWith(JobError::make(ErrorKind::WriteFailed,
                                           u"cannot write %1: %2"_s.arg(m_join->out.fileName(), m_join->out.errorString())));
    }
    qint64 copied = 0;
    QByteArray buffer;
    while (m_join->next < m_join->files.size() && copied < kJoinBytesPerStep) {
        QFile in(m_join->files.at(m_join->next++));
        if (!in.open(QIODevice::ReadOnly))
            return failWith(JobError::make(ErrorKind::FileGone, u"a segment file is gone: %1"_s.arg(in.fileName())));
        while (!in.atEnd()) {
            buffer = in.read(1 << 20);
            if (m_join->out.write(buffer) != buffer.size()) {
                const bool full = m_join->out.error() == QFileDevice::ResourceError;
                return failWith(JobError::make(full ? ErrorKind::DiskFull : ErrorKind::WriteFailed,
                                               u"cannot write %1: %2"_s.arg(m_join->out.fileName(), m_join->out.errorString())));
            }
            copied += buffer.size();
        }
    }
    if (m_join->next < m_join->files.size()) {
        QTimer::singleShot(0, this, &StreamJob::joinNext);
        return;
    }
    m_join->out.close();
    m_joined << m_join->out.fileName();
    m_join.reset();
    QTimer::singleShot(0, this, &StreamJob::joinNext);
}

void StreamJob::merge(bool matroska)
{
    m_matroska = matroska;
    const QString ffmpeg = m_spec.ffmpeg.isEmpty() ? EncoderCheck::FindFfmpeg() : m_spec.ffmpeg;
    if (ffmpeg.isEmpty())
        return failWith(JobError::make(ErrorKind::ConverterMissing,
                                       u"ffmpeg is needed to join the stream: install the ffmpeg package"_s));
    m_mergeOutput = DownloaderIII::PartFileOf(target());
    QStringList args{u"-hide_banner"_s, u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    for (const QString& input : std::as_const(m_joined))
        args << u"-i"_s << input;
    if (m_joined.size() == 2)
        args << u"-map"_s << u"0:v"_s << u"-map"_s << u"1:a"_s;
    else
        args << u"-map"_s << u"0"_s;
    args << u"-c"_s << u"copy"_s << u"-f"_s << (matroska ? u"matroska"_s : u"mp4"_s) << m_mergeOutput;
    delete m_ffmpeg;
    m_ffmpeg = new QProcess(this);
    m_ffmpeg->setProcessChannelMode(QProcess::SeparateChannels);
    m_ffmpeg->setStandardOutputFile(QProcess::nullDevice());
    connect(m_ffmpeg, &QProcess::finished, this, &StreamJob::onMerged);
    connect(m_ffmpeg, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            failWith(JobError::make(ErrorKind::ConverterMissing, u"ffmpeg could not be started"_s));
    });
    m_ffmpeg->start(ffmpeg, args);
}

void StreamJob::onMerged(int exitCode, QProcess::ExitStatus status)
{
    if (stopped()) {
        QFile::remove(m_mergeOutput);
        Q_EMIT Released();
        return;
    }
    if (m_ended)
        return;
    const QString errors = QString::fromLocal8Bit(m_ffmpeg->readAllStandardError()).trimmed();
    if (status != QProcess::NormalExit || exitCode != 0) {
        QFile::remove(m_mergeOutput);
        if (!m_matroska)
            return merge(true); // codecs MP4 cannot hold go into Matroska
        const QString last = errors.section(u'\n', -1);
        return failWith(JobError::make(ErrorKind::ConverterFailed,
                                       u"ffmpeg could not join the stream%1"_s.arg(last.isEmpty() ? QString() : u": "_s + last)));
    }
    QString final = target();
    if (m_matroska) {
        final = QFileInfo(target()).path() + u'/' + QFileInfo(target()).completeBaseName() + u".mkv"_s;
        for (int n = 1; QFileInfo::exists(final) && n < 1000; ++n)
            final = QFileInfo(target()).path() + u'/' + QFileInfo(target()).completeBaseName() + u"(%1).mkv"_s.arg(n);
    }
    if (std::rename(QFile::encodeName(m_mergeOutput).constData(), QFile::encodeName(final).constData()) != 0) {
        QFile::remove(m_mergeOutput);
        return failWith(JobError::make(ErrorKind::WriteFailed, u"cannot name the file %1"_s.arg(final)));
    }
    QDir(work()).removeRecursively();
    m_spec.name = QFileInfo(final).fileName();
    if (m_matroska)
        m_note = u"Saved as Matroska (.mkv): its codecs do not fit MP4."_s;
    finished();
}

void StreamJob::finished()
{
    m_merging = false;
    Progress p;
    p.state = JobState::Finished;
    p.percent = 100;
    p.bytesDone = QFileInfo(target()).size();
    p.bytesExpected = p.bytesDone;
    p.name = m_spec.name;
    p.note = m_note.isEmpty() ? u"%1 segments"_s.arg(segmentsDone()) : m_note;
    p.doneRanges = ToRanges(m_tracks[0].done); // what the file holds
    p.doneAudio = ToRanges(m_tracks[1].done);
    const QString extension = QFileInfo(target()).suffix().toLower();
    const bool noConversion = m_spec.format.isEmpty() || m_spec.format.toLower().contains(extension) ||
                              m_spec.format.contains(u"Original Format(No Conversion)"_s);
    if (noConversion) {
        report(p);
        end(Outcome::Finished);
        return;
    }
    p.state = JobState::Preparing;
    report(p);
    m_convertTimer.start();
}

void StreamJob::startConversion()
{
    m_conversion->Start(m_spec.format, target(), m_spec.folder, m_spec.outputFile);
}

void StreamJob::stop()
{
    if (stopped())
        return;
    abortEngines();
    if (m_listFetch)
        m_listFetch->abort();
    m_refresh.stop();
    m_convertTimer.stop();
    Progress last = m_progress;
    last.doneRanges = ToRanges(m_tracks[0].done);
    last.doneAudio = ToRanges(m_tracks[1].done);
    last.validator = m_spec.signature;
    report(last);
    markStopped();
    if (m_join) {
        m_join->out.close();
        m_join.reset();
    }
    if (m_ffmpeg && m_ffmpeg->state() != QProcess::NotRunning) {
        m_ffmpeg->kill(); // onMerged removes the .part and releases
        return;
    }
    if (m_conversion->started()) {
        m_conversion->Stop();
        return;
    }
    QTimer::singleShot(0, this, &Job::Released);
}
