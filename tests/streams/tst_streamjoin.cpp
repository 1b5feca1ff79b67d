// Joining a stream's segments while they come: ffmpeg reads each track
// through a pipe as files are handed over, with a real ffmpeg on segments
// the test makes. What is handed over must come out whole; what ffmpeg
// cannot take in a pipe is joined from the files; a failure is an error
// with no file; a Stop leaves nothing behind. Also the Period joiner's
// reading of ffprobe and its list quoting.
#include "Media.h"
#include "streams/PeriodJoiner.h"
#include "streams/StreamAssembler.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using Input = StreamAssembler::Input;

// Tests that joining a stream's segments produces a single, whole output file, using real ffmpeg
// and ffprobe on media that initTestCase makes once into m_media. Each join test copies chosen
// pieces into a "film.mp4.parts" work folder and runs BeginStreaming, then Feed for each piece,
// then EndStreaming (or Stop). It then waits for exactly one of Done, Failed or Stopped and checks
// which files remain. The PeriodJoiner tests cover two static helpers: ShapeOf, which reads
// ffprobe's JSON, and ConcatLine, which quotes a path for an ffconcat list; one test also runs
// that quoted list through ffmpeg.
class tst_StreamJoin : public QObject
{
    Q_OBJECT

private:
    // Holds every generated file for the whole run; the join tests copy from it rather than write
    // into it, so its files stay unchanged between rows.
    QTemporaryDir m_media;
    QStringList m_ts;  // four one-second MPEG-TS segments: h264 + aac
    QString m_pcm;     // one Matroska "segment" with PCM sound, which MP4 cannot hold

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        // The HLS output names are relative, so they land in m_media's folder, which the later
        // filePath calls rely on. With 10 frames a second and -g 10 there is a keyframe each
        // second, so every one-second segment starts on one.
        QVERIFY(RunTool(u"ffmpeg"_s,
                        {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10:duration=4"_s,
                         u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=4"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                         u"ultrafast"_s, u"-g"_s, u"10"_s, u"-c:a"_s, u"aac"_s, u"-f"_s, u"hls"_s, u"-hls_time"_s, u"1"_s,
                         u"-hls_playlist_type"_s, u"vod"_s, u"-hls_segment_filename"_s, u"s%d.ts"_s, u"list.m3u8"_s},
                        m_media.path()));
        // Four seconds cut into one-second pieces gives exactly s0 to s3; the loop assumes that
        // count.
        for (int i = 0; i < 4; ++i)
            m_ts << u"s%1.ts"_s.arg(i);
        m_pcm = u"pcm.mkv"_s;
        QVERIFY(RunTool(u"ffmpeg"_s,
                        {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10:duration=4"_s,
                         u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=4"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                         u"ultrafast"_s, u"-c:a"_s, u"pcm_s16le"_s, m_pcm},
                        m_media.path()));
    }

    void joinWhileFed_data()
    {
        QTest::addColumn<QStringList>("pieces"); // handed over one by one
        QTest::addColumn<QString>("saved");      // empty: it fails
        QTest::addColumn<QString>("error");
        QTest::newRow("MPEG-TS segments, handed over as they come")
            << m_ts << u"film.mp4"_s << QString();
        QTest::newRow("codecs MP4 cannot hold: joined from the files into Matroska")
            << QStringList{m_pcm} << u"film.mkv"_s << QString();
        // The junk piece is 300000 bytes of 'x', so ffmpeg receives data but no media in it.
        QTest::newRow("pieces that are no media: an error and no file")
            << QStringList{u"junk"_s} << QString() << u"ffmpeg could not join the stream"_s;
        // "gone" is never copied into the work folder, so the second Feed names a file that does
        // not exist.
        QTest::newRow("a piece gone before it is read")
            << QStringList{m_ts.at(0), u"gone"_s} << QString() << u"a segment file is gone"_s;
    }

    void joinWhileFed()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, saved);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // The work folder is named after the target file plus ".parts".
        const QString work = dir.filePath(u"film.mp4.parts"_s);
        QVERIFY(QDir().mkpath(work));
        for (const QString& piece : std::as_const(pieces)) {
            if (piece == u"junk"_s) {
                QFile junk(work + u"/junk"_s);
                QVERIFY(junk.open(QIODevice::WriteOnly));
                junk.write(QByteArray(300000, 'x'));
            } else if (piece != u"gone"_s) {
                QVERIFY(QFile::copy(m_media.filePath(piece), work + u'/' + piece));
            }
        }
        StreamAssembler assembler;
        // The spies are created before BeginStreaming so that no emission can be missed.
        QSignalSpy done(&assembler, &StreamAssembler::Done);
        QSignalSpy failed(&assembler, &StreamAssembler::Failed);
        // A single default Input makes one track, which is why every Feed below uses track 0.
        QVERIFY(assembler.BeginStreaming({Input{}}, work, dir.filePath(u"film.mp4"_s)));
        QVERIFY(assembler.isStreaming());
        for (const QString& piece : std::as_const(pieces))
            assembler.Feed(0, {piece});
        // After EndStreaming no more pieces come, so ffmpeg can finish its input and settle the
        // result.
        assembler.EndStreaming();
        // ffmpeg runs as its own process, so the event loop must turn while it works; only one of
        // the two signals is expected.
        QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty() || !failed.isEmpty(), 30000);
        // Whether the join succeeds or fails, no ".part" file may be left behind.
        QVERIFY(!QFileInfo::exists(dir.filePath(u"film.mp4.part"_s)));
        if (saved.isEmpty()) {
            QVERIFY(done.isEmpty());
            // The first argument of the first Failed emission carries the JobError.
            const JobError e = failed.first().first().value<JobError>();
            QVERIFY2(e.describe().contains(error), qPrintable(e.describe()));
            QVERIFY(!QFileInfo::exists(dir.filePath(u"film.mp4"_s)));
            QVERIFY(!QFileInfo::exists(dir.filePath(u"film.mkv"_s)));
            return;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).value<JobError>().describe()));
        // The saved path can differ from the one requested: for the PCM row it becomes film.mkv.
        QCOMPARE(done.first().first().toString(), dir.filePath(saved));
        const MediaInfo info = ProbeMedia(dir.filePath(saved));
        QCOMPARE(info.width, 160);
        // Four one-second segments, or the four-second Matroska file, should give about 4 s,
        // within 0.15 s.
        QVERIFY2(qAbs(info.duration - 4.0) <= 0.15, qPrintable(QString::number(info.duration)));
    }

    // Subtitles are joined whole: such a stream is joined from the files.
    void subtitlesAreNotJoinedWhileFed()
    {
        QTemporaryDir dir;
        StreamAssembler assembler;
        // Adding a subtitle input makes BeginStreaming refuse, so no process starts.
        QVERIFY(!assembler.BeginStreaming({Input{}, Input{Input::Type::Subtitles, {}, u"en"_s, {}, false}}, dir.path(),
                                          dir.filePath(u"film.mp4"_s)));
        QVERIFY(!assembler.isRunning());
    }

    // A Stop while ffmpeg reads: Stopped once it has gone, and no .part.
    void stopWhileFed()
    {
        QTemporaryDir dir;
        const QString work = dir.filePath(u"film.mp4.parts"_s);
        QVERIFY(QDir().mkpath(work));
        QVERIFY(QFile::copy(m_media.filePath(m_ts.at(0)), work + u'/' + m_ts.at(0)));
        StreamAssembler assembler;
        QSignalSpy stopped(&assembler, &StreamAssembler::Stopped);
        QSignalSpy done(&assembler, &StreamAssembler::Done);
        QVERIFY(assembler.BeginStreaming({Input{}}, work, dir.filePath(u"film.mp4"_s)));
        assembler.Feed(0, {m_ts.at(0)});
        // Stop comes right after the first Feed, while ffmpeg is still reading its pipe; Stopped
        // must follow within 10 s.
        assembler.Stop();
        QVERIFY(stopped.wait(10000));
        QVERIFY(done.isEmpty());
        QVERIFY(!assembler.isRunning());
        QVERIFY(!QFileInfo::exists(dir.filePath(u"film.mp4.part"_s)));
    }

    void shapeOfParts_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<int>("width");
        QTest::newRow("picture and sound")
            << QByteArray(R"({"streams":[{"codec_name":"h264","profile":"High","codec_type":"video","width":1280,)"
                          R"("height":720,"pix_fmt":"yuv420p"},{"codec_name":"aac","profile":"LC","codec_type":"audio",)"
                          R"("sample_rate":"48000","channels":2}],"format":{"duration":"12.5"}})")
            << u"video/h264/High/1280x720/yuv420p audio/aac/LC/48000/2"_s << true << 1280;
        QTest::newRow("picture only") << QByteArray(R"({"streams":[{"codec_name":"vp9","codec_type":"video",)"
                                                    R"("width":640,"height":360,"pix_fmt":"yuv420p"}]})")
                                      << u"video/vp9//640x360/yuv420p"_s << false << 640;
        QTest::newRow("not ffprobe's answer") << QByteArray("error") << QString() << false << 0;
    }

    void shapeOfParts()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, shape);
        QFETCH(bool, audio);
        QFETCH(int, width);
        // hasAudio starts as true so that rows expecting false show ShapeOf wrote it; duration and
        // h are passed but not checked.
        bool hasAudio = true;
        double duration = -1;
        int w = 0, h = 0;
        // The shape is "video/codec/profile/WxH/pix_fmt", followed by an audio part when there is
        // one; a missing profile leaves an empty field, as in "vp9//", and input that is not JSON
        // gives an empty string.
        QCOMPARE(PeriodJoiner::ShapeOf(json, &hasAudio, &duration, &w, &h), shape);
        QCOMPARE(hasAudio, audio);
        QCOMPARE(w, width);
    }

    // A work folder's path is the user's: quoted so that ffmpeg reads it as one name.
    void concatLines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << u"/v/a.mp4"_s << u"file '/v/a.mp4'\n"_s;
        // A quote cannot appear inside single quotes, so it closes the quoted part, is escaped,
        // and reopens it: ' becomes '\''.
        QTest::newRow("a quote and spaces") << u"/v/it's here/a.mp4"_s << u"file '/v/it'\\''s here/a.mp4'\n"_s;
    }

    void concatLines()
    {
        QFETCH(QString, path);
        QFETCH(QString, line);
        QCOMPARE(PeriodJoiner::ConcatLine(path), line);
    }

    // The line as ffmpeg reads it: a folder with a quote in its name.
    void concatListReadByFfmpeg()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"it's here"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(m_media.filePath(m_ts.at(0)), folder + u"/a.ts"_s));
        QFile list(dir.filePath(u"list.ffconcat"_s));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // The same one-second segment is listed twice, so a correct reading of both lines gives
        // about 2 s.
        list.write("ffconcat version 1.0\n" + PeriodJoiner::ConcatLine(folder + u"/a.ts"_s).toUtf8() +
                   PeriodJoiner::ConcatLine(folder + u"/a.ts"_s).toUtf8());
        list.close();
        // "-safe 0" lets the concat demuxer accept the absolute paths that ConcatLine writes.
        QVERIFY(RunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"concat"_s, u"-safe"_s, u"0"_s, u"-i"_s,
                                      list.fileName(), u"-c"_s, u"copy"_s, dir.filePath(u"two.mp4"_s)}));
        QVERIFY(qAbs(ProbeMedia(dir.filePath(u"two.mp4"_s)).duration - 2.0) <= 0.15);
    }
};

QTEST_GUILESS_MAIN(tst_StreamJoin)
#include "tst_streamjoin.moc"
