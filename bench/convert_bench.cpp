// convert_bench [runs]: one clip converted through avformat.dll against ffmpeg
// run directly with the arguments avformat.dll would give it, alternately,
// in the same run; prints the median times and the converter's overhead.
// Then a 10 s 1080p H.264 + AAC clip converted to "MP4 - H.264 + AAC" through
// the conversion control, once as it runs (the streams are copied) and once
// with stream copy switched off (TARVOLO_NO_STREAM_COPY: encoded again).
#include "convert/AVC.h"
#include "convert/AVCCTL.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Times one process from start until it exits, with no timeout. A nonzero exit is reported with
// the last 300 bytes of its merged output, but the time is still returned.
double runMs(const QString& program, const QStringList& args, const QProcessEnvironment& env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    p.waitForFinished(-1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().right(300).constData());
    return ms;
}

// Sorts its own copy and takes the upper middle value: of 5 runs the third fastest, of 4 the
// third. Callers pass at least one value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One conversion through the conversion control, timed to its last status.
double controlMs(const QString& format, const QString& input, const QString& output, bool copy)
{
    // The variable is set or cleared before the control is made and the conversion starts, then
    // cleared again afterwards, so later calls start with stream copy allowed.
    if (copy)
        qunsetenv("TARVOLO_NO_STREAM_COPY");
    else
        qputenv("TARVOLO_NO_STREAM_COPY", "1");
    // Removes any earlier output so the result belongs to this run alone.
    QFile::remove(output);
    AVCCTL control;
    control.AVC1->setAppFolder(QCoreApplication::applicationDirPath() + u"/../bin/"_s);
    QEventLoop loop;
    QString status;
    // The Status that arrives during the wait ends it; any text other than "Done" is reported as a
    // failure.
    QObject::connect(&control, &AVCCTL::Status, &loop, [&](const QString& s) {
        status = s;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    control.ConvertTo(format, input, output);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (status != u"Done"_s)
        std::fprintf(stderr, "conversion failed: %s\n", qPrintable(status));
    qunsetenv("TARVOLO_NO_STREAM_COPY");
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A missing count gives 5, and a zero or unparsable one gives 1, so median always has a value.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString converter = QCoreApplication::applicationDirPath() + u"/../bin/avformat.dll"_s;
    QTemporaryDir dir;
    const QString clip = dir.filePath(u"clip.mp4"_s);
    // Generates a 20 s 640x360 test clip with a sine tone for both sides to convert.
    runMs(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                        u"testsrc=size=640x360:rate=25"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                        u"sine=frequency=440:sample_rate=44100"_s, u"-t"_s, u"20"_s, u"-c:v"_s,
                        u"libx264"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, clip});

    // "AVI - DivX Video Optimal (*.avi)"
    const QStringList args = {u"-i"_s, clip, u"-y"_s, u"-b"_s, u"1500k"_s, u"-r"_s, u"29.97"_s,
                              u"-vcodec"_s, u"mpeg4"_s, u"-vtag"_s, u"divx"_s, u"-acodec"_s,
                              u"libmp3lame"_s, u"-ab"_s, u"128k"_s, u"-ar"_s, u"44100"_s, u"-ac"_s,
                              u"2"_s, dir.filePath(u"out.avi"_s)};
    // With AVFORMAT_PRINT_ARGS set, the converter's standard output, split into nonempty lines,
    // becomes ffmpeg's argument list, one argument per line.
    QProcess print;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"AVFORMAT_PRINT_ARGS"_s, u"1"_s);
    print.setProcessEnvironment(env);
    print.start(converter, args);
    // Waits at most the default 30 s.
    print.waitForFinished();
    QStringList direct = QString::fromUtf8(print.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

    std::vector<double> viaConverter, viaFfmpeg;
    // The two run alternately, so load that drifts during the run falls on both.
    for (int i = 0; i < runs; ++i) {
        viaConverter.push_back(runMs(converter, args));
        viaFfmpeg.push_back(runMs(u"ffmpeg"_s, direct));
    }
    // The overhead is relative to ffmpeg alone: 2100 ms against 2000 ms prints +5.0 %.
    const double a = median(viaConverter), b = median(viaFfmpeg);
    std::printf("20 s 640x360 clip to DivX AVI, median of %d: avformat.dll %.0f ms, ffmpeg directly "
                "%.0f ms, overhead %+.1f %%\n",
                runs, a, b, (a - b) / b * 100.0);

    const QString hd = dir.filePath(u"hd.mkv"_s);
    runMs(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                        u"testsrc=size=1920x1080:rate=25"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                        u"sine=frequency=440:sample_rate=44100"_s, u"-t"_s, u"10"_s, u"-c:v"_s,
                        u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, hd});
    const QString format = u"MP4 - H.264 + AAC (*.mp4)"_s;
    const double copied = controlMs(format, hd, dir.filePath(u"copied.mp4"_s), true);
    // The ratio is encoded over copied: 8000 ms against 500 ms prints 16.0x.
    const double encoded = controlMs(format, hd, dir.filePath(u"encoded.mp4"_s), false);
    std::printf("10 s 1080p H.264 + AAC to \"%s\": stream copy %.0f ms, encoded again %.0f ms, "
                "copy %.1fx faster\n",
                qPrintable(format), copied, encoded, encoded / copied);
    return 0;
}
