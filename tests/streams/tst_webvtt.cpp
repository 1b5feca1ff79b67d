// Subtitle segments joined into one WebVTT file, and a stream's tracks made
// into one file with its subtitles, by the real ffmpeg on clips made here.

#include "Media.h"
#include "streams/StreamAssembler.h"
#include "streams/WebVtt.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The cues of a WebVTT text as "start-end text" in milliseconds.
QStringList cuesOf(const QByteArray& vtt)
{
    QStringList out;
    // No video start is passed, so cue times come out as the text states them. Cue settings are
    // left out of these strings.
    for (const WebVtt::Cue& c : WebVtt::ReadCues(vtt, std::nullopt))
        out << u"%1-%2 %3"_s.arg(c.startMs).arg(c.endMs).arg(QString::fromUtf8(c.text));
    return out;
}

// A file's streams as "type:codec:language".
QStringList streamsOf(const QString& file)
{
    QStringList out;
    // A missing codec or language tag reads as an empty string, so a stream with no language ends
    // in a bare colon, as the Matroska row expects.
    for (const QJsonValue& s : ProbeStreams(file))
        out << s[u"codec_type"_s].toString() + u':' + s[u"codec_name"_s].toString() + u':' +
                   s[u"tags"_s][u"language"_s].toString();
    return out;
}

// The cues of a file's subtitle stream, as ffmpeg reads them back.
QStringList cuesInFile(const QString& file, int stream)
{
    // Index 0 yields the English cues although the file's first stream is video, so this index
    // counts subtitle streams only.
    return cuesOf(SubtitleText(file, stream));
}

// Gives back the bytes it was asked to write, whether or not the file could be opened.
QByteArray write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return bytes;
}

// These two segments overlap. The cue from 1.8 s to 2.6 s, with its line setting, ends the first
// segment and starts the second, as when a cue lasts across a segment boundary. The numeric
// identifier on the first cue is no part of any cue string.
const QByteArray kFirst = "WEBVTT\n\n1\n00:00:00.500 --> 00:00:01.500\nHello one\n\n"
                          "00:00:01.800 --> 00:00:02.600 line:90%\nAcross the boundary\n";
const QByteArray kSecond = "WEBVTT\n\n00:00:01.800 --> 00:00:02.600 line:90%\nAcross the boundary\n\n"
                           "00:00:03.000 --> 00:00:03.500\nThird line\n";

} // namespace

class tst_WebVtt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parsing_data();
    void parsing();
    void join_data();
    void join();
    void firstPtsIsWhatFfprobeSays();
    void languageTags_data();
    void languageTags();
    void assemble_data();
    void assemble();
};

// The WebVTT parser algorithm of the W3C recommendation (6.1, "WebVTT file
// parsing"; the cases after the web-platform-tests' webvtt/parsing ones):
// each text read cue for cue as a browser reads it.
void tst_WebVtt::parsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("cues"); // "start-end [settings] text"
    QTest::newRow("a cue right under the header (6.1 step 9: the header block ends at a line with -->)")
        << QByteArray("WEBVTT\n00:00.000 --> 00:01.000\nHi\n") << QStringList{u"0-1000 Hi"_s};
    QTest::newRow("a timing line with no blank line before it starts the next cue")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nA\n00:01.000 --> 00:02.000\nB\n")
        << QStringList{u"0-1000 A"_s, u"1000-2000 B"_s};
    QTest::newRow("an identifier after text, with no blank line, is the text's (collect a block, step 13)")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nA\nsecond\n00:01.000 --> 00:02.000\nB\n")
        << QStringList{u"0-1000 A\nsecond"_s, u"1000-2000 B"_s};
    QTest::newRow("an identifier line before the timing")
        << QByteArray("WEBVTT\n\nintro\n00:00.000 --> 00:01.000\nA\n") << QStringList{u"0-1000 A"_s};
    QTest::newRow("a timing on the third line of a block is no cue of that block")
        << QByteArray("WEBVTT\n\nx\ny\n00:00.000 --> 00:01.000\nA\n") << QStringList{u"0-1000 A"_s};
    QTest::newRow("one-digit minutes are refused (collect a timestamp, step 4)")
        << QByteArray("WEBVTT\n\n0:01.000 --> 00:02.000\nX\n") << QStringList{};
    QTest::newRow("minutes over 59 are hours, and then need seconds")
        << QByteArray("WEBVTT\n\n60:00.000 --> 61:00.000\nX\n") << QStringList{};
    QTest::newRow("three-digit minutes are refused")
        << QByteArray("WEBVTT\n\n100:00.000 --> 101:00.000\nX\n") << QStringList{};
    QTest::newRow("seconds over 59 are refused")
        << QByteArray("WEBVTT\n\n00:00:60.000 --> 00:01:00.000\nX\n") << QStringList{};
    QTest::newRow("milliseconds need three digits")
        << QByteArray("WEBVTT\n\n00:00.00 --> 00:01.000\nX\n") << QStringList{};
    // One hour is 3600000 ms and 100 hours is 360000000 ms. Hours need no second digit and have no
    // upper limit.
    QTest::newRow("hours of one digit, and of three")
        << QByteArray("WEBVTT\n\n1:00:00.000 --> 1:00:01.000\nH\n\n100:00:00.000 --> 100:00:00.500\nL\n")
        << QStringList{u"3600000-3601000 H"_s, u"360000000-360000500 L"_s};
    // The expected strings put the settings in brackets after the times, the way parsing() formats
    // them.
    QTest::newRow("settings right after the end time, with no space")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000align:start line:0\nS\n")
        << QStringList{u"0-1000 [align:start line:0] S"_s};
    // bogus, :x and y: each lack a colon, a name or a value, so only size:50% remains.
    QTest::newRow("a word that is no setting is left out")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000 bogus :x y: size:50%\nS\n")
        << QStringList{u"0-1000 [size:50%] S"_s};
    // The \v before --> keeps the first timing line from parsing, so that block gives no cue while
    // the next block still does.
    QTest::newRow("a vertical tab is no white space (ASCII white space only)")
        << QByteArray("WEBVTT\n\n00:00.000\v--> 00:01.000\nV\n\n00:02.000 --> 00:03.000\nW\n")
        << QStringList{u"2000-3000 W"_s};
    QTest::newRow("a form feed and tabs are white space")
        << QByteArray("WEBVTT\n\n\f00:00.000\t-->\t00:01.000\nT\n") << QStringList{u"0-1000 T"_s};
    // The explicit length of 36 keeps the bytes after the embedded NUL, where a C string would
    // end.
    QTest::newRow("NUL becomes U+FFFD (6.1 step 1)")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nA\0B\n", 36) << QStringList{u"0-1000 A\uFFFDB"_s};
    // A lone CR inside the cue text also ends a line, so A and B come out on two lines.
    QTest::newRow("CR LF and CR end lines")
        << QByteArray("WEBVTT\r\n\r\n00:00.000 --> 00:01.000\r\nA\rB\r\n") << QStringList{u"0-1000 A\nB"_s};
    QTest::newRow("a NOTE block and a STYLE block are no cues")
        << QByteArray("WEBVTT\n\nNOTE hi\nthere\n\nSTYLE\n::cue { color: red }\n\n00:00.000 --> 00:01.000\nA\n")
        << QStringList{u"0-1000 A"_s};
    // The input may end without a newline, and its last line still counts.
    QTest::newRow("the last cue without a line end")
        << QByteArray("WEBVTT\n\n00:00.000 --> 00:01.000\nEnd") << QStringList{u"0-1000 End"_s};
    // WEBVTTX fails the header check, and a text that fails it gives no cues at all.
    QTest::newRow("a header line that is not WEBVTT") << QByteArray("WEBVTTX\n\n00:00.000 --> 00:01.000\nA\n")
                                                      << QStringList{};
}

void tst_WebVtt::parsing()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, cues);
    QStringList read;
    // Brackets appear only when the cue has settings, matching the expected strings.
    for (const WebVtt::Cue& c : WebVtt::ReadCues(text, std::nullopt))
        read << u"%1-%2%3 %4"_s.arg(c.startMs)
                    .arg(c.endMs)
                    .arg(c.settings.isEmpty() ? QString() : u" ["_s + QString::fromUtf8(c.settings) + u']')
                    .arg(QString::fromUtf8(c.text));
    QCOMPARE(read, cues);
}

void tst_WebVtt::join_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");
    // videoStart is in 90 kHz ticks: MPEGTS 900000 is 10 s. A value of -1 passes no start to Join.
    QTest::addColumn<qint64>("videoStart"); // -1: unknown
    QTest::addColumn<QStringList>("cues");
    // These are the cues expected from kFirst followed by kSecond. The cue shared by both segments
    // appears once.
    const QStringList plain{u"500-1500 Hello one"_s, u"1800-2600 Across the boundary"_s, u"3000-3500 Third line"_s};
    QTest::newRow("a cue repeated in the next segment is kept once") << QList<QByteArray>{kFirst, kSecond} << qint64(-1)
                                                                     << plain;
    // The second half starts at 2000 ms, exactly where the first ends, with the same text, so the
    // two merge into 1800-2600. Other also starts at 2000 but has different text, so it stays
    // separate. The CR LF endings in the second segment do not stop the match.
    QTest::newRow("a cue cut at the boundary is joined again")
        << QList<QByteArray>{"WEBVTT\n\n00:01.800 --> 00:02.000\nAcross\n",
                             "WEBVTT\r\n\r\n00:02.000 --> 00:02.600\r\nAcross\r\n\r\n00:02.000 --> 00:02.500\r\nOther\r\n"}
        << qint64(-1) << QStringList{u"1800-2600 Across"_s, u"2000-2500 Other"_s};
    // Segments mapped onto a video whose clock starts at 10 s: LOCAL 100 s is MPEGTS 10 s.
    const QByteArray mapped = "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:01:40.000\n\n"
                              "00:01:40.500 --> 00:01:41.500\nHello one\n";
    // The video starts at 900000 ticks, the map's MPEGTS value, so LOCAL 100 s lands on 0 and the
    // cue at 100.5-101.5 s becomes 500-1500 ms.
    QTest::newRow("mapped onto the video's clock") << QList<QByteArray>{mapped} << qint64(900000)
                                                   << QStringList{u"500-1500 Hello one"_s};
    // 45000 ticks is 0.5 s. Starting the video that much later moves the cue back to 0-1000.
    QTest::newRow("mapped, the video starting later")
        << QList<QByteArray>{mapped} << qint64(900000 + 45000) << QStringList{u"0-1000 Hello one"_s};
    // The video starts 45000 ticks before 2^33. The map's MPEGTS 45000 lies past the wrap, 90000
    // ticks or 1 s after that start, so the cue at 0-1 s moves to 1000-2000. This map also lists
    // LOCAL first.
    QTest::newRow("mapped across the 33-bit wrap")
        << QList<QByteArray>{"WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:00.000,MPEGTS:45000\n\n00:00.000 --> 00:01.000\nA\n"}
        << ((qint64(1) << 33) - 45000) << QStringList{u"1000-2000 A"_s};
    // Without a video start the X-TIMESTAMP-MAP line is not applied, and the LOCAL times stay as
    // written.
    QTest::newRow("the map ignored without the video's start")
        << QList<QByteArray>{mapped} << qint64(-1) << QStringList{u"100500-101500 Hello one"_s};
    // A byte-order mark and text after WEBVTT on the header line are accepted. A cue whose end
    // comes before its start is dropped, and so is a block with no timing line. Markup and a
    // second text line are kept verbatim.
    QTest::newRow("notes, styles and broken cues left out")
        << QList<QByteArray>{"\xEF\xBB\xBFWEBVTT - a title\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\n"
                             "00:00:05.000 --> 00:00:04.000\nBackwards\n\nno timing here\n\n"
                             "00:00:01.000 --> 00:00:02.000\n<i>Kept</i>\nTwo lines\n"}
        << qint64(-1) << QStringList{u"1000-2000 <i>Kept</i>\nTwo lines"_s};
    // A segment that is not WebVTT gives no cues, yet join() still expects the result to start
    // with the header.
    QTest::newRow("not WebVTT") << QList<QByteArray>{"<tt xmlns=\"http://www.w3.org/ns/ttml\"/>"} << qint64(-1)
                                << QStringList{};
}

void tst_WebVtt::join()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(qint64, videoStart);
    QFETCH(QStringList, cues);
    // A -1 in the table becomes an empty optional.
    const QByteArray joined = WebVtt::Join(segments, videoStart < 0 ? std::nullopt : std::optional<qint64>(videoStart));
    // Every joined result starts with the header, even one that has no cues.
    QVERIFY(joined.startsWith("WEBVTT\n"));
    QCOMPARE(cuesOf(joined), cues);
    // The cue settings stay with their cue.
    if (segments.first() == kFirst)
        QVERIFY(joined.contains("00:00:01.800 --> 00:00:02.600 line:90%\nAcross the boundary\n"));
}

void tst_WebVtt::firstPtsIsWhatFfprobeSays()
{
    QTemporaryDir dir;
    const QString ts = dir.filePath(u"s.ts"_s);
    // -output_ts_offset 7 moves the clip's timestamps to near 7 s, so a reader that returned zero
    // or the first packet's raw offset could not pass.
    QVERIFY(RunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10:duration=2"_s,
                                  u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-output_ts_offset"_s, u"7"_s,
                                  u"-f"_s, u"mpegts"_s, ts}));
    QByteArray start;
    // With csv=p=0, ffprobe prints only the start_time value in seconds, with no key.
    QVERIFY(RunTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=start_time"_s, u"-of"_s,
                                   u"csv=p=0"_s, ts},
                    {}, &start));
    QFile f(ts);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const std::optional<qint64> pts = WebVtt::FirstPts(f.readAll());
    QVERIFY(pts);
    // Seconds times 90000 gives 90 kHz ticks, rounded. A start of 7.0 s would have to match
    // 630000.
    QCOMPARE(*pts, qRound64(start.trimmed().toDouble() * 90000));
    // A text with no transport-stream packets has no first PTS.
    QVERIFY(!WebVtt::FirstPts("WEBVTT\n\n"));
    // 376 bytes is two 188-byte packets in size. Packets without a payload give no PTS either.
    QVERIFY(!WebVtt::FirstPts(QByteArray(376, '\x47'))); // packets without a payload
}

void tst_WebVtt::languageTags_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tag");
    // LanguageTag returns a three-letter lower-case code. Two-letter codes are mapped to one, a
    // region after the hyphen is dropped, and und or anything unrecognised gives an empty string.
    QTest::newRow("two letters") << u"de"_s << u"deu"_s;
    QTest::newRow("with a region") << u"pt-BR"_s << u"por"_s;
    QTest::newRow("three letters") << u"ENG"_s << u"eng"_s;
    QTest::newRow("undetermined") << u"und"_s << QString();
    QTest::newRow("unknown") << u"zz"_s << QString();
    QTest::newRow("no language") << QString() << QString();
    // A string that is no language code, even one shaped like a command-line option, maps to
    // empty.
    QTest::newRow("not a code") << u"-map 0"_s << QString();
}

void tst_WebVtt::languageTags()
{
    QFETCH(QString, language);
    QFETCH(QString, tag);
    QCOMPARE(StreamAssembler::LanguageTag(language), tag);
}

void tst_WebVtt::assemble_data()
{
    QTest::addColumn<QString>("audioCodec");    // of the clip
    QTest::addColumn<bool>("beside");          // subtitles also as files
    QTest::addColumn<bool>("brokenSubtitles"); // the German track is not subtitles at all
    QTest::addColumn<QString>("saved");        // the file made
    QTest::addColumn<QStringList>("streams");
    // In MP4 the subtitles become mov_text, and video and audio carry und. The two subtitle tracks
    // carry eng and deu, mapped from en and de.
    QTest::newRow("MP4: mov_text") << u"aac"_s << false << false << u"film.mp4"_s
                                   << QStringList{u"video:h264:und"_s, u"audio:aac:und"_s, u"subtitle:mov_text:eng"_s,
                                                  u"subtitle:mov_text:deu"_s};
    // PCM audio cannot go into MP4, so the file made is film.mkv although film.mp4 was asked for.
    // There the subtitles stay WebVTT, and video and audio carry no language tag.
    QTest::newRow("Matroska: WebVTT, and files beside")
        << u"pcm_s16le"_s << true << false << u"film.mkv"_s
        << QStringList{u"video:h264:"_s, u"audio:pcm_s16le:"_s, u"subtitle:webvtt:eng"_s, u"subtitle:webvtt:deu"_s};
    // When one subtitle track cannot be read, no subtitle stream is kept at all. The video and
    // audio are still saved.
    QTest::newRow("subtitles ffmpeg cannot read: the video without them")
        << u"aac"_s << false << true << u"film.mp4"_s << QStringList{u"video:h264:und"_s, u"audio:aac:und"_s};
}

void tst_WebVtt::assemble()
{
    QFETCH(QString, audioCodec);
    QFETCH(bool, beside);
    QFETCH(bool, brokenSubtitles);
    QFETCH(QString, saved);
    QFETCH(QStringList, streams);
    QTemporaryDir dir;
    // The work folder is named after the target plus .parts, and every input segment is written
    // into it.
    const QString work = dir.filePath(u"film.mp4.parts"_s);
    QVERIFY(QDir().mkpath(work));
    // The clip in Matroska (pcm audio cannot go into MP4), as one "segment".
    QVERIFY(RunTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10:duration=4"_s,
                                  u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=duration=4"_s, u"-c:v"_s, u"libx264"_s,
                                  u"-preset"_s, u"ultrafast"_s, u"-c:a"_s, audioCodec, u"-f"_s, u"matroska"_s,
                                  work + u"/v0"_s}));
    // Track 2 is English, from kFirst and kSecond. Track 3 is German, split at 2.0 s into two
    // halves of one cue. In the broken row, the German track's first segment is bytes that are not
    // WebVTT.
    write(work + u"/t2-0"_s, kFirst);
    write(work + u"/t2-1"_s, kSecond);
    write(work + u"/t3-0"_s, brokenSubtitles ? QByteArray("\x00\x00\x00\x18" "ftypiso6 not really", 24)
                                             : "WEBVTT\n\n00:00:01.800 --> 00:00:02.000\n\xC3\x9C" "ber die Grenze\n");
    write(work + u"/t3-1"_s, "WEBVTT\n\n00:00:02.000 --> 00:00:02.600\n\xC3\x9C" "ber die Grenze\n");
    using Input = StreamAssembler::Input;
    // The video input has no language or name. Each subtitle input lists its segments in order
    // with a two-letter language, and the English one also has a name.
    QList<Input> inputs{{Input::Type::Video, {work + u"/v0"_s}, {}, {}, false},
                        {Input::Type::Subtitles, {work + u"/t2-0"_s, work + u"/t2-1"_s}, u"en"_s, u"English"_s, false},
                        {Input::Type::Subtitles, {work + u"/t3-0"_s, work + u"/t3-1"_s}, u"de"_s, {}, false}};
    StreamAssembler assembler;
    assembler.setSubtitlesBeside(beside);
    // Done carries the path of the file made, and Failed must never fire here.
    QSignalSpy done(&assembler, &StreamAssembler::Done);
    QSignalSpy failed(&assembler, &StreamAssembler::Failed);
    assembler.Assemble(inputs, work, dir.filePath(u"film.mp4"_s));
    // Assemble reports later through Done, so the test waits up to 30 s for the ffmpeg work.
    QVERIFY(done.wait(30000));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(done.first().first().toString(), dir.filePath(saved));
    QCOMPARE(streamsOf(dir.filePath(saved)), streams);
    // No film.mp4.part file may be left next to the result.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"film.mp4.part"_s)));
    if (brokenSubtitles) {
        // The note says why the subtitles are missing, and it is printed if this check fails.
        QVERIFY2(assembler.note().startsWith(u"The subtitles could not be put into the file"_s), qPrintable(assembler.note()));
        return;
    }
    // Read back by ffmpeg, the English track has the repeated cue once, with its times intact.
    QCOMPARE(cuesInFile(dir.filePath(saved), 0),
             (QStringList{u"500-1500 Hello one"_s, u"1800-2600 Across the boundary"_s, u"3000-3500 Third line"_s}));
    // The two German halves come back as one cue, 1800-2600, and the UTF-8 Ü survives.
    QCOMPARE(cuesInFile(dir.filePath(saved), 1), QStringList{u"1800-2600 Über die Grenze"_s});
    // Side files are named film.<language>.vtt from the two-letter code, and they exist only when
    // asked for.
    QCOMPARE(QFileInfo::exists(dir.filePath(u"film.en.vtt"_s)), beside);
    QCOMPARE(QFileInfo::exists(dir.filePath(u"film.de.vtt"_s)), beside);
    if (beside) {
        QFile de(dir.filePath(u"film.de.vtt"_s));
        QVERIFY(de.open(QIODevice::ReadOnly));
        QCOMPARE(cuesOf(de.readAll()), QStringList{u"1800-2600 Über die Grenze"_s});
        // The note lists the side files written, in track order.
        QVERIFY(assembler.note().contains(u"film.en.vtt, film.de.vtt"_s));
    }
}

QTEST_GUILESS_MAIN(tst_WebVtt)
#include "tst_webvtt.moc"
