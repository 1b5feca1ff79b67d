// HLS and DASH against a real loopback server with ffmpeg-made media: the
// offer a captured playlist makes, and stream jobs.
#include "FolderOrigin.h"
#include "Media.h"
#include "transfer/Network.h"
#include "transfer/DownloaderIII.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "streams/Dash.h"
#include "streams/Hls.h"
#include "streams/LivePeriods.h"
#include "jobs/StreamJob.h"
#include "jobs/TransferMap.h"
#include "streams/StreamProbe.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shared ffmpeg inputs for the short media: a six-second 320x240 test pattern at 25 fps and a
// six-second 440 Hz tone. Each call appends its own maps, codecs and output, and -y lets a rerun
// overwrite files already in the folder.
const QStringList kSource = {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                             u"testsrc=size=320x240:rate=25:duration=6"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                             u"sine=frequency=440:duration=6"_s};


} // namespace

// Runs each test against a FolderOrigin that serves m_media over loopback HTTP. initTestCase
// writes all the media once, and init resets the origin's knobs before each test. Tests read the
// origin's request log to check what a job fetched and how often.
class TestStreams : public QObject
{
    Q_OBJECT

private:
    // Holds every generated playlist, segment and manifest for the whole run, and is removed when
    // the test object is destroyed.
    QTemporaryDir m_media;
    // Created only after all media exist, with this as parent. init and the tests drive it through
    // delayMs, held, busyLeft, missing, generated and its request log.
    FolderOrigin* m_origin = nullptr;

    // Absolute path under the media folder; for example "hls/master.m3u8" becomes that file inside
    // m_media.
    QString media(const QString& name) const { return m_media.filePath(name); }
    // Runs a job to its end; the outcome, and the job for a look at it.
    std::unique_ptr<StreamJob> runJob(const StreamJob::Spec& spec, Job::Outcome* outcome, int timeoutMs = 60000)
    {
        // The spy is attached before start(), so an Ended emitted at any point after start is
        // caught.
        auto job = std::make_unique<StreamJob>(spec);
        QSignalSpy ended(job.get(), &Job::Ended);
        job->start();
        // wait() returns false if Ended came during start() itself, before waiting began, so the
        // spy is checked too. Only a job that never ended returns early, and then *outcome keeps
        // whatever the caller put there.
        if (!ended.wait(timeoutMs) && ended.isEmpty())
            return job;
        *outcome = ended.first().first().value<Job::Outcome>();
        return job;
    }
    // The offer a probe makes of the origin's path.
    void probeOffer(const QString& path, StreamOffer* offer)
    {
        // The probe lives on the stack, so this helper waits until it has answered one way or the
        // other before returning.
        StreamProbe probe;
        QSignalSpy ready(&probe, &StreamProbe::Ready);
        QSignalSpy failed(&probe, &StreamProbe::Failed);
        probe.Read(m_origin->url(path), {});
        QTRY_VERIFY(!ready.isEmpty() || !failed.isEmpty());
        // value(0) gives an empty list when nothing failed, so the message argument, evaluated
        // even when the check passes, never reads past the spy. The JobError is the Failed
        // signal's second argument.
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).value<JobError>().describe()));
        *offer = ready.first().first().value<StreamOffer>();
    }
    // The request's stream saved as file through a scheduler, to Finished; what ffprobe reads of it.
    void saveToEnd(JobScheduler::StreamRequest request, const QString& file, MediaInfo* info)
    {
        // The scheduler wants the folder with a trailing slash and the name apart, so the target
        // path is split here.
        request.folder = QFileInfo(file).path() + u'/';
        request.fileName = QFileInfo(file).fileName();
        request.format = u"Original Format(No Conversion)(*.mp4)"_s;
        JobScheduler scheduler;
        QSignalSpy ended(&scheduler, &JobScheduler::JobEnded);
        // Only the first JobEnded is looked at. Its second argument is the final JobState, which
        // must be Finished before the saved file is probed.
        scheduler.AddStream(request, true);
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.first().at(1).value<JobState>(), JobState::Finished);
        *info = ProbeMedia(file);
    }
    // Builds a job spec with a fixed key and output name clip.mp4. The 20 ms retry base and two
    // retries keep the failure tests short, and four connections is the default that tests
    // override.
    StreamJob::Spec spec(const QString& folder, const QString& url, const QString& video, const QString& audio = {})
    {
        StreamJob::Spec s;
        s.key = u"Key1"_s;
        s.url = url;
        s.stream.videoRef = video;
        s.stream.audioRef = audio;
        s.folder = folder + u'/';
        s.name = u"clip.mp4"_s;
        s.format = u"Original Format(No Conversion)(*.mp4)"_s;
        s.settings.retryBaseMs = 20;
        s.settings.retries = 2;
        s.settings.connections = 4;
        return s;
    }

    // The Period of the DASH output in folder, with the attributes given and
    // its segments found in that folder; empty when it cannot be read.
    QByteArray periodOf(const QString& folder, const QByteArray& attrs) const
    {
        // Reads the manifest ffmpeg wrote in that folder, so this only works after initTestCase
        // has run its DASH outputs.
        QFile one(media(folder + u"/out.mpd"_s));
        if (!one.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = one.readAll();
        // Only the first Period is taken; ffmpeg's static output has one.
        const qsizetype open = text.indexOf("<Period");
        const qsizetype close = text.indexOf("</Period>");
        if (open < 0 || close < 0)
            return {};
        // Skips past the end of the opening tag, so ffmpeg's own Period attributes are dropped and
        // replaced by attrs.
        const qsizetype inside = text.indexOf('>', open) + 1;
        // BaseURL "folder/" makes the segment names resolve inside that folder, because the
        // combined manifests are served from the media root. For example, folder "dash" with
        // id="p0" gives <Period id="p0" ...><BaseURL>dash/</BaseURL>…</Period>.
        return "<Period " + attrs + "><BaseURL>" + folder.toUtf8() + "/</BaseURL>" + text.mid(inside, close - inside) +
               "</Period>";
    }
    // A live stream's request, video "0" and audio "1", saved as live.mp4 in folder.
    JobScheduler::StreamRequest liveRequest(const QString& path, const QString& folder) const
    {
        // The refs "0" and "1" are the ids ffmpeg gives the video and audio Representations of its
        // DASH output.
        JobScheduler::StreamRequest request;
        request.url = m_origin->url(path);
        request.stream.videoRef = u"0"_s;
        request.stream.audioRef = u"1"_s;
        request.folder = folder + u'/';
        request.fileName = u"live.mp4"_s;
        return request;
    }
    // A manifest whose Periods are the Periods of the DASH outputs in the
    // given folders, each placed after the one before (no start) with its length.
    bool writePeriods(const QString& name, const QList<QPair<QString, double>>& periods)
    {
        // Periods carry only a duration and no start, so each one follows the one before. The
        // presentation length is the sum of the durations.
        QByteArray body;
        double total = 0;
        for (int i = 0; i < periods.size(); ++i) {
            // For example, entry 1 of {ad 3, dash 6} gets id="p1" duration="PT6S".
            // QByteArray::number prints 6.0 as "6".
            const QByteArray period = periodOf(periods.at(i).first, "id=\"p" + QByteArray::number(i) + "\" duration=\"PT" +
                                                                       QByteArray::number(periods.at(i).second) + "S\"");
            // Any unreadable source Period makes the whole manifest fail, and the caller's QVERIFY
            // stops initTestCase.
            if (period.isEmpty())
                return false;
            body += period;
            total += periods.at(i).second;
        }
        QFile out(media(name));
        // For {ad 3.0, dash 6.0}, total is 9 and mediaPresentationDuration is "PT9S". The result
        // is false if the file cannot be opened or nothing is written.
        return out.open(QIODevice::WriteOnly) &&
               out.write("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                         "minBufferTime=\"PT2S\" profiles=\"urn:mpeg:dash:profile:isoff-live:2011\" "
                         "mediaPresentationDuration=\"PT" + QByteArray::number(total) + "S\">" + body + "</MPD>\n") > 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every folder below is created before ffmpeg runs, because ffmpeg writes into an existing
        // working directory given to RunTool.
        QVERIFY(m_media.isValid());
        for (const QString& d : {u"hls"_s, u"enc"_s, u"dash"_s, u"long"_s, u"ad"_s})
            QVERIFY(QDir(m_media.path()).mkpath(d));
        // Two video variants and one separate audio rendition.
        QVERIFY(RunTool(u"ffmpeg"_s,
                    kSource + QStringList{u"-map"_s, u"0:v"_s, u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-c:v"_s,
                                          u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s, u"-c:a"_s, u"aac"_s,
                                          u"-s:v:0"_s, u"320x240"_s, u"-b:v:0"_s, u"400k"_s, u"-s:v:1"_s, u"160x120"_s,
                                          u"-b:v:1"_s, u"150k"_s, u"-f"_s, u"hls"_s, u"-hls_time"_s, u"2"_s,
                                          u"-hls_playlist_type"_s, u"vod"_s, u"-master_pl_name"_s, u"master.m3u8"_s,
                                          u"-var_stream_map"_s, u"v:0,agroup:aud v:1,agroup:aud a:0,agroup:aud"_s,
                                          u"-hls_segment_filename"_s, u"s%v_%03d.ts"_s, u"p%v.m3u8"_s},
                    media(u"hls"_s)));
        // The same picture and sound in one AES-128 stream, the IV left to the sequence number.
        QFile key(media(u"enc/enc.key"_s));
        QVERIFY(key.open(QIODevice::WriteOnly));
        // These bytes are the AES-128 key ffmpeg encrypts with. The origin serves the same file to
        // the job, which must decrypt with it.
        key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        key.close();
        QFile info(media(u"enc/keyinfo"_s));
        QVERIFY(info.open(QIODevice::WriteOnly));
        // ffmpeg's key info file holds the key URI written into the playlist, then the local key
        // path. The relative URI resolves against enc/enc.m3u8 to enc/enc.key on the origin. No
        // third IV line is written, so the IV follows the segment sequence.
        info.write("enc.key\n" + key.fileName().toUtf8() + "\n");
        info.close();
        QVERIFY(RunTool(u"ffmpeg"_s,
                    kSource + QStringList{u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s,
                                          u"-c:a"_s, u"aac"_s, u"-f"_s, u"hls"_s, u"-hls_time"_s, u"2"_s,
                                          u"-hls_playlist_type"_s, u"vod"_s, u"-hls_key_info_file"_s, u"keyinfo"_s,
                                          u"-hls_segment_filename"_s, u"e%03d.ts"_s, u"enc.m3u8"_s},
                    media(u"enc"_s)));
        // DASH with separate video and audio.
        QVERIFY(RunTool(u"ffmpeg"_s,
                    kSource + QStringList{u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-c:v"_s, u"libx264"_s,
                                          u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"50"_s, u"-c:a"_s, u"aac"_s, u"-f"_s,
                                          u"dash"_s, u"-seg_duration"_s, u"2"_s, u"-use_template"_s, u"1"_s,
                                          u"-use_timeline"_s, u"1"_s, u"out.mpd"_s},
                    media(u"dash"_s)));
        // Twenty-four one-second segments of picture and sound, a few megabytes
        // in all, so that what ffmpeg holds back in its buffers is a small part.
        QVERIFY(RunTool(u"ffmpeg"_s,
                        {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                         u"testsrc=size=320x240:rate=25:duration=24"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                         u"sine=duration=24"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s,
                         u"25"_s, u"-c:a"_s, u"aac"_s, u"-f"_s, u"hls"_s, u"-hls_time"_s, u"1"_s,
                         u"-hls_playlist_type"_s, u"vod"_s, u"-hls_segment_filename"_s, u"l%03d.ts"_s, u"long.m3u8"_s},
                        media(u"long"_s)));
        // An advert: three seconds at another picture size, in its own DASH.
        QVERIFY(RunTool(u"ffmpeg"_s,
                        {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                         u"testsrc2=size=160x120:rate=25:duration=3"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                         u"sine=frequency=880:duration=3"_s, u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-c:v"_s,
                         u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"25"_s, u"-c:a"_s, u"aac"_s, u"-f"_s,
                         u"dash"_s, u"-seg_duration"_s, u"1"_s, u"-use_template"_s, u"1"_s, u"-use_timeline"_s, u"1"_s,
                         u"out.mpd"_s},
                        media(u"ad"_s)));
        // Presentations of several Periods, each Period one of the DASH outputs above.
        QVERIFY(writePeriods(u"periods-advert.mpd"_s, {{u"ad"_s, 3.0}, {u"dash"_s, 6.0}}));
        // Three copies of the same DASH output, so every Period has equal codecs and size, 18
        // seconds in all. The advert manifest is 3 + 6 = 9 seconds.
        QVERIFY(writePeriods(u"periods-three.mpd"_s, {{u"dash"_s, 6.0}, {u"dash"_s, 6.0}, {u"dash"_s, 6.0}}));
        // Started only after all media are on disk, so that no request can arrive for a file still
        // being written.
        m_origin = new FolderOrigin(m_media.path(), this);
        QVERIFY(m_origin->isListening());
    }

    // Resets the shared origin so that no state carries from one test to the next.
    void init()
    {
        // Iterates over a copy of held, so changes release makes to held do not disturb the loop.
        // Without the release, a segment held by a failed test would stay unanswered.
        for (const QString& path : QSet<QString>(m_origin->held))
            m_origin->release(path);
        // maxInFlight is not reset here; connectionsAtOnce clears it itself just before it counts.
        m_origin->delayMs = 0;
        m_origin->busyLeft.clear();
        m_origin->missing.clear();
        m_origin->generated.clear();
        m_origin->requested.clear();
    }

    // ---- the offer ---------------------------------------------------------

    void offerListsVariantsBestFirst()
    {
        // One probe reads the HLS master first and then the DASH manifest. A second spy is made
        // for the later read, so that its first entry is the DASH offer.
        StreamProbe probe;
        QSignalSpy ready(&probe, &StreamProbe::Ready);
        probe.Read(m_origin->url(u"hls/master.m3u8"_s), {});
        QVERIFY(ready.wait(10000));
        const auto offer = ready.first().first().value<StreamOffer>();
        QCOMPARE(offer.kind, Playlists::Kind::Hls);
        // Three choices: the two video variants from var_stream_map, best first, then the audio
        // rendition alone.
        QCOMPARE(offer.choices.size(), 3);
        QVERIFY2(offer.choices.at(0).label.startsWith(u"320x240"_s), qPrintable(offer.choices.at(0).label));
        QVERIFY(offer.choices.at(1).label.startsWith(u"160x120"_s));
        // The video choice's audio is the absolute URL of the audio rendition's playlist p2.m3u8,
        // resolved against the origin.
        QCOMPARE(offer.choices.at(0).audioRef, m_origin->url(u"hls/p2.m3u8"_s));
        QVERIFY(offer.choices.at(2).audioOnly);
        QVERIFY(offer.choices.at(2).audioRef.isEmpty());
        // Three two-second segments, 6 seconds in total.
        QVERIFY(qAbs(offer.duration - 6.0) < 0.01);
        // bandwidth x duration
        QFile master(media(u"hls/master.m3u8"_s));
        QVERIFY(master.open(QIODevice::ReadOnly));
        const qint64 bandwidth = Playlists::ReadHls(master.readAll(), QUrl()).variants.at(0).bandwidth;
        QVERIFY(bandwidth > 0);
        // BANDWIDTH is in bits per second, so the estimate is bandwidth × seconds / 8 bytes. A
        // BANDWIDTH of 500000 over 6 s would give 375000 bytes. The test reads the real value from
        // the master file.
        QCOMPARE(offer.choices.at(0).approxBytes, qint64(double(bandwidth) * offer.duration / 8));
        // The offer lists the segment addresses it found, including the second segment of variant
        // 0.
        QVERIFY(offer.resources.contains(m_origin->url(u"hls/s0_001.ts"_s)));

        QSignalSpy dash(&probe, &StreamProbe::Ready);
        probe.Read(m_origin->url(u"dash/out.mpd"_s), {});
        QVERIFY(dash.wait(10000));
        const auto d = dash.first().first().value<StreamOffer>();
        QCOMPARE(d.kind, Playlists::Kind::Dash);
        QCOMPARE(d.choices.size(), 1);
        // DASH choices refer to Representation ids, not URLs; ffmpeg numbers video 0 and audio 1.
        QCOMPARE(d.choices.at(0).videoRef, u"0"_s);
        QCOMPARE(d.choices.at(0).audioRef, u"1"_s);
    }

    void offerRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("reason");
        // SAMPLE-AES with an skd key must end in Protected rather than Failed, so the reason
        // column is left empty and unused.
        QTest::newRow("DRM") << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\na.ts\n")
                             << true << QString();
        QTest::newRow("not a playlist") << QByteArray("<html>sorry</html>") << false << u"not an HLS playlist"_s;
        // loop.m3u8 resolves to gen/loop.m3u8 itself, so every read finds another master pointing
        // to the same list. The probe gives up beyond depth 3 instead of following it forever.
        QTest::newRow("nested too deep")
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nloop.m3u8\n") << false << u"deeper than 3"_s;
    }

    void offerRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isProtected);
        QFETCH(QString, reason);
        // Every row serves its body under the same generated path, so the nested row's relative
        // URI points back to itself.
        m_origin->generated.insert(u"gen/loop.m3u8"_s, [body] { return body; });
        StreamProbe probe;
        QSignalSpy ready(&probe, &StreamProbe::Ready);
        QSignalSpy prot(&probe, &StreamProbe::Protected);
        QSignalSpy failed(&probe, &StreamProbe::Failed);
        probe.Read(m_origin->url(u"gen/loop.m3u8"_s), {});
        // Waits for whichever signal comes first. ready must stay empty in every row.
        QTRY_VERIFY_WITH_TIMEOUT(prot.size() + failed.size() + ready.size() > 0, 10000);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(prot.size(), isProtected ? 1 : 0);
        if (!isProtected) {
            // Only non-protected rows reach Failed; the reason must appear in the described error.
            const QString why = failed.first().at(1).value<JobError>().describe();
            QVERIFY2(why.contains(reason), qPrintable(why));
        }
    }

    // ---- stream jobs -------------------------------------------------------

    void savesStreams_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("audio");
        QTest::addColumn<int>("width");
        QTest::newRow("HLS, separate audio") << u"hls/master.m3u8"_s << u"hls/p0.m3u8"_s << u"hls/p2.m3u8"_s << 320;
        QTest::newRow("HLS, the smaller variant") << u"hls/master.m3u8"_s << u"hls/p1.m3u8"_s << u"hls/p2.m3u8"_s << 160;
        QTest::newRow("HLS, AES-128") << u"enc/enc.m3u8"_s << u"enc/enc.m3u8"_s << QString() << 320;
        // The leading "=" marks a Representation id to pass as is, not a path to turn into an
        // origin URL.
        QTest::newRow("DASH, separate audio") << u"dash/out.mpd"_s << u"=0"_s << u"=1"_s << 320;
    }

    void savesStreams()
    {
        QFETCH(QString, url);
        QFETCH(QString, video);
        QFETCH(QString, audio);
        QFETCH(int, width);
        QTemporaryDir out;
        // An empty ref stays empty (the encrypted row has no separate audio). "=0" becomes "0",
        // and a path such as "hls/p2.m3u8" becomes the origin's absolute URL for it.
        const auto ref = [this](const QString& r) {
            return r.isEmpty() ? QString() : r.startsWith(u'=') ? r.mid(1) : m_origin->url(r);
        };
        // Cancelled is the preset, so a job that never emits Ended fails the Finished check.
        Job::Outcome outcome = Job::Outcome::Cancelled;
        auto job = runJob(spec(out.path(), m_origin->url(url), ref(video), ref(audio)), &outcome);
        // The error description is printed only when the job did not finish.
        QVERIFY2(outcome == Job::Outcome::Finished, qPrintable(job->error().describe()));
        const QString file = out.filePath(u"clip.mp4"_s);
        const MediaInfo p = ProbeMedia(file);
        QVERIFY2(p.codecs.contains(u"h264"_s) && p.codecs.contains(u"aac"_s), qPrintable(p.codecs.join(u',')));
        QCOMPARE(p.width, width);
        // All rows come from six-second sources; 0.1 s allows for container and codec timing.
        QVERIFY2(qAbs(p.duration - 6.0) <= 0.1, qPrintable(QString::number(p.duration)));
        // Nothing is left beside the file.
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"clip.mp4"_s});
        // The job's own progress must also say Finished, not only the Ended signal.
        QCOMPARE(job->progress().state, JobState::Finished);
    }

    // Every Period of a presentation in one file: joined as they are where
    // the Periods agree, re-encoded to the programme's size where an advert
    // of another size is cut in; the row says which.
    void savesEveryPeriod_data()
    {
        QTest::addColumn<QString>("manifest");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("note");
        QTest::newRow("an advert at another size, then the film")
            << u"periods-advert.mpd"_s << 9.0
            << u"The 2 parts (Periods) of the stream differ (160x120, 320x240): joined by re-encoding at 320x240."_s;
        QTest::newRow("three Periods of equal codecs")
            << u"periods-three.mpd"_s << 18.0 << u"Joined from 3 parts (Periods) of the stream without re-encoding."_s;
    }

    void savesEveryPeriod()
    {
        QFETCH(QString, manifest);
        QFETCH(double, seconds);
        QFETCH(QString, note);
        StreamOffer offer;
        probeOffer(manifest, &offer);
        // The offer's duration must be the sum of the Period durations: 9 for the advert row, 18
        // for three copies.
        QVERIFY(qAbs(offer.duration - seconds) < 1e-6);
        QCOMPARE(offer.choices.first().label.section(u',', 0, 0), u"320x240"_s); // the film's, not the advert's
        QTemporaryDir out;
        Job::Outcome outcome = Job::Outcome::Cancelled;
        // The longer timeout leaves room for re-encoding when the advert's size differs.
        auto job = runJob(spec(out.path(), m_origin->url(manifest), offer.choices.first().videoRef,
                               offer.choices.first().audioRef),
                          &outcome, 120000);
        QVERIFY2(outcome == Job::Outcome::Finished, qPrintable(job->error().describe()));
        const QString file = out.filePath(u"clip.mp4"_s);
        const MediaInfo info = ProbeMedia(file);
        // Exactly one video and one audio stream: the Periods are joined into the same two tracks,
        // not appended as extra ones.
        QCOMPARE(info.codecs, (QStringList{u"h264"_s, u"aac"_s}));
        QCOMPARE(info.width, 320);
        QVERIFY2(qAbs(info.duration - seconds) <= 0.15, qPrintable(QString::number(info.duration)));
        // It plays through: every frame decodes.
        QVERIFY(RunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-xerror"_s, u"-i"_s, file, u"-f"_s, u"null"_s, u"-"_s}));
        // The job's note says whether Periods were copied or re-encoded; each row names the text
        // it expects.
        QVERIFY2(job->progress().note.contains(note), qPrintable(job->progress().note));
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"clip.mp4"_s});
    }

    void resumesOnlyMissingSegments_data()
    {
        QTest::addColumn<bool>("savedList");
        QTest::newRow("after a Stop, from the saved list") << true;
        // Killed before the list was saved: the finished segment files are enough.
        QTest::newRow("after a kill, from the work folder") << false;
    }

    void resumesOnlyMissingSegments()
    {
        QFETCH(bool, savedList);
        QTemporaryDir out;
        // Each answer waits 150 ms, so the Stop falls while segments are still being fetched.
        m_origin->delayMs = 150;
        StreamJob::Spec s = spec(out.path(), m_origin->url(u"hls/master.m3u8"_s), m_origin->url(u"hls/p0.m3u8"_s),
                                 m_origin->url(u"hls/p2.m3u8"_s));
        // With one connection, at most one segment is on its way when the job stops, which bounds
        // fetchedTwice below.
        s.settings.connections = 1;
        auto first = std::make_unique<StreamJob>(s);
        first->start();
        // Three finished segments, so there is something to skip when the job runs again.
        QTRY_VERIFY_WITH_TIMEOUT(first->segmentsDone() >= 3, 20000);
        first->stop();
        const auto done = first->progress();
        QVERIFY(!done.doneRanges.isEmpty() || !done.doneAudio.isEmpty());
        // The first job is destroyed before the second starts, so the two never work in the same
        // folder at once.
        first.reset();
        m_origin->delayMs = 0;
        // Keeps the first run's request log to compare with what the second run asks for.
        const QStringList before = m_origin->requested;
        m_origin->requested.clear();
        // The second run gets what the saved list keeps.
        if (savedList) {
            // Only the saved-list row passes the done ranges and validator. The other row starts
            // from a bare spec, and the job has to find the finished segments in its work folder.
            s.doneVideo = done.doneRanges;
            s.doneAudio = done.doneAudio;
            s.signature = done.validator;
        }
        s.settings.connections = 4;
        Job::Outcome outcome = Job::Outcome::Cancelled;
        auto second = runJob(s, &outcome);
        QVERIFY2(outcome == Job::Outcome::Finished, qPrintable(second->error().describe()));
        int fetchedTwice = 0;
        // Only segment files count. Playlists are read again on every run and would always match.
        for (const QString& path : std::as_const(m_origin->requested)) {
            if (path.endsWith(u".ts"_s) && before.contains(path))
                ++fetchedTwice;
        }
        // At most the one segment that was on its way at the Stop.
        QVERIFY2(fetchedTwice <= 1, qPrintable(m_origin->requested.join(u' ')));
        // Resumed or not, the file must be the full six seconds.
        QVERIFY(qAbs(ProbeMedia(out.filePath(u"clip.mp4"_s)).duration - 6.0) <= 0.1);
    }

    // The join runs while the segments come: with the last segment held
    // back by the server, ffmpeg has already written most of the file.
    void joinsWhileSegmentsCome()
    {
        // The last of the 24 one-second segments, numbered 000 to 023.
        const QString last = u"long/l023.ts"_s;
        QVERIFY(QFileInfo::exists(media(last)));
        qint64 before = 0;
        // Sums the bytes of the 23 segments that will arrive, leaving out the held one.
        for (const QFileInfo& f : QDir(media(u"long"_s)).entryInfoList({u"*.ts"_s}))
            before += f.fileName() == QFileInfo(last).fileName() ? 0 : f.size();
        // The origin does not answer this path until release, so the job cannot finish while the
        // checks below run.
        m_origin->held.insert(last);
        QTemporaryDir out;
        StreamJob::Spec s = spec(out.path(), m_origin->url(u"long/long.m3u8"_s), m_origin->url(u"long/long.m3u8"_s));
        StreamJob job(s);
        QSignalSpy ended(&job, &Job::Ended);
        job.start();
        const QString part = out.filePath(u"clip.mp4.part"_s);
        // 23 = 24 segments minus the held one; all others must be done.
        QTRY_COMPARE_WITH_TIMEOUT(job.segmentsDone(), 23, 20000);
        // Half the bytes of those 23 segments already in the .part file shows the join is writing
        // as segments arrive, not after the last one.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(part).size() >= before / 2,
                                  qPrintable(u"%1 of %2 bytes"_s.arg(QFileInfo(part).size()).arg(before)), 20000);
        // The job must still be waiting on the held segment at this point.
        QVERIFY(ended.isEmpty());
        m_origin->release(last);
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().first().value<Job::Outcome>(), Job::Outcome::Finished);
        // On success the .part file is renamed away and the work folder removed.
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(StreamJob::WorkFolderOf(out.filePath(u"clip.mp4"_s))));
        const MediaInfo info = ProbeMedia(out.filePath(u"clip.mp4"_s));
        QCOMPARE(info.codecs, (QStringList{u"h264"_s, u"aac"_s}));
        QVERIFY2(qAbs(info.duration - 24.0) <= 0.2, qPrintable(QString::number(info.duration)));
    }

    void connectionsAtOnce_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("most");
        // Rows give the job's connections and the network's total budget. The most seen at once is
        // the smaller of the two: for example 4 per job with 2 in the budget gives 2.
        QTest::newRow("one") << 1 << 32 << 1;
        QTest::newRow("four") << 4 << 32 << 4;
        QTest::newRow("four, two in total") << 4 << 2 << 2;
    }

    void connectionsAtOnce()
    {
        QFETCH(int, connections);
        QFETCH(int, total);
        QFETCH(int, most);
        Network network;
        // The budget belongs to this Network, handed to the job below through s.network, so no
        // other test's traffic draws on it.
        network.budget()->setTotal(total);
        // A request of an earlier job (stopped with one on its way) is
        // answered first: only this job's requests are counted.
        QTRY_COMPARE(m_origin->inFlight, 0);
        // 100 ms per answer makes requests overlap long enough for the origin to see how many run
        // at once.
        m_origin->delayMs = 100;
        // Cleared after inFlight is back to zero, so the peak counts only this job's requests.
        m_origin->maxInFlight = 0;
        m_origin->requested.clear();
        QTemporaryDir out;
        StreamJob::Spec s = spec(out.path(), m_origin->url(u"hls/master.m3u8"_s), m_origin->url(u"hls/p0.m3u8"_s),
                                 m_origin->url(u"hls/p2.m3u8"_s));
        s.settings.connections = connections;
        s.network = &network;
        Job::Outcome outcome = Job::Outcome::Cancelled;
        auto job = runJob(s, &outcome);
        QVERIFY2(outcome == Job::Outcome::Finished, qPrintable(job->error().describe()));
        // Every connection taken from the budget must be returned when the job ends.
        QCOMPARE(network.budget()->inUse(), 0); // every connection given back
        QVERIFY2(m_origin->maxInFlight == most,
                 qPrintable(u"%1 at once: %2"_s.arg(m_origin->maxInFlight).arg(m_origin->requested.join(u' '))));
    }

    void segmentFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("busy");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<QString>("reason");
        // With retries at 2 from spec(), two 503 answers are survived and the third attempt gets
        // the segment. Ten busy answers outlast the retries and fail the job.
        QTest::newRow("two 503s, then the segment") << u"hls/s0_001.ts"_s << 2 << false << true << QString();
        QTest::newRow("503 after the retries") << u"hls/s0_001.ts"_s << 10 << false << false
                                                << u"segment 1 (http://127.0.0.1:%1/hls/s0_001.ts): HTTP 503"_s;
        QTest::newRow("a segment that is gone") << u"hls/s2_002.ts"_s << 0 << true << false
                                                 << u"audio segment 2 (http://127.0.0.1:%1/hls/s2_002.ts): HTTP 404"_s;
        // The key row uses the encrypted stream; a missing key fails the job before any segment
        // can be decrypted.
        QTest::newRow("a key that does not answer") << u"enc/enc.key"_s << 0 << true << false
                                                     << u"the key http://127.0.0.1:%1/enc/enc.key did not answer: HTTP 404"_s;
    }

    void segmentFailures()
    {
        QFETCH(QString, path);
        QFETCH(int, busy);
        QFETCH(bool, gone);
        QFETCH(bool, finishes);
        QFETCH(QString, reason);
        // busyLeft counts how many 503 answers the path gets before it is served; missing makes it
        // answer 404.
        if (busy > 0)
            m_origin->busyLeft.insert(path, busy);
        if (gone)
            m_origin->missing.insert(path);
        QTemporaryDir out;
        const bool enc = path.startsWith(u"enc"_s);
        StreamJob::Spec s = enc ? spec(out.path(), m_origin->url(u"enc/enc.m3u8"_s), m_origin->url(u"enc/enc.m3u8"_s))
                                : spec(out.path(), m_origin->url(u"hls/master.m3u8"_s), m_origin->url(u"hls/p0.m3u8"_s),
                                       m_origin->url(u"hls/p2.m3u8"_s));
        Job::Outcome outcome = Job::Outcome::Cancelled;
        auto job = runJob(s, &outcome);
        QCOMPARE(outcome, finishes ? Job::Outcome::Finished : Job::Outcome::Failed);
        if (finishes) {
            // The map of the file: every video segment done, those that
            // failed on the way counted.
            const TransferMap map = TransferMap::Of(job->progress(), TransferMap::Kind::Segments);
            QCOMPARE(map.count(TransferMap::State::Done), map.total());
            QVERIFY(map.total() > 0);
            // Only the row whose retried path is a video segment (s0) mentions a segment tried
            // again; other finishing rows end with " done.".
            QVERIFY2(map.text().endsWith(busy > 0 && path.startsWith(u"hls/s0"_s) ? u", 1 tried again."_s : u" done."_s),
                     qPrintable(map.text()));
        }
        if (!finishes) {
            // startsWith allows the job to add more after the expected reason.
            QVERIFY2(job->error().describe().startsWith(reason.arg(m_origin->serverPort())),
                     qPrintable(job->error().describe()));
            // A failed job leaves no finished file under the target name.
            QVERIFY(!QFileInfo::exists(out.filePath(u"clip.mp4"_s)));
        }
    }

    void recordsLiveUntilStop()
    {
        // A live playlist that shows one more of the HLS segments every 300 ms.
        QElapsedTimer clock;
        clock.start();
        m_origin->generated.insert(u"hls/live.m3u8"_s, [&clock] {
            // One segment at first, two after 300 ms, three from 600 ms on. With no ENDLIST tag,
            // the list stays live.
            const int shown = qMin(3, 1 + int(clock.elapsed() / 300));
            QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
            for (int i = 0; i < shown; ++i)
                text += "#EXTINF:2.000000,\ns0_00" + QByteArray::number(i) + ".ts\n";
            return text;
        });
        QTemporaryDir out;
        JobScheduler scheduler;
        // Two connections at most for this scheduler's jobs.
        scheduler.setConnections([] { return 2; });
        JobScheduler::StreamRequest request;
        request.url = m_origin->url(u"hls/live.m3u8"_s);
        request.stream.videoRef = request.url;
        request.folder = out.path() + u'/';
        request.fileName = u"live.mp4"_s;
        request.format = u"Original Format(No Conversion)(*.mp4)"_s;
        // The second argument is true, as in saveToEnd.
        const QString key = scheduler.AddStream(request, true);
        // Recorded from the click: the first segment listed then, and those after.
        QTRY_VERIFY_WITH_TIMEOUT(m_origin->count(u"hls/s0_002.ts"_s) == 1, 15000);
        // The first done range ends at 3, so segments 0 to 2 are all recorded.
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.model()->Record(key).doneRanges.value(0).second == 3, 15000);
        QSignalSpy ended(&scheduler, &JobScheduler::JobEnded);
        scheduler.Stop(key);
        QVERIFY(ended.wait(20000));
        // Stopping a live recording ends as Finished, with what was recorded saved.
        QCOMPARE(ended.first().at(1).value<JobState>(), JobState::Finished);
        // The first segment is fetched only once, however often the list is read again.
        QCOMPARE(m_origin->count(u"hls/s0_000.ts"_s), 1);
        const MediaInfo p = ProbeMedia(out.filePath(u"live.mp4"_s));
        QVERIFY(p.codecs.contains(u"h264"_s));
        // Three two-second segments give 6 seconds.
        QVERIFY2(qAbs(p.duration - 6.0) <= 0.1, qPrintable(QString::number(p.duration)));
    }

    void aManifestPlayersAcceptIsOfferedAndSaved()
    {
        // What large sites' manifests carry and players play (ISO/IEC 23009-1
        // 5.3.5.2 makes @id mandatory; players tell representations apart by
        // place): a video without an id, an id used in two adaptation sets,
        // an attribute prefix never declared, and a TTML text track (stpp)
        // without contentType, which is no video.
        QFile ffmpegs(media(u"dash/out.mpd"_s));
        QVERIFY(ffmpegs.open(QIODevice::ReadOnly));
        const QString whole = QString::fromUtf8(ffmpegs.readAll());
        // ffmpeg's audio AdaptationSet has id 1; everything before it is the video part.
        const qsizetype audioAt = whole.indexOf(u"<AdaptationSet id=\"1\""_s);
        QVERIFY(audioAt > 0);
        QString video = whole.left(audioAt), audio = whole.mid(audioAt);
        // The template gets the literal id 0 first, so segment names still resolve once the video
        // Representation loses its id.
        video.replace(u"$RepresentationID$"_s, u"0"_s).replace(u"<Representation id=\"0\""_s, u"<Representation"_s);
        // Audio keeps id 1, which the text track added next repeats.
        audio.replace(u"$RepresentationID$"_s, u"1"_s);
        audio.replace(u"</Period>"_s,
                      u"<AdaptationSet yt:kind=\"cc\" mimeType=\"application/mp4\" codecs=\"stpp\" lang=\"en\">"
                      "<Representation id=\"1\" bandwidth=\"1\"><SegmentTemplate timescale=\"1000\" duration=\"2000\" "
                      "media=\"sub-$Number$.m4s\"/></Representation></AdaptationSet></Period>"_s);
        QString manifest = video + audio;
        // A prefix with no namespace declaration on the root, which the parser must accept.
        manifest.replace(u"<MPD "_s, u"<MPD yt:contentId=\"abc\" "_s);
        m_origin->generated.insert(u"dash/players.mpd"_s, [manifest] { return manifest.toUtf8(); });

        StreamOffer offer;
        probeOffer(u"dash/players.mpd"_s, &offer);
        // A failed check in probeOffer returns only from the helper, so this test stops here
        // instead of reading an empty offer.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(offer.choices.size(), 1); // the text track is no quality
        // The refs name representations by place rather than by id, since one id is missing and
        // another repeated.
        QCOMPARE(offer.choices.first().videoRef, u"#1.1"_s);
        QCOMPARE(offer.choices.first().audioRef, u"#2.1"_s);
        // The text track is left out of the choices but reported as something the file cannot
        // keep.
        QCOMPARE(offer.unkept.size(), 1);
        QVERIFY2(offer.unkept.first().contains(u"TTML cannot be kept"_s), qPrintable(offer.unkept.first()));

        QTemporaryDir out;
        JobScheduler::StreamRequest request;
        request.url = offer.url;
        request.stream.videoRef = offer.choices.first().videoRef;
        request.stream.audioRef = offer.choices.first().audioRef;
        MediaInfo p;
        saveToEnd(request, out.filePath(u"players.mp4"_s), &p);
        QVERIFY2(p.codecs.contains(u"h264"_s) && p.codecs.contains(u"aac"_s), qPrintable(p.codecs.join(u',')));
        QVERIFY2(qAbs(p.duration - 6.0) <= 0.1, qPrintable(QString::number(p.duration)));
    }

    void variablesOfTheMasterReachTheSegments()
    {
        // RFC 8216bis 4.4.2.3: a media playlist imports what its multivariant
        // playlist defines. The offer keeps the master's variables; the job,
        // made from the choice alone, still reads the segments' addresses.
        QFile plain(media(u"hls/p1.m3u8"_s));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        // The media playlist imports dir from its master. Each segment line gets the {$dir}/
        // prefix, so "s1_000.ts" only resolves once dir is defined.
        QByteArray imported = "#EXTM3U\n#EXT-X-DEFINE:IMPORT=\"dir\"\n";
        for (const QByteArray& line : plain.readAll().split('\n')) {
            if (line.startsWith("#EXTM3U"))
                continue;
            // Tags and blank lines are copied as they are; only URI lines are prefixed.
            imported += (line.isEmpty() || line.startsWith('#') ? line : "{$dir}/" + line) + '\n';
        }
        // dir is the origin's absolute URL of the hls folder, so {$dir}/s1_000.ts names the real
        // segment.
        const QByteArray dir = m_origin->url(u"hls"_s).toUtf8();
        m_origin->generated.insert(u"vars/master.m3u8"_s, [dir] {
            return "#EXTM3U\n#EXT-X-DEFINE:NAME=\"dir\",VALUE=\"" + dir +
                   "\"\n#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=160x120\nmedia.m3u8\n";
        });
        m_origin->generated.insert(u"vars/media.m3u8"_s, [imported] { return imported; });
        StreamOffer offer;
        probeOffer(u"vars/master.m3u8"_s, &offer);
        if (QTest::currentTestFailed())
            return;
        // The master's definition is kept in the offer, because the job is given the choice and
        // not the master.
        QCOMPARE(offer.variables.value(u"dir"_s), QString::fromUtf8(dir));
        QVERIFY2(qAbs(offer.duration - 6.0) <= 0.1, qPrintable(QString::number(offer.duration)));

        QTemporaryDir out;
        JobScheduler::StreamRequest request;
        request.url = offer.url;
        request.stream.videoRef = offer.choices.first().videoRef;
        // Without these variables, the job reading media.m3u8 alone could not expand {$dir}.
        request.stream.variables = offer.variables;
        MediaInfo p;
        saveToEnd(request, out.filePath(u"vars.mp4"_s), &p);
        // The segment was reached through the expanded address, and only once.
        QCOMPARE(m_origin->count(u"hls/s1_000.ts"_s), 1);
        QVERIFY2(qAbs(p.duration - 6.0) <= 0.1, qPrintable(QString::number(p.duration)));
    }

    void liveListThatChangesFails()
    {
        int fetches = 0;
        // The first fetch lists s0_000 at sequence 0; every later one lists a different segment at
        // the same sequence. fetches is captured by reference and counts each read.
        m_origin->generated.insert(u"hls/changing.m3u8"_s, [&fetches] {
            ++fetches;
            return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\n" +
                   QByteArray(fetches == 1 ? "s0_000.ts" : "s1_000.ts") + "\n";
        });
        QTemporaryDir out;
        Job::Outcome outcome = Job::Outcome::Cancelled;
        auto job = runJob(spec(out.path(), m_origin->url(u"hls/changing.m3u8"_s), m_origin->url(u"hls/changing.m3u8"_s)),
                          &outcome);
        QCOMPARE(outcome, Job::Outcome::Failed);
        // The failure is classed as a bad stream, not a network error.
        QCOMPARE(job->error().kind, ErrorKind::BadStream);
        QVERIFY2(job->error().describe().contains(u"changed between fetches"_s), qPrintable(job->error().describe()));
    }

    void recordsLiveDashUntilStop()
    {
        // A dynamic manifest whose timelines show one more segment every 300 ms.
        QElapsedTimer clock;
        clock.start();
        m_origin->generated.insert(u"dash/live.mpd"_s, [&clock] {
            // Same schedule as the HLS live list: one, two, then three segments every 300 ms.
            const int shown = qMin(3, 1 + int(clock.elapsed() / 300));
            // Audio durations in the 44100 timescale. Their sum is 264600, exactly 6 seconds,
            // matching the video's three 2-second segments.
            static const QList<qint64> audio = {88064, 89088, 87448};
            QByteArray video, sound;
            qint64 t = 0;
            for (int i = 0; i < shown; ++i) {
                // 25600 ticks in the 12800 timescale is 2 seconds per video segment, starting at i
                // × 25600.
                video += "<S t=\"" + QByteArray::number(i * 25600) + "\" d=\"25600\"/>";
                sound += "<S t=\"" + QByteArray::number(t) + "\" d=\"" + QByteArray::number(audio.at(i)) + "\"/>";
                // Each audio segment starts where the one before ended: 0, 88064, 177152.
                t += audio.at(i);
            }
            return "<MPD type=\"dynamic\" availabilityStartTime=\"2026-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT0.5S\">"
                   "<Period id=\"0\" start=\"PT0S\"><AdaptationSet contentType=\"video\"><Representation id=\"0\" "
                   "mimeType=\"video/mp4\" codecs=\"avc1\" bandwidth=\"1\" width=\"320\" height=\"240\">"
                   "<SegmentTemplate timescale=\"12800\" initialization=\"init-stream$RepresentationID$.m4s\" "
                   "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\" startNumber=\"1\"><SegmentTimeline>" +
                   video + "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet>"
                   "<AdaptationSet contentType=\"audio\"><Representation id=\"1\" mimeType=\"audio/mp4\" "
                   "codecs=\"mp4a.40.2\" bandwidth=\"1\"><SegmentTemplate timescale=\"44100\" "
                   "initialization=\"init-stream$RepresentationID$.m4s\" "
                   "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\" startNumber=\"1\"><SegmentTimeline>" +
                   sound + "</SegmentTimeline></SegmentTemplate></Representation></AdaptationSet></Period></MPD>";
        });
        QTemporaryDir out;
        JobScheduler scheduler;
        scheduler.setConnections([] { return 2; });
        const QString key = scheduler.AddStream(liveRequest(u"dash/live.mpd"_s, out.path()), true);
        // Segments are counted from the first one seen of their Period: the three shown are 0 to 2.
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.model()->Record(key).doneRanges.value(0).second == 3, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(scheduler.model()->Record(key).doneAudio.value(0).second == 3, 15000);
        QSignalSpy ended(&scheduler, &JobScheduler::JobEnded);
        scheduler.Stop(key);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.first().at(1).value<JobState>(), JobState::Finished);
        const MediaInfo p = ProbeMedia(out.filePath(u"live.mp4"_s));
        QVERIFY2(p.codecs.contains(u"h264"_s) && p.codecs.contains(u"aac"_s), qPrintable(p.codecs.join(u',')));
        QVERIFY2(qAbs(p.duration - 6.0) <= 0.1, qPrintable(QString::number(p.duration)));
    }

    // A live presentation whose next Period (an advert, of other size and
    // numbering) appears while it is recorded: the recording follows it and
    // saves both parts in one file.
    void recordsLiveDashAcrossPeriods()
    {
        // The programme's Period starts at 0 and the advert's at 6 s, right after the programme's
        // six seconds.
        const QByteArray programme = periodOf(u"dash"_s, "id=\"main\" start=\"PT0S\"");
        const QByteArray advert = periodOf(u"ad"_s, "id=\"advert\" start=\"PT6S\"");
        QVERIFY(!programme.isEmpty() && !advert.isEmpty());
        bool advertShown = false;
        // advertShown is captured by reference, so flipping it changes the next manifest the job
        // reads.
        m_origin->generated.insert(u"live-periods.mpd"_s, [&] {
            return "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                   "availabilityStartTime=\"2026-01-01T00:00:00Z\" minimumUpdatePeriod=\"PT0.3S\">" +
                   programme + (advertShown ? advert : QByteArray()) + "</MPD>";
        });
        QTemporaryDir out;
        JobScheduler scheduler;
        scheduler.setConnections([] { return 2; });
        const QString key = scheduler.AddStream(liveRequest(u"live-periods.mpd"_s, out.path()), true);
        // The programme's last segment is recorded; then the advert comes.
        QTRY_VERIFY_WITH_TIMEOUT(!scheduler.model()->Record(key).doneRanges.isEmpty(), 15000);
        advertShown = true;
        const auto advertDone = [&scheduler, &key](int track) {
            const auto record = scheduler.model()->Record(key);
            const auto ranges = track == 0 ? record.doneRanges : record.doneAudio;
            // Advert segments are numbered from PeriodStride, so its three one-second segments end
            // at PeriodStride + 3.
            return !ranges.isEmpty() && ranges.last().second == LivePeriods::PeriodStride + 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(advertDone(0) && advertDone(1), 15000);
        QSignalSpy ended(&scheduler, &JobScheduler::JobEnded);
        scheduler.Stop(key);
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.first().at(1).value<JobState>(), JobState::Finished);
        const MediaInfo p = ProbeMedia(out.filePath(u"live.mp4"_s));
        QCOMPARE(p.codecs, (QStringList{u"h264"_s, u"aac"_s}));
        // The programme's last two seconds and the advert's three.
        QVERIFY2(qAbs(p.duration - 5.0) <= 0.15, qPrintable(QString::number(p.duration)));
        // The advert is 160x120 and the programme 320x240, so the join must re-encode and say so
        // in the note.
        QVERIFY2(scheduler.model()->Record(key).note.contains(u"joined by re-encoding"_s),
                 qPrintable(scheduler.model()->Record(key).note));
    }

    void savedListKeepsStreamJobs()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"joblist.json"_s);
        JobScheduler scheduler;
        JobScheduler::StreamRequest request;
        // Nothing answers on port 1; this test only saves and loads the job list.
        request.url = u"http://127.0.0.1:1/x.mpd"_s;
        request.stream.videoRef = u"v1"_s;
        request.stream.audioRef = u"a1"_s;
        request.folder = folder.path() + u'/';
        request.fileName = u"x.mp4"_s;
        // The second argument is false here, unlike in the other tests that call AddStream.
        const QString key = scheduler.AddStream(request, false);
        JobRecord r = scheduler.model()->Record(key);
        // Two video ranges with a gap, and one audio range, so the check also covers ranges that
        // are not contiguous.
        r.doneRanges = {{0, 5}, {7, 9}};
        r.doneAudio = {{1, 2}};
        scheduler.model()->SetRecord(key, r);
        {
            // The store is scoped so it is destroyed after saving, before a second scheduler loads
            // the same file.
            JobListStore store(&scheduler, path);
            QVERIFY(store.SaveNow());
        }
        JobScheduler again;
        JobListStore store(&again, path);
        QVERIFY(store.Load(false));
        // Records are looked up by the original key, so the key must survive the round trip.
        const JobRecord back = again.model()->Record(key);
        QCOMPARE(back.spec.stream.videoRef, u"v1"_s);
        QCOMPARE(back.spec.stream.audioRef, u"a1"_s);
        QCOMPARE(back.doneRanges, r.doneRanges);
        QCOMPARE(back.doneAudio, r.doneAudio);
        // The loaded row must still be known as a stream job, not a plain download.
        QVERIFY(JobScheduler::IsStream(*again.model(), key));
        // Delete takes the stream's work folder with the row.
        QVERIFY(QDir().mkpath(StreamJob::WorkFolderOf(folder.filePath(u"x.mp4"_s))));
        again.Delete(key);
        QVERIFY(!QFileInfo::exists(StreamJob::WorkFolderOf(folder.filePath(u"x.mp4"_s))));
    }
};

QTEST_MAIN(TestStreams)
#include "tst_streams.moc"
