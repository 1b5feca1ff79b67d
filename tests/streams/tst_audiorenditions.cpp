// A stream with its audio in two languages and two subtitle tracks, made by
// ffmpeg as HLS and as DASH (the WebVTT segments written here, as packagers
// write them) and served from 127.0.0.1: the offer lists the renditions with
// the default one first, and a job saves the one chosen, or all of them,
// tagged with their languages and names, with the subtitles at their times.

#include "FolderOrigin.h"
#include "Media.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "streams/StreamProbe.h"
#include "streams/WebVtt.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shared ffmpeg arguments. Three lavfi sources (a 4 s 320x240 25 fps test picture and two 4 s
// tones at 440 and 880 Hz) are mapped as one video and two audio streams. "-g 25" gives a key
// frame every second, so 2-second segments can start on one. Callers append the output format
// options.
QStringList ffmpegInputs()
{
    return {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"testsrc=size=320x240:rate=25:duration=4"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"sine=frequency=440:duration=4"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=880:duration=4"_s,
            u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-map"_s, u"2:a"_s, u"-c:v"_s, u"libx264"_s,
            u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"25"_s, u"-c:a"_s, u"aac"_s};
}

// A file's streams of a type as "language/title/default".
QStringList streamTags(const QString& file, const QString& type)
{
    // Each stream of the wanted `codec_type` becomes language/handler_name/default-disposition.
    // The two-string `arg` fills %1 and %2, then the integer `arg` fills %3, giving for example
    // "deu/Deutsch/1".
    QStringList tags;
    for (const QJsonValue& s : ProbeStreams(file))
        if (s[u"codec_type"_s].toString() == type)
            tags << u"%1/%2/%3"_s.arg(s[u"tags"_s][u"language"_s].toString(), s[u"tags"_s][u"handler_name"_s].toString())
                        .arg(s[u"disposition"_s][u"default"_s].toInt());
    return tags;
}

// The cues of a file's subtitle stream as ffmpeg reads them back.
QList<WebVtt::Cue> cuesIn(const QString& file, int stream)
{
    // `SubtitleText` gives the stream's text as ffmpeg writes it, and `WebVtt::ReadCues` turns it
    // back into timed cues for comparison.
    return WebVtt::ReadCues(SubtitleText(file, stream), std::nullopt);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opened and every byte was written, so a short write fails the
    // calling `QVERIFY`.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be read yields an empty array, so a later replace finds nothing and the
    // following checks fail.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A cue in two-second segments: "Across the boundary" plays from 1.8 s to
// 2.6 s, over the first boundary. The English segments repeat it in both,
// the German ones cut it in two.
QByteArray subtitleSegment(bool german, int index, const QByteArray& header, qint64 shiftMs)
{
    // Every cue time is moved by `shiftMs`: HLS segments pass 10000 to match LOCAL 10 s in their
    // timestamp map, and DASH segments pass 0.
    const auto at = [shiftMs](qint64 ms) { return WebVtt::Timestamp(ms + shiftMs); };
    // The German line is given as UTF-8 bytes. It is read back with `fromUtf8` when the cues are
    // compared.
    const QByteArray across = german ? QByteArray("\xC3\x9C" "ber die Grenze") : QByteArray("Across the boundary");
    // The header line follows "WEBVTT": HLS passes its X-TIMESTAMP-MAP, DASH passes nothing, which
    // leaves a blank line.
    QByteArray out = "WEBVTT\n" + header + "\n";
    if (index == 0) {
        out += at(500) + " --> " + at(1500) + "\n" + (german ? "Hallo eins" : "Hello one") + "\n\n";
        // In segment 0 the English cue runs 1800 to 2600 ms, past the 2000 ms boundary. The German
        // one stops at 2000.
        out += at(1800) + " --> " + at(german ? 2000 : 2600) + "\n" + across + "\n";
    } else {
        // In segment 1 the English cue is repeated from 1800, and the German one resumes at 2000.
        // A saved track must show each as one cue from 1800 to 2600.
        out += at(german ? 2000 : 1800) + " --> " + at(2600) + "\n" + across + "\n\n";
        out += at(3000) + " --> " + at(3500) + "\n" + (german ? "Dritte Zeile" : "Third line") + "\n";
    }
    return out;
}

} // namespace

// Slots run in declaration order after `initTestCase`, which builds the media once and starts
// `m_origin`. Each test then reads the offer afresh through `offerOf`.
class tst_AudioRenditions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void theOfferListsThemDefaultFirst_data();
    void theOfferListsThemDefaultFirst();
    void theChosenOneIsSavedAndTagged_data();
    void theChosenOneIsSavedAndTagged();
    void allOfThemWithSubtitles_data();
    void allOfThemWithSubtitles();
    void subtitlesThatCannotBeHadAreLeftOut_data();
    void subtitlesThatCannotBeHadAreLeftOut();

private:
    // Probes a served path and returns the first `StreamOffer` emitted. When `Ready` does not come
    // within 10 s it returns a default offer, whose empty choices fail the callers' first check.
    StreamOffer offerOf(const QString& path);

    QTemporaryDir m_media;
    // Created only once every file exists, so the origin serves the finished folder.
    std::unique_ptr<FolderOrigin> m_origin;
};

void tst_AudioRenditions::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(QDir().mkpath(m_media.filePath(u"hls"_s)) && QDir().mkpath(m_media.filePath(u"dash"_s)));
    // HLS output: `var_stream_map` puts the video in audio group "aud" with two renditions,
    // English marked default. The segment pattern's %v takes the rendition name, giving files such
    // as "sDeutsch_000.ts".
    QVERIFY(RunTool(u"ffmpeg"_s,
                    ffmpegInputs() + QStringList{u"-f"_s, u"hls"_s, u"-hls_time"_s, u"2"_s, u"-hls_playlist_type"_s,
                                                 u"vod"_s, u"-master_pl_name"_s, u"master.m3u8"_s,
                                                 u"-var_stream_map"_s,
                                                 u"v:0,agroup:aud a:0,agroup:aud,language:eng,name:English,default:yes "
                                                 "a:1,agroup:aud,language:deu,name:Deutsch"_s,
                                                 u"-hls_segment_filename"_s, u"s%v_%03d.ts"_s, u"p%v.m3u8"_s},
                    m_media.filePath(u"hls"_s)));
    // DASH output: languages set as stream metadata, 2-second segments and one adaptation set each
    // for the video and the two audio streams.
    QVERIFY(RunTool(u"ffmpeg"_s,
                    ffmpegInputs() + QStringList{u"-metadata:s:a:0"_s, u"language=eng"_s, u"-metadata:s:a:1"_s,
                                                 u"language=deu"_s, u"-f"_s, u"dash"_s, u"-seg_duration"_s, u"2"_s,
                                                 u"-adaptation_sets"_s, u"id=0,streams=v id=1,streams=1 id=2,streams=2"_s,
                                                 u"out.mpd"_s},
                    m_media.filePath(u"dash"_s)));
    // HLS subtitles on the video's MPEG-TS clock, as players map them: the
    // cue times count from LOCAL 10 s, which is where the video starts.
    QByteArray start;
    // ffprobe reads the first video segment's start time in seconds into `start`.
    QVERIFY(RunTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=start_time"_s, u"-of"_s,
                                   u"csv=p=0"_s, m_media.filePath(u"hls/s0_000.ts"_s)},
                    {}, &start));
    // The MPEG-TS clock runs at 90 kHz, so a start of 1.4 s maps to 126000. Pairing it with LOCAL
    // 10 s makes a cue written at 10500 ms play 0.5 s into the video.
    const QByteArray map = "X-TIMESTAMP-MAP=MPEGTS:" + QByteArray::number(qRound64(start.trimmed().toDouble() * 90000)) +
                           ",LOCAL:00:00:10.000\n";
    for (const QString& lang : {u"en"_s, u"de"_s}) {
        QByteArray list = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        // Two subtitle segments per language. The HLS files are numbered from 0 and listed in the
        // playlist; the DASH files are numbered from 1 to match the template's `startNumber`.
        for (int i = 0; i < 2; ++i) {
            list += "#EXTINF:2.0,\nsub_" + lang.toLatin1() + "_" + QByteArray::number(i) + ".vtt\n";
            QVERIFY(writeFile(m_media.filePath(u"hls/sub_%1_%2.vtt"_s.arg(lang).arg(i)),
                              subtitleSegment(lang == u"de"_s, i, map, 10000)));
            QVERIFY(writeFile(m_media.filePath(u"dash/sub_%1_%2.vtt"_s.arg(lang).arg(i + 1)),
                              subtitleSegment(lang == u"de"_s, i, {}, 0)));
        }
        // "#EXT-X-ENDLIST" marks the subtitle playlist as complete, like the VOD playlists ffmpeg
        // writes.
        QVERIFY(writeFile(m_media.filePath(u"hls/sub_%1.m3u8"_s.arg(lang)), list + "#EXT-X-ENDLIST\n"));
    }
    QByteArray master = readFile(m_media.filePath(u"hls/master.m3u8"_s));
    // The variant line is found through the AUDIO attribute ffmpeg writes and is given the "subs"
    // subtitle group as well.
    master.replace("AUDIO=\"group_aud\"", "AUDIO=\"group_aud\",SUBTITLES=\"subs\"");
    // The two subtitle `EXT-X-MEDIA` entries are inserted before the `#EXT-X-STREAM-INF` text,
    // with English as the default.
    master.replace("#EXT-X-STREAM-INF",
                   "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",DEFAULT=YES,LANGUAGE=\"en\","
                   "URI=\"sub_en.m3u8\"\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"Deutsch\",LANGUAGE=\"de\","
                   "URI=\"sub_de.m3u8\"\n#EXT-X-STREAM-INF");
    // Confirms the replace found ffmpeg's attribute, so a different playlist layout fails here and
    // not in a later test.
    QVERIFY(master.contains("SUBTITLES=\"subs\""));
    QVERIFY(writeFile(m_media.filePath(u"hls/master.m3u8"_s), master));
    // DASH: the English track one file, the German one in segments.
    QByteArray en = subtitleSegment(false, 0, {}, 0) + "\n" + subtitleSegment(false, 1, {}, 0).mid(8);
    QVERIFY(writeFile(m_media.filePath(u"dash/sub_en.vtt"_s), en));
    QByteArray mpd = readFile(m_media.filePath(u"dash/out.mpd"_s));
    // Three sets are added before "</Period>". English is one file through `BaseURL`, labelled by
    // a `Label` element. German uses 2-second numbered segments, labelled by an attribute. A JPEG
    // thumbnail set has no served files, and the tests below expect only the two text sets as
    // subtitles.
    mpd.replace("</Period>",
                "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"en\"><Label>English</Label>"
                "<Representation id=\"sub-en\" bandwidth=\"256\"><BaseURL>sub_en.vtt</BaseURL></Representation>"
                "</AdaptationSet>\n"
                "<AdaptationSet contentType=\"text\" mimeType=\"text/vtt\" lang=\"de\" label=\"Deutsch\">"
                "<Representation id=\"sub-de\" bandwidth=\"256\"><SegmentTemplate timescale=\"1\" duration=\"2\" "
                "startNumber=\"1\" media=\"sub_de_$Number$.vtt\"/></Representation></AdaptationSet>\n"
                "<AdaptationSet contentType=\"image\" mimeType=\"image/jpeg\"><Representation id=\"thumbs\" "
                "bandwidth=\"1000\"><SegmentTemplate duration=\"2\" media=\"thumb_$Number$.jpg\"/></Representation>"
                "</AdaptationSet></Period>");
    QVERIFY(writeFile(m_media.filePath(u"dash/out.mpd"_s), mpd));
    m_origin = std::make_unique<FolderOrigin>(m_media.path());
    QVERIFY(m_origin->isListening());
}

StreamOffer tst_AudioRenditions::offerOf(const QString& path)
{
    StreamProbe probe;
    QSignalSpy ready(&probe, &StreamProbe::Ready);
    // The empty list means the probe sends no extra header fields.
    probe.Read(m_origin->url(path), {});
    if (!ready.wait(10000))
        return {};
    // The first `Ready` signal's first argument is the offer.
    return ready.first().first().value<StreamOffer>();
}

void tst_AudioRenditions::theOfferListsThemDefaultFirst_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QStringList>("subtitles");
    // ffmpeg names HLS renditions audio_1, audio_2 whatever it is told.
    QTest::newRow("HLS") << u"hls/master.m3u8"_s << QStringList{u"audio_1 (eng)"_s, u"audio_2 (deu)"_s}
                         << QStringList{u"eng"_s, u"deu"_s} << QStringList{u"English (en)"_s, u"Deutsch (de)"_s};
    // For DASH the audio label is the language alone, as the expected lists give it.
    QTest::newRow("DASH") << u"dash/out.mpd"_s << QStringList{u"eng"_s, u"deu"_s} << QStringList{u"eng"_s, u"deu"_s}
                          << QStringList{u"English (en)"_s, u"Deutsch (de)"_s};
}

void tst_AudioRenditions::theOfferListsThemDefaultFirst()
{
    QFETCH(QString, path);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, languages);
    QFETCH(QStringList, subtitles);
    const StreamOffer offer = offerOf(path);
    QVERIFY(!offer.choices.isEmpty());
    // Only the first choice is examined; the tests treat it as the best one.
    const StreamOffer::Choice& best = offer.choices.first();
    QStringList shown, langs;
    for (const StreamOffer::Audio& a : best.audios) {
        shown << a.label;
        langs << a.language;
    }
    QCOMPARE(shown, labels);
    QCOMPARE(langs, languages);
    QStringList texts;
    for (const StreamOffer::Audio& t : best.subtitles)
        texts << t.label;
    // Both subtitle forms, Label element or label attribute, must yield "Name (lang)".
    QCOMPARE(texts, subtitles);
    // The subtitle playlists are the stream's own, never offers of their own.
    if (path.startsWith(u"hls"_s))
        QVERIFY(offer.resources.contains(m_origin->url(u"hls/sub_de.m3u8"_s)));
    // The default rendition is what the choice plays unless another is picked.
    QCOMPARE(best.audioRef, best.audios.first().ref);
}

void tst_AudioRenditions::theChosenOneIsSavedAndTagged_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("HLS") << u"hls/master.m3u8"_s;
    QTest::newRow("DASH") << u"dash/out.mpd"_s;
}

void tst_AudioRenditions::theChosenOneIsSavedAndTagged()
{
    QFETCH(QString, path);
    const StreamOffer offer = offerOf(path);
    // Both renditions must be offered, since index 1 is taken below as the German one.
    QVERIFY(!offer.choices.isEmpty() && offer.choices.first().audios.size() == 2);
    const StreamOffer::Choice& best = offer.choices.first();
    // A reference into `offer`, which lives until the end of the test.
    const StreamOffer::Audio& german = best.audios.at(1);
    QTemporaryDir out;
    JobScheduler scheduler;
    // The scheduler reads its connection count through a callable; two are used here.
    scheduler.setConnections([] { return 2; });
    JobScheduler::StreamRequest request;
    request.url = offer.url;
    request.stream.videoRef = best.videoRef;
    request.stream.audioRef = german.ref;
    request.stream.audioLanguage = german.language;
    // The name is set explicitly, and the saved stream's handler name must then read "Deutsch".
    request.stream.audioName = u"Deutsch"_s;
    request.folder = out.path() + u'/';
    request.fileName = u"film.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    m_origin->requested.clear();
    const QString key = scheduler.AddStream(request, true);
    // Polls the job's state for up to 60 s, while ffmpeg and the network work in this thread's
    // event loop.
    QTRY_COMPARE_WITH_TIMEOUT(scheduler.model()->State(key), JobState::Finished, 60000);
    // Only the chosen rendition is saved, tagged with its language and name and marked default.
    QCOMPARE(streamTags(out.filePath(u"film.mp4"_s), u"audio"_s), QStringList{u"deu/Deutsch/1"_s});
    // The German rendition's pieces were fetched, the English one's not.
    if (path.startsWith(u"hls"_s)) {
        QCOMPARE(m_origin->count(u"hls/sDeutsch_000.ts"_s), 1);
        QCOMPARE(m_origin->count(u"hls/sEnglish_000.ts"_s), 0);
    }
    // The source lasts 4 s; the 3.5 s bound tolerates segment rounding and still catches a
    // cut-short save.
    QVERIFY(ProbeMedia(out.filePath(u"film.mp4"_s)).duration > 3.5);
}

void tst_AudioRenditions::allOfThemWithSubtitles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("beside");
    QTest::newRow("HLS") << u"hls/master.m3u8"_s << false;
    QTest::newRow("DASH, subtitles also beside") << u"dash/out.mpd"_s << true;
}

void tst_AudioRenditions::allOfThemWithSubtitles()
{
    QFETCH(QString, path);
    QFETCH(bool, beside);
    const StreamOffer offer = offerOf(path);
    QVERIFY(!offer.choices.isEmpty());
    const StreamOffer::Choice& best = offer.choices.first();
    QCOMPARE(best.audios.size(), 2);
    QCOMPARE(best.subtitles.size(), 2);
    QTemporaryDir out;
    JobScheduler scheduler;
    // Whether subtitles are also written as files beside the film comes from this callable, set
    // per row.
    scheduler.setConnections([] { return 3; });
    scheduler.setSubtitlesBeside([beside] { return beside; });
    JobScheduler::StreamRequest request;
    request.url = offer.url;
    request.stream.videoRef = best.videoRef;
    request.stream.audioRef = best.audios.at(0).ref;
    request.stream.audioLanguage = best.audios.at(0).language;
    request.stream.audioName = u"English"_s;
    // The English rendition goes in the main audio fields, and German is an extra track that is
    // not default. Only the first listed subtitle is marked default.
    request.stream.tracks = {{StreamTrack::Type::Audio, best.audios.at(1).ref, best.audios.at(1).language, u"Deutsch"_s, false}};
    for (const StreamOffer::Audio& t : best.subtitles)
        request.stream.tracks << StreamTrack{StreamTrack::Type::Subtitles, t.ref, t.language, t.name, t.ref == best.subtitles.first().ref};
    request.folder = out.path() + u'/';
    request.fileName = u"film.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    const QString key = scheduler.AddStream(request, true);
    QTRY_COMPARE_WITH_TIMEOUT(scheduler.model()->State(key), JobState::Finished, 60000);
    const QString film = out.filePath(u"film.mp4"_s);
    QVERIFY(ProbeMedia(film).duration > 3.5);
    // Each rendition its own stream, the stream's default one marked so.
    QCOMPARE(streamTags(film, u"audio"_s), (QStringList{u"eng/English/1"_s, u"deu/Deutsch/0"_s}));
    QCOMPARE(streamTags(film, u"subtitle"_s), (QStringList{u"eng/English/1"_s, u"deu/Deutsch/0"_s}));
    // Every cue once, at its time; the one over the boundary too.
    const auto texts = [](const QList<WebVtt::Cue>& cues) {
        QStringList said;
        for (const WebVtt::Cue& c : cues)
            said << QString::fromUtf8(c.text);
        return said;
    };
    const QList<WebVtt::Cue> english = cuesIn(film, 0);
    const QList<WebVtt::Cue> german = cuesIn(film, 1);
    // Three cues each: the English repeat and the German halves across the boundary have each
    // become a single cue.
    QCOMPARE(texts(english), (QStringList{u"Hello one"_s, u"Across the boundary"_s, u"Third line"_s}));
    QCOMPARE(texts(german), (QStringList{u"Hallo eins"_s, u"Über die Grenze"_s, u"Dritte Zeile"_s}));
    for (const QList<WebVtt::Cue>& cues : {english, german}) {
        // 40 ms is one frame at 25 fps. The boundary cue must start near 1800 and end near 2600 ms
        // in both languages.
        QVERIFY2(qAbs(cues.at(1).startMs - 1800) <= 40, qPrintable(QString::number(cues.at(1).startMs)));
        QVERIFY2(qAbs(cues.at(1).endMs - 2600) <= 40, qPrintable(QString::number(cues.at(1).endMs)));
    }
    // Beside files take the film's base name and the short language code of each track.
    QCOMPARE(QFileInfo::exists(out.filePath(u"film.de.vtt"_s)), beside);
    QCOMPARE(QFileInfo::exists(out.filePath(u"film.en.vtt"_s)), beside);
    // No "film.mp4.parts" entry may remain after a finished job.
    QVERIFY(!QFileInfo::exists(out.filePath(u"film.mp4.parts"_s)));
    // The job list keeps the tracks, so a later start saves the same ones.
    QCOMPARE(scheduler.model()->Record(key).spec.stream.tracks, request.stream.tracks);
}

void tst_AudioRenditions::subtitlesThatCannotBeHadAreLeftOut_data()
{
    // `FolderOrigin` answers the listed path with 404.
    QTest::addColumn<QString>("missing"); // answered 404
    QTest::newRow("a segment") << u"hls/sub_de_1.vtt"_s;
    QTest::newRow("the playlist") << u"hls/sub_de.m3u8"_s;
}

void tst_AudioRenditions::subtitlesThatCannotBeHadAreLeftOut()
{
    QFETCH(QString, missing);
    const StreamOffer offer = offerOf(u"hls/master.m3u8"_s);
    QVERIFY(!offer.choices.isEmpty());
    const StreamOffer::Choice& best = offer.choices.first();
    QCOMPARE(best.subtitles.size(), 2);
    m_origin->missing.insert(missing);
    // The scope guard empties `missing` even when a check returns early, so the next row and later
    // tests see every file.
    const auto restore = qScopeGuard([this] { m_origin->missing.clear(); });
    QTemporaryDir out;
    JobScheduler scheduler;
    JobScheduler::StreamRequest request;
    request.url = offer.url;
    request.stream.videoRef = best.videoRef;
    request.stream.audioRef = best.audioRef;
    for (const StreamOffer::Audio& t : best.subtitles)
        request.stream.tracks << StreamTrack{StreamTrack::Type::Subtitles, t.ref, t.language, t.name, false};
    request.folder = out.path() + u'/';
    request.fileName = u"film.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    const QString key = scheduler.AddStream(request, true);
    // Waits until the job has settled in any state other than None, so an ending other than
    // Finished shows in the next comparison instead of as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!JobStates::IsBusy(scheduler.model()->State(key)) && scheduler.model()->State(key) != JobState::None, 60000);
    // The film is saved with the subtitles that could be had, and the row says what is missing.
    QCOMPARE(scheduler.model()->State(key), JobState::Finished);
    const QString film = out.filePath(u"film.mp4"_s);
    QVERIFY(ProbeMedia(film).duration > 3.5);
    // Only the English track, which could be fetched, is in the film.
    QCOMPARE(streamTags(film, u"subtitle"_s).size(), 1);
    QVERIFY(streamTags(film, u"subtitle"_s).first().startsWith(u"eng/English"_s));
    const QString note = scheduler.model()->Record(key).note;
    // The note names the missing track and carries the HTTP status that caused its loss.
    QVERIFY2(note.contains(u"Saved without the subtitles Deutsch: "_s), qPrintable(note));
    QVERIFY2(note.contains(u"404"_s), qPrintable(note));
}

QTEST_GUILESS_MAIN(tst_AudioRenditions)
#include "tst_audiorenditions.moc"
