// A stream with its audio in two languages, made by ffmpeg as HLS and as
// DASH and served from 127.0.0.1: the offer lists the renditions with the
// default one first, and a job saves the one chosen, tagged with its
// language and name.

#include "FolderOrigin.h"
#include "Media.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "streams/StreamProbe.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QStringList ffmpegInputs()
{
    return {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"testsrc=size=320x240:rate=25:duration=4"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
            u"sine=frequency=440:duration=4"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=880:duration=4"_s,
            u"-map"_s, u"0:v"_s, u"-map"_s, u"1:a"_s, u"-map"_s, u"2:a"_s, u"-c:v"_s, u"libx264"_s,
            u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"25"_s, u"-c:a"_s, u"aac"_s};
}

// The tags of a file's audio streams, as "language/title".
QStringList audioTags(const QString& file)
{
    QByteArray json;
    if (!RunTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_streams"_s, u"-of"_s, u"json"_s, file}, {}, &json))
        return {};
    QStringList tags;
    for (const QJsonValue& s : QJsonDocument::fromJson(json).object().value(u"streams"_s).toArray())
        if (s[u"codec_type"_s].toString() == u"audio"_s)
            tags << s[u"tags"_s][u"language"_s].toString() + u'/' +
                        (s[u"tags"_s][u"title"_s].toString().isEmpty() ? s[u"tags"_s][u"handler_name"_s].toString()
                                                                      : s[u"tags"_s][u"title"_s].toString());
    return tags;
}

} // namespace

class tst_AudioRenditions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void theOfferListsThemDefaultFirst_data();
    void theOfferListsThemDefaultFirst();
    void theChosenOneIsSavedAndTagged_data();
    void theChosenOneIsSavedAndTagged();

private:
    StreamOffer offerOf(const QString& path);

    QTemporaryDir m_media;
    std::unique_ptr<FolderOrigin> m_origin;
};

void tst_AudioRenditions::initTestCase()
{
    QVERIFY(m_media.isValid());
    QVERIFY(QDir().mkpath(m_media.filePath(u"hls"_s)) && QDir().mkpath(m_media.filePath(u"dash"_s)));
    QVERIFY(RunTool(u"ffmpeg"_s,
                    ffmpegInputs() + QStringList{u"-f"_s, u"hls"_s, u"-hls_time"_s, u"2"_s, u"-hls_playlist_type"_s,
                                                 u"vod"_s, u"-master_pl_name"_s, u"master.m3u8"_s,
                                                 u"-var_stream_map"_s,
                                                 u"v:0,agroup:aud a:0,agroup:aud,language:eng,name:English,default:yes "
                                                 "a:1,agroup:aud,language:deu,name:Deutsch"_s,
                                                 u"-hls_segment_filename"_s, u"s%v_%03d.ts"_s, u"p%v.m3u8"_s},
                    m_media.filePath(u"hls"_s)));
    QVERIFY(RunTool(u"ffmpeg"_s,
                    ffmpegInputs() + QStringList{u"-metadata:s:a:0"_s, u"language=eng"_s, u"-metadata:s:a:1"_s,
                                                 u"language=deu"_s, u"-f"_s, u"dash"_s, u"-seg_duration"_s, u"2"_s,
                                                 u"-adaptation_sets"_s, u"id=0,streams=v id=1,streams=1 id=2,streams=2"_s,
                                                 u"out.mpd"_s},
                    m_media.filePath(u"dash"_s)));
    m_origin = std::make_unique<FolderOrigin>(m_media.path());
    QVERIFY(m_origin->isListening());
}

StreamOffer tst_AudioRenditions::offerOf(const QString& path)
{
    StreamProbe probe;
    QSignalSpy ready(&probe, &StreamProbe::Ready);
    probe.Read(m_origin->url(path), {});
    if (!ready.wait(10000))
        return {};
    return ready.first().first().value<StreamOffer>();
}

void tst_AudioRenditions::theOfferListsThemDefaultFirst_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("languages");
    // ffmpeg names HLS renditions audio_1, audio_2 whatever it is told.
    QTest::newRow("HLS") << u"hls/master.m3u8"_s << QStringList{u"audio_1 (eng)"_s, u"audio_2 (deu)"_s}
                         << QStringList{u"eng"_s, u"deu"_s};
    QTest::newRow("DASH") << u"dash/out.mpd"_s << QStringList{u"eng"_s, u"deu"_s} << QStringList{u"eng"_s, u"deu"_s};
}

void tst_AudioRenditions::theOfferListsThemDefaultFirst()
{
    QFETCH(QString, path);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, languages);
    const StreamOffer offer = offerOf(path);
    QVERIFY(!offer.choices.isEmpty());
    const StreamOffer::Choice& best = offer.choices.first();
    QStringList shown, langs;
    for (const StreamOffer::Audio& a : best.audios) {
        shown << a.label;
        langs << a.language;
    }
    QCOMPARE(shown, labels);
    QCOMPARE(langs, languages);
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
    QVERIFY(!offer.choices.isEmpty() && offer.choices.first().audios.size() == 2);
    const StreamOffer::Choice& best = offer.choices.first();
    const StreamOffer::Audio& german = best.audios.at(1);
    QTemporaryDir out;
    JobScheduler scheduler;
    scheduler.setConnections([] { return 2; });
    JobScheduler::StreamRequest request;
    request.url = offer.url;
    request.videoRef = best.videoRef;
    request.audioRef = german.ref;
    request.audioLanguage = german.language;
    request.audioName = u"Deutsch"_s;
    request.folder = out.path() + u'/';
    request.fileName = u"film.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    m_origin->requested.clear();
    const QString key = scheduler.AddStream(request, true);
    QTRY_COMPARE_WITH_TIMEOUT(scheduler.model()->State(key), JobState::Finished, 60000);
    QCOMPARE(audioTags(out.filePath(u"film.mp4"_s)), QStringList{u"deu/Deutsch"_s});
    // The German rendition's pieces were fetched, the English one's not.
    if (path.startsWith(u"hls"_s)) {
        QCOMPARE(m_origin->count(u"hls/sDeutsch_000.ts"_s), 1);
        QCOMPARE(m_origin->count(u"hls/sEnglish_000.ts"_s), 0);
    }
    QVERIFY(ProbeMedia(out.filePath(u"film.mp4"_s)).duration > 3.5);
}

QTEST_GUILESS_MAIN(tst_AudioRenditions)
#include "tst_audiorenditions.moc"
