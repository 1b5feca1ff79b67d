// download_bench [--connections N] [--limit BYTES] [--frames VIDEO_URL] URL OUT:
// one transfer with DownloaderIII, as a download job makes it (over up to N
// connections when the server sends parts; 1 by default; under a global
// speed limit of BYTES a second when given); prints bytes, seconds, MB/s,
// the most connections used at once and the peak resident memory. With
// --frames, frames of the video are taken all the while, as many at once as
// the program takes (the frames taken are counted), in the same process as
// the transfer, as the program runs both.
#include "streams/FrameGrab.h"
#include "transfer/DownloaderIII.h"
#include "transfer/Network.h"
#include "transfer/SpeedLimit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    int connections = 1;
    qint64 limit = 0;
    QString video;
    while (args.size() > 2 && args.at(0).startsWith(QStringLiteral("--"))) {
        if (args.at(0) == QStringLiteral("--connections"))
            connections = args.at(1).toInt();
        else if (args.at(0) == QStringLiteral("--limit"))
            limit = args.at(1).toLongLong();
        else if (args.at(0) == QStringLiteral("--frames"))
            video = args.at(1);
        else
            break;
        args = args.mid(2);
    }
    if (args.size() != 2 || connections < 1 || limit < 0) {
        std::fprintf(stderr, "usage: download_bench [--connections N] [--limit BYTES] [--frames VIDEO_URL] URL OUT\n");
        return 2;
    }
    Network network;
    network.speedLimit()->setRate(limit);
    DownloaderIII engine(nullptr, &network);
    engine.setConnections(connections);
    int most = 0;
    QObject::connect(&engine, &DownloaderIII::DownloadProgress, &app,
                     [&] { most = qMax(most, engine.ConnectionsUsed()); });
    // Frames all the while: each one taken (or missed) asks for the next.
    FrameGrabber frames(network.manager());
    int taken = 0;
    int grabs = 0;
    const auto grab = [&] {
        FrameSource source;
        source.url = video;
        frames.Grab(QString::number(++grabs), source);
    };
    QObject::connect(&frames, &FrameGrabber::Grabbed, &app, [&] {
        ++taken;
        grab();
    });
    QObject::connect(&frames, &FrameGrabber::Missed, &app, [&](const QString&, const QString& why) {
        std::fprintf(stderr, "no frame: %s\n", qPrintable(why));
        grab();
    });
    if (!video.isEmpty())
        for (int i = 0; i < FrameGrabber::MaxRunning; ++i)
            grab();
    QElapsedTimer timer;
    int status = 0;
    QObject::connect(&engine, &DownloaderIII::DownloadComplete, &app, [&](qint64 bytes) {
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        std::printf("%lld bytes in %.3f s: %.2f MB/s, %d connections at most, peak RSS %.1f MiB",
                    static_cast<long long>(bytes), seconds, double(bytes) / seconds / 1e6, most,
                    double(usage.ru_maxrss) / 1024.0);
        if (!video.isEmpty())
            std::printf(", %d frames taken meanwhile", taken);
        std::printf("\n");
        QCoreApplication::quit();
    });
    QObject::connect(&engine, &DownloaderIII::DownloadError, &app, [&](const QString& error) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        status = 1;
        QCoreApplication::quit();
    });
    timer.start();
    engine.BeginDownload(args.at(0), args.at(1));
    if (engine.isRunning())
        QCoreApplication::exec();
    else
        status = 1;
    return status;
}
