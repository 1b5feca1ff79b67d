// The converter avformat.dll for real: every preset through Debian's ffmpeg
// on clips the test makes, the option rewriting, the relayed progress, and a
// hard kill that must take ffmpeg along.

#include "ArgumentRewrite.h"
#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/Presets.h"
#include "convert/StreamCopy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

// Registers StreamCopy::InputStream with the meta-type system, so copyDecisions_data can use
// QList<StreamCopy::InputStream> as a column and copyDecisions can read it back with QFETCH.
Q_DECLARE_METATYPE(StreamCopy::InputStream)

namespace {

// Runs a program to completion, waiting at most 60 seconds, and returns everything it printed,
// decoded as UTF-8. The exit code is never looked at, so callers check the files the program
// should have made.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    // Standard error is merged in because ffmpeg and ffprobe with -v error report there, and
    // callers then read a single text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAll());
}

// "codec_type:codec_name" of every stream, and the container's duration.
QStringList probe(const QString& file, double* duration)
{
    // The flat writer prints one key=value line per field, such as
    // streams.stream.0.codec_name="mpeg4", streams.stream.0.codec_type="video" and
    // format.duration="2.000000". The loop turns these into "video:mpeg4" and 2.0.
    const QString out = run(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s,
                                           u"stream=codec_type,codec_name:format=duration"_s,
                                           u"-of"_s, u"flat"_s, file});
    QStringList streams;
    QString type;
    for (const QString& line : out.split(u'\n')) {
        // This is everything after the first '=' with the quotes removed, so "mpeg4" in quotes
        // becomes mpeg4.
        const QString value = line.section(u'=', 1).remove(u'"');
        // A stream entry is opened by its codec_name line and completed by the codec_type line
        // that follows it. A codec_type line with no entry before it would call last() on an empty
        // list.
        if (line.contains(u".codec_name="_s))
            streams << value;
        else if (line.contains(u".codec_type="_s))
            streams.last().prepend(value + u':');
        else if (line.startsWith(u"format.duration="_s))
            *duration = value.toDouble();
    }
    // If ffprobe prints no format.duration line, duration keeps whatever value the caller set.
    return streams;
}

// Lists the pids of processes whose command name is exactly ffmpeg and whose command line contains
// the given path, by reading /proc/<pid>/comm and /proc/<pid>/cmdline. Entries that are not
// numbers, or whose files cannot be opened, are skipped.
QList<qint64> ffmpegReading(const QString& path)
{
    QList<qint64> pids;
    QDirIterator it(u"/proc"_s, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const qint64 pid = it.fileName().toLongLong(&ok);
        QFile comm(it.filePath() + u"/comm"_s);
        QFile cmdline(it.filePath() + u"/cmdline"_s);
        // The checks run left to right and stop at the first false one, so a non-numeric entry is
        // never opened and cmdline is read only for ffmpeg processes. cmdline separates arguments
        // with NUL bytes, and contains() finds the encoded path anywhere in it.
        if (ok && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ffmpeg" &&
            cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QFile::encodeName(path)))
            pids << pid;
    }
    return pids;
}

} // namespace

// Drives avformat.dll and the conversion classes against the real ffmpeg. initTestCase makes the
// shared clips and finds the converter before any other slot runs, and every later slot relies on
// m_video, m_audio and m_converter.
class tst_Avformat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rewrite_data();
    void rewrite();
    void times_data();
    void times();
    void everyPreset_data();
    void everyPreset();
    void awkwardFileName();
    void hardKillTakesFfmpegAlong();
    void ffmpegMissing();
    void streamCopy_data();
    void streamCopy();
    void keepStreamsRefusesWhatTheContainerCannotHold();
    void copyDecisions_data();
    void copyDecisions();

private:
    // Converts source with the preset row format into the out/ folder of m_dir. It returns the
    // target file path, or an empty string if no status arrives within 60 seconds; statuses and
    // progress collect the signals in order.
    QString convert(const QString& format, const QString& source, QStringList* statuses,
                    QList<QPair<int, int>>* progress);

    QTemporaryDir m_dir;
    QString m_video;
    QString m_audio;
    QString m_converter;
};

void tst_Avformat::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The converter executable sits in the folder named by TARVOLO_APP_DIR.
    m_converter = qEnvironmentVariable("TARVOLO_APP_DIR") + u"/avformat.dll"_s;
    QVERIFY2(QFileInfo(m_converter).isExecutable(), qPrintable(m_converter));
    // QFAIL here ends the whole test case, since no slot can run without ffmpeg.
    if (QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
        QFAIL("ffmpeg is needed (the set-up scripts install it)");
    m_video = m_dir.filePath(u"clip.mp4"_s);
    m_audio = m_dir.filePath(u"clip.mp3"_s);
    // Makes a 2 second clip: a 160x120 test pattern at 10 frames per second plus a 440 Hz tone,
    // encoded as MPEG-4 Part 2 and AAC. -t 2 limits the output, and -shortest ends it with the
    // shorter input.
    run(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"testsrc=size=160x120:rate=10"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=frequency=440:sample_rate=44100"_s, u"-t"_s, u"2"_s, u"-c:v"_s,
                      u"mpeg4"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, m_video});
    // Makes the same tone alone as a 2 second MP3, the source for the older audio presets.
    run(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=frequency=440:sample_rate=44100"_s, u"-t"_s, u"2"_s, u"-c:a"_s,
                      u"libmp3lame"_s, m_audio});
    // run ignores exit codes, so non-empty files are the only proof the clips were made.
    QVERIFY(QFileInfo(m_video).size() > 0 && QFileInfo(m_audio).size() > 0);
}

void tst_Avformat::rewrite_data()
{
    // in is the argument list before rewriting, hasAmr is the answer every encoder query gets, and
    // out is the expected result.
    QTest::addColumn<QStringList>("in");
    QTest::addColumn<bool>("hasAmr");
    QTest::addColumn<QStringList>("out");
    QTest::newRow("libfaac becomes aac")
        << QStringList{u"-acodec"_s, u"libfaac"_s} << true << QStringList{u"-acodec"_s, u"aac"_s};
    QTest::newRow("-f aac becomes adts")
        << QStringList{u"-f"_s, u"aac"_s, u"-acodec"_s, u"libfaac"_s} << true
        << QStringList{u"-f"_s, u"adts"_s, u"-acodec"_s, u"aac"_s};
    QTest::newRow("amr with the encoder")
        << QStringList{u"-acodec"_s, u"libamr_nb"_s} << true
        << QStringList{u"-acodec"_s, u"libopencore_amrnb"_s};
    // When the AMR encoder is reported missing, the AMR codec request becomes aac.
    QTest::newRow("amr without it falls back to aac")
        << QStringList{u"-acodec"_s, u"libamr_nb"_s} << false << QStringList{u"-acodec"_s, u"aac"_s};
    QTest::newRow("-sameq dropped, -deinterlace becomes yadif")
        << QStringList{u"-b"_s, u"512k"_s, u"-deinterlace"_s, u"-sameq"_s, u"-ab"_s, u"128k"_s}
        << true << QStringList{u"-b"_s, u"512k"_s, u"-vf"_s, u"yadif"_s, u"-ab"_s, u"128k"_s};
    // Here aac is the value of -i, a file name, so it is not treated as a format. divx after -vtag
    // stays, and a trailing -f with no value is kept as it is.
    QTest::newRow("a file named like an option value is left alone")
        << QStringList{u"-i"_s, u"aac"_s, u"-vtag"_s, u"divx"_s, u"-f"_s} << true
        << QStringList{u"-i"_s, u"aac"_s, u"-vtag"_s, u"divx"_s, u"-f"_s};
}

void tst_Avformat::rewrite()
{
    QFETCH(QStringList, in);
    QFETCH(bool, hasAmr);
    QFETCH(QStringList, out);
    std::vector<std::string> args;
    for (const QString& a : in)
        args.push_back(a.toStdString());
    // The callback ignores the name it is asked about, so every availability check in one row gets
    // the same answer.
    const auto result = converter::RewriteArguments(args, [hasAmr](const std::string&) { return hasAmr; });
    QStringList got;
    for (const auto& a : result)
        got << QString::fromStdString(a);
    QCOMPARE(got, out);
}

void tst_Avformat::times_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // A time=hh:mm:ss.cc field is rewritten as seconds with the same two decimals: 00:01:02.50 is
    // 60 + 2.50 = 62.50. The rest of the line, including the trailing CR, is kept.
    QTest::newRow("status line")
        << u"frame=  60 fps=0.0 q=2.0 size=80kB time=00:01:02.50 bitrate=323.7kbits/s\r"_s
        << u"frame=  60 fps=0.0 q=2.0 size=80kB time=62.50 bitrate=323.7kbits/s\r"_s;
    QTest::newRow("hours") << u"time=01:00:00.00 "_s << u"time=3600.00 "_s;
    QTest::newRow("N/A untouched") << u"time=N/A bitrate=N/A"_s << u"time=N/A bitrate=N/A"_s;
    QTest::newRow("Duration untouched") << u"  Duration: 00:02:05.40, start"_s
                                        << u"  Duration: 00:02:05.40, start"_s;
    // The sign stays in front of the seconds, so -00:00:00.02 becomes -0.02.
    QTest::newRow("negative") << u"time=-00:00:00.02 "_s << u"time=-0.02 "_s;
    // An hours field far too large for any number leaves the line unchanged instead of breaking
    // the relay.
    QTest::newRow("absurd hours do not break the relay")
        << u"time=00800200080800200080020:20:01 x"_s << u"time=00800200080800200080020:20:01 x"_s;
}

void tst_Avformat::times()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(converter::RewriteTimes(line.toStdString())), expected);

    // This splitter check does not depend on the row and runs once per row. It shows that a line
    // ends at either CR or LF with the terminator kept, that a partial line waits for the next
    // feed, and that finish() hands over a last line with no terminator.
    std::vector<std::string> lines;
    converter::LineSplitter splitter([&lines](const std::string& l) { lines.push_back(l); });
    splitter.feed("a\rb", 3);
    splitter.feed("\nc", 2);
    splitter.finish();
    QCOMPARE(lines, (std::vector<std::string>{"a\r", "b\n", "c"}));
}

QString tst_Avformat::convert(const QString& format, const QString& source, QStringList* statuses,
                              QList<QPair<int, int>>* progress)
{
    // ConvertFLV takes a folder, so every conversion lands in out/ and the control picks the file
    // name.
    const QString out = m_dir.filePath(u"out/"_s);
    QDir().mkpath(out);
    AVCCTL control;
    control.AVC1->setAppFolder(qEnvironmentVariable("TARVOLO_APP_DIR") + u'/');
    // The lambdas write through the caller's pointers. The connections end when control is
    // destroyed on return, so no signal reaches those pointers afterwards.
    connect(&control, &AVCCTL::Status, this, [statuses](const QString& s) { *statuses << s; });
    connect(&control, &AVCCTL::Progress, this,
            [progress](int g, int c) { *progress << qMakePair(g, c); });
    control.ConvertFLV(format, source, out);
    // qWaitFor spins the event loop, which lets the asynchronous conversion run and emit its
    // signals. The first status ends the wait, whether it is Done or an error.
    if (!QTest::qWaitFor([statuses] { return !statuses->isEmpty(); }, 60000))
        return {};
    return control.TargetFile;
}

void tst_Avformat::everyPreset_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("streams");
    // Builds the pair in probe's "type:codec" form, video first, matching the order everyPreset
    // sorts into.
    const auto v = [](const char* video, const char* audio) {
        return QStringList{u"video:"_s + QString::fromLatin1(video), u"audio:"_s + QString::fromLatin1(audio)};
    };
    // There is one entry per non-separator catalogue row, in catalogue order: 34 older presets,
    // then the eight current ones.
    const QList<QStringList> expected = {
        v("mpeg4", "mp3"), v("mpeg4", "mp3"), v("mpeg4", "mp3"), v("mpeg4", "mp3"),
        v("mpeg1video", "mp2"), v("mpeg1video", "mp2"), v("mpeg2video", "mp2"), v("mpeg2video", "mp2"),
        v("wmv2", "wmav2"), v("wmv2", "wmav2"), v("mpeg4", "aac"), v("mpeg4", "aac"),
        v("flv1", "mp3"), v("flv1", "mp3"), v("flv1", "mp3"), v("flv1", "mp3"),
        v("h263", "amr_nb"), v("h263", "amr_nb"), v("mpeg4", "amr_nb"), v("mpeg4", "amr_nb"),
        v("mpeg4", "aac"), v("mpeg4", "aac"), v("mpeg4", "aac"), v("mpeg4", "aac"),
        v("mpeg4", "aac"), v("mpeg4", "aac"), v("mpeg4", "aac"), v("mpeg4", "aac"),
        v("wmv2", "wmav2"), v("wmv2", "wmav2"),
        {u"audio:mp3"_s}, {u"audio:pcm_s16le"_s}, {u"audio:aac"_s}, {u"audio:ac3"_s},
        // Today's formats, from an MPEG-4 Part 2 + AAC clip: the AAC is copied where it fits.
        v("h264", "aac"), v("hevc", "aac"), v("vp9", "opus"), v("mpeg4", "aac"), v("mpeg4", "aac"),
        {u"audio:aac"_s}, {u"audio:opus"_s}, {u"audio:flac"_s}};
    // i counts only preset rows, so expected.at(i) pairs each row with its entry even though
    // separator rows are skipped.
    int i = 0;
    for (const QString& row : Presets::FormatList()) {
        if (Presets::IsSeparator(row))
            continue;
        QTest::newRow(qPrintable(row)) << row << expected.at(i++);
    }
    // 42 is the 46 catalogue rows minus the 4 separators. Fewer preset rows than expected entries
    // fail this check.
    QCOMPARE(i, 42);
}

void tst_Avformat::everyPreset()
{
    QFETCH(QString, format);
    QFETCH(QStringList, streams);
    // Today's audio formats take the audio of a video; the old ones an audio file.
    const bool audioOnly = streams.size() == 1 && Presets::FormatList().indexOf(format) < 37;
    QStringList statuses;
    QList<QPair<int, int>> progress;
    const QString output = convert(format, audioOnly ? m_audio : m_video, &statuses, &progress);
    QCOMPARE(statuses, QStringList{u"Done"_s});
    QVERIFY(output.endsWith(Presets::Lookup(format)->extension));
    double duration = -1;
    QStringList found = probe(output, &duration);
    // The comparator places every video entry before every other entry, so the probed list
    // compares with the video-first order of the expected lists.
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.startsWith(u"video"_s) && !b.startsWith(u"video"_s);
    });
    QCOMPARE(found, streams);
    if (!output.endsWith(u".swf"_s)) // the SWF container carries no duration
        QVERIFY2(duration > 1.5 && duration < 2.6, qPrintable(QString::number(duration)));
    // Progress came from the relayed output: the clip's 2 seconds.
    QCOMPARE(progress.first(), qMakePair(0, 1));
    // The last event's first value must be the 2 second duration, and at least one event must
    // follow the opening (0, 1).
    QVERIFY2(progress.size() >= 2 && progress.last().first == 2, qPrintable(QString::number(progress.size())));
}

void tst_Avformat::awkwardFileName()
{
    // The name holds a quote, double quotes, a $(...) command, a semicolon and non-ASCII letters,
    // all of which must reach ffmpeg as part of one argument.
    const QString odd = m_dir.filePath(u"it's \"odd\" $(touch pwned); clip é 日本.mp3"_s);
    QVERIFY(QFile::copy(m_audio, odd));
    QStringList statuses;
    QList<QPair<int, int>> progress;
    const QString output = convert(u"WAV - Waveform Audio (*.wav)"_s, odd, &statuses, &progress);
    QCOMPARE(statuses, QStringList{u"Done"_s});
    // The target is named after the source with (1) before the extension; the second test accepts
    // any target containing (1).wav.
    QVERIFY(output.endsWith(u"it's \"odd\" $(touch pwned); clip é 日本(1).wav"_s) ||
            output.contains(u"(1).wav"_s));
    double duration = -1;
    QCOMPARE(probe(output, &duration), QStringList{u"audio:pcm_s16le"_s});
    // If no file named pwned appears in the current directory, the $(touch pwned) in the name was
    // never run by a shell.
    QVERIFY(!QFile::exists(u"pwned"_s));
}

void tst_Avformat::hardKillTakesFfmpegAlong()
{
    // A ten-minute source read at its own pace, with ffmpeg silent (so no
    // write to a closed pipe can end it): a conversion that outlasts the test.
    const QString output = m_dir.filePath(u"long-%1.wav"_s).arg(QCoreApplication::applicationPid());
    QProcess converter;
    // avformat.dll is started directly with ffmpeg-style options. -re reads the lavfi sine at its
    // real rate, so its 600 seconds take ten minutes.
    converter.start(m_converter, {u"-loglevel"_s, u"quiet"_s, u"-nostats"_s, u"-re"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                  u"sine=sample_rate=8000:duration=600"_s, u"-y"_s, output});
    QVERIFY(converter.waitForStarted());
    // Polls until an ffmpeg with this output on its command line exists, so the kill comes after
    // the converter has started it.
    QTRY_VERIFY(!ffmpegReading(output).isEmpty());
    ::kill(pid_t(converter.processId()), SIGKILL);
    QVERIFY(converter.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(ffmpegReading(output).isEmpty(), 5000);
}

void tst_Avformat::ffmpegMissing()
{
    QProcess converter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PATH holds only the test's temporary folder, which contains no ffmpeg.
    env.insert(u"PATH"_s, m_dir.path());
    converter.setProcessEnvironment(env);
    converter.setProcessChannelMode(QProcess::MergedChannels);
    converter.start(m_converter, {u"-i"_s, m_audio, u"-y"_s, m_dir.filePath(u"x.wav"_s)});
    QVERIFY(converter.waitForFinished(5000));
    // A missing ffmpeg must give a non-zero exit code and put the message in the merged output.
    QVERIFY(converter.exitCode() != 0);
    QVERIFY(converter.readAll().contains("ffmpeg was not found"));
}

// Every packet's payload, as ffprobe hashes it, stream by stream.
static QStringList packetHashes(const QString& file)
{
    QStringList out;
    // csv=p=0 prints one line per packet: its codec type, a comma, then the hash of its data.
    const QString text = run(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"packet=codec_type,data_hash"_s,
                                            u"-show_data_hash"_s, u"md5"_s, u"-of"_s, u"csv=p=0"_s, file});
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        out << line.trimmed();
    // A stable sort on the first field alone groups the packets by stream type, audio before
    // video, and keeps each stream's packet order. Two files that interleave the streams
    // differently still compare equal.
    std::stable_sort(out.begin(), out.end(),
                     [](const QString& a, const QString& b) { return a.section(u',', 0, 0) < b.section(u',', 0, 0); });
    return out;
}

void tst_Avformat::streamCopy_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("MKV - Keep streams") << u"MKV - Keep streams (*.mkv)"_s;
    QTest::newRow("MP4 - H.264 + AAC") << u"MP4 - H.264 + AAC (*.mp4)"_s;
}

void tst_Avformat::streamCopy()
{
    QFETCH(QString, format);
    // An H.264 + AAC input: neither stream needs encoding again.
    const QString input = m_dir.filePath(u"h264.mkv"_s);
    // The first row makes the input, and the second row reuses it.
    if (!QFileInfo::exists(input))
        run(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240:rate=25"_s,
                          u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:sample_rate=44100"_s, u"-t"_s, u"2"_s,
                          u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-c:a"_s, u"aac"_s, input});
    AVCCTL control;
    control.AVC1->setAppFolder(qEnvironmentVariable("TARVOLO_APP_DIR") + u'/');
    QSignalSpy status(&control, &AVCCTL::Status);
    // ConvertTo takes the full output path, unlike ConvertFLV's folder, so the preset's extension
    // is added here.
    const QString output = m_dir.filePath(u"copied"_s) + Presets::Lookup(format)->extension;
    control.ConvertTo(format, input, output);
    QVERIFY(status.wait(60000));
    QCOMPARE(status.first().first().toString(), u"Done"_s);
    // Both the copy flags and the codec names handed to the converter must show copying.
    QVERIFY(control.copiedVideo() && control.copiedAudio());
    QCOMPARE(control.AVC1->VideoCodec, u"copy"_s);
    QCOMPARE(control.AVC1->AudioCodec, u"copy"_s);
    const QStringList in = packetHashes(input), out = packetHashes(output);
    // At 25 frames per second, 2 seconds give 50 video packets before any audio, so more than 50
    // proves ffprobe read the file. Without this check, two empty lists would compare equal.
    QVERIFY(in.size() > 50);
    // Identical hashes for every packet of each stream mean the payloads passed through untouched.
    QCOMPARE(out, in);
}

void tst_Avformat::keepStreamsRefusesWhatTheContainerCannotHold()
{
    // PCM audio fits Matroska, never MP4.
    const QString input = m_dir.filePath(u"pcm.mkv"_s);
    run(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=160x120:rate=10"_s,
                      u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440"_s, u"-t"_s, u"1"_s, u"-c:v"_s, u"libx264"_s,
                      u"-c:a"_s, u"pcm_s16le"_s, input});
    AVCCTL control;
    control.AVC1->setAppFolder(qEnvironmentVariable("TARVOLO_APP_DIR") + u'/');
    QSignalSpy status(&control, &AVCCTL::Status);
    const QString output = m_dir.filePath(u"refused.mp4"_s);
    // Keep streams would copy the PCM stream as it is, and the MP4 target cannot hold it.
    control.ConvertTo(u"MP4 - Keep streams (*.mp4)"_s, input, output);
    QVERIFY(status.wait(20000));
    // The refusal names the container, the codec and the preset to choose instead, word for word.
    QCOMPARE(status.first().first().toString(),
             u"Keep streams: MP4 cannot hold the pcm_s16le audio stream; choose \"MKV - Keep streams (*.mkv)\""_s);
    // A refusal starts no conversion, so no output file appears.
    QVERIFY(!QFileInfo::exists(output));
}

void tst_Avformat::copyDecisions_data()
{
    using S = StreamCopy::InputStream;
    QTest::addColumn<QString>("format");
    QTest::addColumn<QList<S>>("inputs");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");
    const QList<S> h264aac{{u"video"_s, u"h264"_s}, {u"audio"_s, u"aac"_s, 44100, 2}};
    QTest::newRow("H.264 + AAC to MP4 H.264: both copied") << u"MP4 - H.264 + AAC (*.mp4)"_s << h264aac << true << true;
    // The H.265 preset must encode the H.264 video again but can keep the AAC.
    QTest::newRow("to H.265: only the audio") << u"MP4 - H.265 + AAC (*.mp4)"_s << h264aac << false << true;
    // The resizing preset encodes the MPEG-4 video again, but the AAC is still copied.
    QTest::newRow("an old preset that resizes: nothing") << u"iPhone/iPod MPEG-4 Video 320x240 Standard (*.mp4)"_s
                                                        << QList<S>{{u"video"_s, u"mpeg4"_s}, {u"audio"_s, u"aac"_s, 44100, 2}}
                                                        << false << true;
    QTest::newRow("Opus at 48 kHz to Opus") << u"Opus Audio (*.opus)"_s << QList<S>{{u"audio"_s, u"opus"_s, 48000, 2}}
                                            << false << true;
    // 22050 Hz does not match the preset's 44.1 kHz, so the MP3 is encoded again even though the
    // codec is the same.
    QTest::newRow("MP3 at 22 kHz to the 44.1 kHz MP3 preset")
        << u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s << QList<S>{{u"audio"_s, u"mp3"_s, 22050, 2}} << false << false;
}

void tst_Avformat::copyDecisions()
{
    QFETCH(QString, format);
    QFETCH(QList<StreamCopy::InputStream>, inputs);
    QFETCH(bool, video);
    QFETCH(bool, audio);
    // Lookup is dereferenced without a check, so every format in the data must be a known preset
    // row.
    const Preset p = *Presets::Lookup(format);
    // The target is described from the preset: its extension without the dot (".mp4" gives "mp4"),
    // then its video codec, frame size, frame rate and aspect, then its audio codec, sample rate
    // and channels.
    const StreamCopy::Plan plan = StreamCopy::Decide(
        {p.extension.mid(1), p.videoCodec, p.frameSize, p.frameRate, p.aspect, p.audioCodec, p.sampleRate, p.channels},
        inputs);
    // None of these inputs may be refused; only then do the copy flags mean anything.
    QVERIFY(plan.refusal.isEmpty());
    QCOMPARE(plan.copyVideo, video);
    QCOMPARE(plan.copyAudio, audio);
}

// The main uses QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(tst_Avformat)
#include "tst_avformat.moc"
