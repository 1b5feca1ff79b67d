// The conversion control, converter object and console runner, driven with a
// scripted stand-in for avformat.dll.

#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/CDOSOutputs.h"
#include "convert/ProcessControl.h"
#include "convert/Presets.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

using Events = QList<QPair<int, int>>;

// Collects the Progress and Status signals of one control in the order they arrive. The control is
// the connection context, so the connections end when the control is deleted.
struct Recorder
{
    explicit Recorder(AVCCTL* control)
    {
        QObject::connect(control, &AVCCTL::Progress, control,
                         [this](int gross, int current) { progress << qMakePair(gross, current); });
        QObject::connect(control, &AVCCTL::Status, control,
                         [this](const QString& text) { status << text; });
    }
    Events progress;
    QStringList status;
};

// Reads a text file as lines, or returns an empty list when the file cannot be opened. The empty
// piece after the final line feed is dropped, so the scripted converter's one-argument-per-line
// record comes back as exactly its arguments.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Exercises AVCCTL, CDOSOutputs and ProcessControl with the scripted converter from
// FAKE_CONVERTER_DIR. init gives each slot a fresh output folder and no argument record.
class tst_Conversion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void catalogue();
    void lookup();
    void progressFromOutput_data();
    void progressFromOutput();
    void naming_data();
    void naming();
    void namingOnlyThenConvert();
    void argumentVector_data();
    void argumentVector();
    void secondCallWhileConverting();
    void stopEndsOnlyItsOwnConverter();
    void failures_data();
    void failures();
    void runnerBasics();
    void processRoutines();

private:
    // Sets the script that a new control's converter will play and returns the control, which the
    // test owns until the next init.
    AVCCTL* makeControl(const QString& script);
    QString source(const QString& name);

    // m_out is the current slot's output folder, ending in a slash; m_args is the file the
    // converter writes its arguments to.
    QTemporaryDir m_dir;
    QString m_out;
    QString m_args;
    // Holds the controls made by makeControl, which are deleted at the start of the next slot.
    QList<AVCCTL*> m_controls;
};

void tst_Conversion::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_args = m_dir.filePath(u"args.txt"_s);
    // Set once, so every converter started later inherits it and records its arguments in
    // args.txt.
    qputenv("FAKE_CONVERTER_ARGS", QFile::encodeName(m_args));
}

void tst_Conversion::init()
{
    qDeleteAll(m_controls);
    m_controls.clear();
    // The millisecond time stamp gives each slot its own folder, so names reserved in one slot
    // never push another slot's names to a higher number.
    m_out = m_dir.filePath(u"out%1/"_s.arg(QDateTime::currentMSecsSinceEpoch()));
    QVERIFY(QDir().mkpath(m_out));
    // A slot that runs no converter then finds no args file left from an earlier one.
    QFile::remove(m_args);
}

AVCCTL* tst_Conversion::makeControl(const QString& script)
{
    // The script goes into this process's environment and reaches a converter only when a control
    // starts it. A converter already running keeps the script it was started with, even after a
    // later makeControl.
    qputenv("FAKE_CONVERTER_SCRIPT", script.toUtf8());
    auto* control = new AVCCTL;
    // FAKE_CONVERTER_DIR is a string literal, pasted together with the slash.
    control->AVC1->setAppFolder(QStringLiteral(FAKE_CONVERTER_DIR "/"));
    m_controls << control;
    return control;
}

// Creates a small file with the given name in m_dir and returns its path. The content does not
// matter, because the scripted converter never reads its input.
QString tst_Conversion::source(const QString& name)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("media");
    return path;
}

void tst_Conversion::catalogue()
{
    // With false this returns the whole catalogue, separators included; with true, only the audio
    // rows and no separators.
    const QStringList all = AVCCTL::InitialParam(false);
    // The 37 rows of old, in their order, then "Current formats" and today's eight.
    QCOMPARE(all.size(), 46);
    QCOMPARE(all.first(), u"---------------------General Video-------------------------"_s);
    QCOMPARE(all.at(36), u"AC3 - Dolby Digital AC-3 (*.ac3)"_s);
    QCOMPARE(all.at(37), u"---------------------Current formats-------------------------"_s);
    QCOMPARE(all.mid(38), (QStringList{u"MP4 - H.264 + AAC (*.mp4)"_s, u"MP4 - H.265 + AAC (*.mp4)"_s,
                                       u"WebM - VP9 + Opus (*.webm)"_s, u"MKV - Keep streams (*.mkv)"_s,
                                       u"MP4 - Keep streams (*.mp4)"_s, u"M4A - AAC Audio (*.m4a)"_s,
                                       u"Opus Audio (*.opus)"_s, u"FLAC Audio - Lossless (*.flac)"_s}));
    // There are four separator rows: three among the older rows and one before the current
    // formats.
    QCOMPARE(std::count_if(all.cbegin(), all.cend(), Presets::IsSeparator), 4);
    QCOMPARE(AVCCTL::InitialParam(true),
             (QStringList{u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s, u"WAV - Waveform Audio (*.wav)"_s,
                          u"AAC - Advanced Audio Coding (*.aac)"_s,
                          u"AC3 - Dolby Digital AC-3 (*.ac3)"_s, u"M4A - AAC Audio (*.m4a)"_s,
                          u"Opus Audio (*.opus)"_s, u"FLAC Audio - Lossless (*.flac)"_s}));
    QCOMPARE(Presets::VideoCodecs().size(), 72);
    QCOMPARE(Presets::Extensions().size(), 40);
    QCOMPARE(Presets::AudioCodecs().size(), 46);
    QCOMPARE(Presets::SampleRates(), (QStringList{u"8000"_s, u"22050"_s, u"44100"_s, u"48000"_s}));
}

void tst_Conversion::lookup()
{
    const auto mov = Presets::Lookup(u"MOV - QuickTime Optimal (*.mov)"_s);
    QVERIFY(mov);
    QCOMPARE(mov->frameRate, u"29.92"_s);
    QCOMPARE(mov->extension, u".mov"_s);
    // Lookup matches the row text exactly, case included.
    QVERIFY(!Presets::Lookup(u"mov - quicktime optimal (*.mov)"_s));
    // Separator rows and the custom entry name no preset, so they give null.
    QVERIFY(!Presets::Lookup(u"---------------------Audio-------------------------"_s));
    QVERIFY(!Presets::Lookup(Presets::CustomFormat));
    const auto mp3 = Presets::Lookup(u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s);
    QCOMPARE(mp3->format, u"mp3"_s);
    // An audio-only preset leaves every video field empty.
    QVERIFY(mp3->videoCodec.isEmpty() && mp3->videoBitrate.isEmpty() && mp3->frameRate.isEmpty());
    // "Standard" rows clear SameQuality, except the two MPEG ones.
    QVERIFY(Presets::Lookup(u"AVI - DivX Video Standard (*.avi)"_s)->clearsSameQuality);
    QVERIFY(!Presets::Lookup(u"MPEG - MPEG-1 Video Standard (*.mpg)"_s)->clearsSameQuality);
    QVERIFY(!Presets::Lookup(u"MPEG - MPEG-2 Video Standard (*.mpg)"_s)->clearsSameQuality);
    QVERIFY(!Presets::Lookup(u"AVI - DivX Video Optimal (*.avi)"_s)->clearsSameQuality);
}

void tst_Conversion::progressFromOutput_data()
{
    // In a script, \\n and \\r are two characters each, which the converter prints as LF and CR; a
    // real line feed separates script commands.
    QTest::addColumn<QString>("script");
    QTest::addColumn<Events>("progress");
    // Each event is (total seconds, current seconds), and the conversion opens with (0, 1).
    // Duration 00:02:05.40 gives 125, and time=62.5 gives 62.
    QTest::newRow("duration and a time in seconds")
        << u"out Input #0\\n  Duration: 00:02:05.40, start: 0.0\\n\nsleep 20\nout frame=1 time=62.5 bitrate=1\\r\nexit 0"_s
        << Events{{0, 1}, {125, 62}};
    // Values are rounded half to even, so 63.5 gives 64 and 62.5 gives 62.
    QTest::newRow("halves round to even")
        << u"out Duration: 00:00:10.00\\ntime=63.5 x\\rtime=62.5 x\\r\nexit 0"_s
        << Events{{0, 1}, {10, 64}, {10, 62}};
    // Only a time in plain seconds is read; the hh:mm:ss form produces no event.
    QTest::newRow("hh:mm:ss time gives no event")
        << u"out Duration: 00:02:05.40\\ntime=00:01:02.50 x\\r\nexit 0"_s << Events{{0, 1}};
    // With no duration read yet, the total is 0 and the time is still reported.
    QTest::newRow("time before any duration")
        << u"out time=3.0 x\\r\nexit 0"_s << Events{{0, 1}, {0, 3}};
    // The sleeps split the output into three writes: "Durat", then "ion: 00:01:00.00" with
    // "time=", then "7.0". The markers are still found, so output is joined across reads before it
    // is searched.
    QTest::newRow("marker split across writes is still read")
        << u"out Durat\nsleep 30\nout ion: 00:01:00.00\\ntime=\nsleep 30\nout 7.0\\r\nexit 0"_s
        << Events{{0, 1}, {60, 7}};
    // A later Duration line does not replace the first, so the total stays 20.
    QTest::newRow("duration read once only")
        << u"out Duration: 00:00:20.00\\nDuration: 00:00:40.00\\ntime=5 \\r\nexit 0"_s
        << Events{{0, 1}, {20, 5}};
}

void tst_Conversion::progressFromOutput()
{
    QFETCH(QString, script);
    QFETCH(Events, progress);
    AVCCTL* control = makeControl(script);
    Recorder r(control);
    control->ConvertFLV(u"AVI - DivX Video Standard (*.avi)"_s, source(u"clip.flv"_s), m_out);
    // QTRY_COMPARE spins the event loop until Done arrives or the default timeout passes.
    QTRY_COMPARE(r.status, QStringList{u"Done"_s});
    QCOMPARE(r.progress, progress);
    // Once Done is sent, the control reports that it is no longer converting.
    QVERIFY(!control->isConverting());
}

void tst_Conversion::naming_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("expected");
    // The base name runs to the first dot: my.clip.flv gives my, then (1) and the preset's
    // extension.
    QTest::newRow("two dots") << u"my.clip.flv"_s << u"AVI - DivX Video Standard (*.avi)"_s
                              << QString() << u"my(1).avi"_s;
    // A name without a dot gives an empty base, so the target is just (1).avi.
    QTest::newRow("no dot") << u"clip"_s << u"AVI - DivX Video Standard (*.avi)"_s << QString()
                            << u"(1).avi"_s;
    // With clip(1).mov already in the folder, the next free number, 2, is used.
    QTest::newRow("next free number") << u"clip.flv"_s << u"MOV - QuickTime Optimal (*.mov)"_s
                                      << u"clip(1).mov"_s << u"clip(2).mov"_s;
}

void tst_Conversion::naming()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, format);
    QFETCH(QString, existing);
    QFETCH(QString, expected);
    // An empty file is enough to take the name.
    if (!existing.isEmpty()) {
        QFile f(m_out + existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    AVCCTL* control = makeControl(u"exit 0"_s);
    // When the fourth argument is true, the control only picks the name and reserves it as an
    // empty file, without running the converter.
    control->ConvertFLV(format, source(sourceName), m_out, true);
    QCOMPARE(control->TargetFileName, expected);
    QCOMPARE(control->TargetFile, m_out + expected);
    QVERIFY(QFile::exists(m_out + expected));
}

void tst_Conversion::namingOnlyThenConvert()
{
    AVCCTL* control = makeControl(u"exit 0"_s);
    Recorder r(control);
    control->ConvertFLV(u"FLV - Flash Video Standard (*.flv)"_s, source(u"a.mp4"_s), m_out, true);
    QCOMPARE(control->TargetFileName, u"a(1).flv"_s);
    // The reserved file exists and is empty.
    QCOMPARE(QFileInfo(m_out + u"a(1).flv"_s).size(), 0);
    QVERIFY(r.progress.isEmpty() && r.status.isEmpty());
    // Naming ran no converter: the conversion that follows is the only one
    // the recorder hears (its Done would be a second status otherwise).

    control->ConvertFLV(u"FLV - Flash Video Standard (*.flv)"_s, source(u"a.mp4"_s), m_out);
    QTRY_COMPARE(r.status, QStringList{u"Done"_s});
    QCOMPARE(control->TargetFileName, u"a(1).flv"_s); // the reserved name is kept
    // The last argument the converter received is the full path of the reserved name.
    QCOMPARE(readLines(m_args).constLast(), m_out + u"a(1).flv"_s);
}

void tst_Conversion::argumentVector_data()
{
    // options is the exact list between -i with the source and the output path.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("MOV Optimal, as the example")
        << u"MOV - QuickTime Optimal (*.mov)"_s
        << QStringList{u"-y"_s, u"-b"_s, u"1500k"_s, u"-r"_s, u"29.92"_s, u"-vcodec"_s, u"mpeg4"_s,
                       u"-acodec"_s, u"libfaac"_s, u"-ab"_s, u"128k"_s, u"-ar"_s, u"44100"_s,
                       u"-ac"_s, u"2"_s};
    // The DivX preset adds -vtag divx right after its video codec.
    QTest::newRow("DivX codec carries its FourCC")
        << u"AVI - DivX Video Standard (*.avi)"_s
        << QStringList{u"-y"_s, u"-b"_s, u"512k"_s, u"-r"_s, u"29.97"_s, u"-vcodec"_s, u"mpeg4"_s,
                       u"-vtag"_s, u"divx"_s, u"-acodec"_s, u"libmp3lame"_s, u"-ab"_s, u"128k"_s,
                       u"-ar"_s, u"44100"_s, u"-ac"_s, u"2"_s};
    // The WAV preset sets the format and audio options only, with no video options.
    QTest::newRow("WAV, audio only")
        << u"WAV - Waveform Audio (*.wav)"_s
        << QStringList{u"-y"_s, u"-f"_s, u"wav"_s, u"-acodec"_s, u"pcm_s16le"_s, u"-ab"_s, u"1411"_s,
                       u"-ar"_s, u"44100"_s, u"-ac"_s, u"2"_s};
}

void tst_Conversion::argumentVector()
{
    QFETCH(QString, format);
    QFETCH(QStringList, options);
    // A name that a shell would act on reaches the converter whole.
    const QString src = source(u"it's \"a\" $(touch pwned); clip é.flv"_s);
    AVCCTL* control = makeControl(u"exit 0"_s);
    Recorder r(control);
    control->ConvertFLV(format, src, m_out);
    QTRY_COMPARE(r.status, QStringList{u"Done"_s});
    // The converter must get -i and the source, then the preset's options, then the output path,
    // each on one line and nothing more.
    const QStringList expected = QStringList{u"-i"_s, src} + options +
                                 QStringList{m_out + control->TargetFileName};
    QCOMPARE(readLines(m_args), expected);
    QVERIFY(!QFile::exists(u"pwned"_s));
}

void tst_Conversion::secondCallWhileConverting()
{
    // The 300 ms sleep keeps the first conversion running while the second call is made.
    AVCCTL* control = makeControl(u"sleep 300\nexit 0"_s);
    Recorder r(control);
    control->ConvertFLV(u"AVI - DivX Video Standard (*.avi)"_s, source(u"c.flv"_s), m_out);
    // A call made while a conversion runs starts nothing: there is no second (0, 1) and no second
    // Done.
    control->ConvertFLV(u"AVI - DivX Video Standard (*.avi)"_s, source(u"c.flv"_s), m_out);
    // This is checked without waiting, so the opening (0, 1) is sent during the first ConvertFLV
    // call itself.
    QCOMPARE(r.progress, (Events{{0, 1}}));
    QTRY_COMPARE(r.status, QStringList{u"Done"_s});
    QCOMPARE(r.progress, (Events{{0, 1}}));
}

void tst_Conversion::stopEndsOnlyItsOwnConverter()
{
    // Each converter writes its arguments as it starts: both run when the
    // file names the first's output and then the second's.
    const auto running = [this](const QString& output) {
        const QStringList args = readLines(m_args);
        return !args.isEmpty() && args.constLast().startsWith(m_out + output);
    };
    QFile::remove(m_args);
    // The first converter prints a duration and then sleeps 20 seconds, so it is still running
    // when stopped.
    AVCCTL* first = makeControl(u"out Duration: 00:00:10.00\\n\nsleep 20000\nexit 0"_s);
    Recorder r1(first);
    first->ConvertFLV(u"AVI - DivX Video Standard (*.avi)"_s, source(u"one.flv"_s), m_out);
    QTRY_VERIFY(running(u"one"_s));
    // This control is made only after the first converter has started, so the new script affects
    // only the second.
    AVCCTL* second = makeControl(u"sleep 600\nout time=4.0\\r\nexit 0"_s);
    Recorder r2(second);
    second->ConvertFLV(u"AVI - DivX Video Standard (*.avi)"_s, source(u"two.flv"_s), m_out);
    QTRY_VERIFY(running(u"two"_s));

    first->ConvertFLVStop();
    // Stopping clears the target name and path at once, before the Cancelled status arrives.
    QVERIFY(first->TargetFileName.isEmpty() && first->TargetFile.isEmpty());
    QTRY_COMPARE(r1.status, QStringList{u"Cancelled"_s});
    // The second converter keeps running after the first is stopped.
    QVERIFY(second->isConverting());
    QTRY_COMPARE(r2.status, QStringList{u"Done"_s});
    // The second script prints no duration, so its single time event has a total of 0.
    QCOMPARE(r2.progress, (Events{{0, 1}, {0, 4}}));
}

void tst_Conversion::failures_data()
{
    QTest::addColumn<QString>("appFolder");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("status");
    const QString fake = QStringLiteral(FAKE_CONVERTER_DIR "/");
    // The failure status gives the exit code and the converter's output without its final line
    // feed.
    QTest::newRow("non-zero exit is a failure")
        << fake << u"AVI - DivX Video Standard (*.avi)"_s
        << u"out Unknown encoder 'libfoo'\\n\nexit 3"_s
        << u"the converter failed (exit code 3): Unknown encoder 'libfoo'"_s;
    // The temporary folder has no avformat.dll.
    QTest::newRow("no converter")
        << m_dir.path() + u"/"_s << u"AVI - DivX Video Standard (*.avi)"_s << u"exit 0"_s
        << u"Unable to locate avformat.dll"_s;
    // A separator row is not a format and is refused by its text.
    QTest::newRow("separator row") << fake << u"---------------------Audio-------------------------"_s
                                   << u"exit 0"_s
                                   << u"Unknown format: ---------------------Audio-------------------------"_s;
}

void tst_Conversion::failures()
{
    QFETCH(QString, appFolder);
    QFETCH(QString, format);
    QFETCH(QString, script);
    QFETCH(QString, status);
    AVCCTL* control = makeControl(script);
    // The folder from the row replaces the one makeControl set.
    control->AVC1->setAppFolder(appFolder);
    Recorder r(control);
    control->ConvertFLV(format, source(u"f.flv"_s), m_out);
    QTRY_COMPARE(r.status, QStringList{status});
    // Every failure row still receives the opening (0, 1) first.
    QCOMPARE(r.progress.first(), qMakePair(0, 1));
    QVERIFY(!control->isConverting());
}

void tst_Conversion::runnerBasics()
{
    CDOSOutputs runner;
    QSignalSpy failed(&runner, &CDOSOutputs::Failed);
    QSignalSpy over(&runner, &CDOSOutputs::CommandOver);
    // With no command set, ExecuteCommand returns false and sends Failed before it returns.
    QVERIFY(!runner.ExecuteCommand());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), u"Command Line empty"_s);

    // A missing program also fails at once, and neither failure sends CommandOver.
    runner.setCommand(m_dir.filePath(u"no-such-program"_s), {});
    QVERIFY(!runner.ExecuteCommand());
    QCOMPARE(failed.count(), 2);
    QVERIFY(failed.at(1).at(0).toString().startsWith(u"File or command not found"_s));
    QCOMPARE(over.count(), 0);

    // Output and error are merged; Outputs holds every chunk in order.
    QSignalSpy chunks(&runner, &CDOSOutputs::ReceiveOutputs);
    // sh writes to both output and error and exits with 4, which exitCode reports.
    runner.setCommand(u"/bin/sh"_s, {u"-c"_s, u"printf out; printf err >&2; exit 4"_s});
    // A true return means only that the command started; CommandOver comes later, through the
    // event loop.
    QVERIFY(runner.ExecuteCommand());
    QTRY_COMPARE(over.count(), 1);
    QString joined;
    // The chunks sent through ReceiveOutputs, joined together, must equal Outputs().
    for (const auto& args : chunks)
        joined += args.at(0).toString();
    QCOMPARE(joined, runner.Outputs());
    QVERIFY(runner.Outputs().contains(u"out"_s) && runner.Outputs().contains(u"err"_s));
    QCOMPARE(runner.exitCode(), 4);

    // Outputs starts empty for each command: /bin/true prints nothing, and the earlier text is
    // gone.
    runner.setCommand(u"/bin/true"_s, {});
    QVERIFY(runner.ExecuteCommand());
    QTRY_COMPARE(over.count(), 2);
    QCOMPARE(runner.Outputs(), QString());
}

void tst_Conversion::processRoutines()
{
    // Copies of a sleeping program under names that no real converter has.
    QTemporaryDir bin;
    // /bin/sleep is copied under a name ending in .dll and under an upper-case name.
    const QString suffixed = bin.filePath(u"my-zz-tarvolo-test.dll"_s);
    const QString upper = bin.filePath(u"ZZ-TARVOLO-TEST.DLL"_s);
    QVERIFY(QFile::copy(u"/bin/sleep"_s, suffixed) && QFile::copy(u"/bin/sleep"_s, upper));
    QProcess a, b;
    a.start(suffixed, {u"30"_s});
    b.start(upper, {u"30"_s});
    QVERIFY(a.waitForStarted() && b.waitForStarted());

    // With true, the exact name matches the first copy.
    QVERIFY(ProcessControl::IsProcessRunning(u"my-zz-tarvolo-test.dll"_s, true));
    QVERIFY(ProcessControl::IsProcessRunning(u"zz-tarvolo-test.dll"_s, false)); // case ignored
    QVERIFY(!ProcessControl::IsProcessRunning(u"my-zz-tarvolo-test"_s, true));   // looks for .exe
    // Exact name, case counting: the upper-case one is no match.
    QVERIFY(!ProcessControl::KillProcess(u"zz-tarvolo-test.dll"_s));
    // This ends both copies: a, whose longer name contains the given one, and b, which differs
    // from it only in case.
    ProcessControl::KillProcessesByName(u"ZZ-tarvolo-test.dll"_s);
    // Each copy must end within 3 seconds of that call.
    QVERIFY(a.waitForFinished(3000));
    QVERIFY(b.waitForFinished(3000));
}

QTEST_GUILESS_MAIN(tst_Conversion)
#include "tst_conversion.moc"
