// stream_bench [minutes] [--segment SECONDS] [-N CONNECTIONS] [--small]: an
// HLS stream (10 minutes by default, 4-second segments, 640x360 H.264 + AAC,
// made by ffmpeg; --small: 320x180 at 10 frames a second, quicker to make
// for long streams) from a loopback server that holds every answer back
// 50 ms, saved three ways in one run:
//   - Tarvolo's stream job (8 connections, the shipped setting), in this process;
//   - ffmpeg -i URL -c copy;
//   - yt-dlp -N 4 (or -N CONNECTIONS), when it is installed.
// Prints each one's time, Tarvolo's speed-up over the other two, and the
// peak resident memory of this process while it ran the job.
//
// The server is this program started again with --serve FOLDER, so that its
// buffers do not count in the figure.
#include "FolderOrigin.h"
#include "jobs/StreamJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

int serve(const QString& folder)
{
    FolderOrigin origin(folder);
    if (!origin.isListening())
        return 1;
    origin.delayMs = 50;
    std::printf("%d\n", origin.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

double runTool(const QString& program, const QStringList& args, const QString& output)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0 || !QFileInfo(output).isFile()) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().right(400).constData());
        return -1;
    }
    return double(clock.elapsed()) / 1000.0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--serve"_s)
        return serve(args.value(2));
    const int minutes = qMax(1, args.value(1, u"10"_s).toInt());
    const auto option = [&args](const QString& name, const QString& fallback) {
        const qsizetype at = args.indexOf(name);
        return at > 0 ? args.value(at + 1, fallback) : fallback;
    };
    const QString segment = QString::number(qMax(1, option(u"--segment"_s, u"4"_s).toInt()));
    const QString ytdlpConnections = QString::number(qMax(1, option(u"-N"_s, u"4"_s).toInt()));
    const bool small = args.contains(u"--small"_s);

    QTemporaryDir dir;
    const QString media = dir.filePath(u"media"_s);
    QDir().mkpath(media);
    std::printf("making a %d-minute stream in %s-second segments...\n", minutes, qPrintable(segment));
    std::fflush(stdout);
    QProcess make;
    make.setWorkingDirectory(media);
    const QString seconds = QString::number(minutes * 60);
    make.start(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                             (small ? u"testsrc=size=320x180:rate=10:duration="_s : u"testsrc=size=640x360:rate=25:duration="_s) + seconds,
                             u"-f"_s, u"lavfi"_s, u"-i"_s,
                             u"sine=frequency=440:duration="_s + seconds, u"-c:v"_s, u"libx264"_s, u"-preset"_s,
                             u"ultrafast"_s, u"-b:v"_s, small ? u"300k"_s : u"1M"_s, u"-g"_s, small ? u"20"_s : u"100"_s,
                             u"-c:a"_s, u"aac"_s, u"-f"_s,
                             u"hls"_s, u"-hls_time"_s, segment, u"-hls_playlist_type"_s, u"vod"_s,
                             u"-hls_segment_filename"_s, u"seg%04d.ts"_s, u"stream.m3u8"_s});
    if (!make.waitForFinished(-1) || make.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QFileInfo& f : QDir(media).entryInfoList(QDir::Files))
        bytes += f.size();

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {u"--serve"_s, media});
    if (!server.waitForReadyRead(10000))
        return 1;
    const int port = server.readLine().trimmed().toInt();
    const QString url = u"http://127.0.0.1:%1/stream.m3u8"_s.arg(port);

    // Tarvolo first, so that nothing else has grown this process before.
    StreamJob::Spec spec;
    spec.key = u"Bench"_s;
    spec.url = url;
    spec.stream.videoRef = url;
    spec.folder = dir.path() + u"/tarvolo/"_s;
    spec.name = u"stream.mp4"_s;
    spec.format = u"Original Format(No Conversion)(*.mp4)"_s;
    spec.settings.connections = 8;
    StreamJob job(spec);
    QElapsedTimer clock;
    clock.start();
    bool ok = false;
    QObject::connect(&job, &Job::Ended, &app, [&ok, &job](Job::Outcome outcome) {
        ok = outcome == Job::Outcome::Finished;
        if (!ok)
            std::fprintf(stderr, "Tarvolo failed: %s\n", qPrintable(job.error().describe()));
        QCoreApplication::quit();
    });
    // When the last segment landed: the time after it is the join's.
    double lastSegment = -1;
    QObject::connect(&job, &Job::Changed, &app, [&] {
        if (lastSegment < 0 && job.segmentsTotal() > 0 && job.segmentsDone() == job.segmentsTotal())
            lastSegment = double(clock.elapsed()) / 1000.0;
    });
    job.start();
    QCoreApplication::exec();
    const double ours = double(clock.elapsed()) / 1000.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!ok)
        return 1;

    const double ffmpeg = runTool(u"ffmpeg"_s, {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-i"_s, url, u"-c"_s,
                                                u"copy"_s, dir.filePath(u"ffmpeg.mp4"_s)},
                                  dir.filePath(u"ffmpeg.mp4"_s));
    double ytdlp = -1;
    const QString ytdlpProgram = QStandardPaths::findExecutable(u"yt-dlp"_s);
    if (!ytdlpProgram.isEmpty())
        ytdlp = runTool(ytdlpProgram, {u"--quiet"_s, u"--no-warnings"_s, u"--no-cache-dir"_s, u"-N"_s, ytdlpConnections,
                                       u"-o"_s, dir.filePath(u"ytdlp.%(ext)s"_s), url},
                        dir.filePath(u"ytdlp.mp4"_s));
    server.kill();
    server.waitForFinished();

    std::printf("stream: %d min, %lld segments, %.1f MB, every answer 50 ms late\n", minutes,
                qlonglong(QDir(media).entryList({u"*.ts"_s}).size()), double(bytes) / 1e6);
    // What the answers' delay alone allows: every segment waits 50 ms, eight at a time.
    const double floor = double(QDir(media).entryList({u"*.ts"_s}).size()) * 0.05 / 8.0;
    std::printf("latency floor (segments x 50 ms / 8): %.2f s\n", floor);
    std::printf("tarvolo (8 connections): %.2f s (%.2fx the floor), peak RSS %.1f MiB\n", ours, ours / floor,
                double(usage.ru_maxrss) / 1024.0);
    std::printf("  of which after the last segment: %.2f s\n", ours - lastSegment);
    if (ffmpeg > 0)
        std::printf("ffmpeg -c copy:          %.2f s  (tarvolo %.1fx faster)\n", ffmpeg, ffmpeg / ours);
    if (ytdlp > 0)
        std::printf("yt-dlp -N %s:             %.2f s  (tarvolo %.2fx faster)\n", qPrintable(ytdlpConnections), ytdlp,
                    ytdlp / ours);
    else
        std::printf("yt-dlp: not installed or failed\n");
    return 0;
}
