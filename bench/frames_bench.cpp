// frames_bench on|off BASE_URL: the program without a window (its core, on
// the shipped setting.ini with "Show a frame of each video" as given) finds
// 200 videos (BASE_URL/v0/clip.mp4 ... v199), as the browser would report
// them, and holds 1,000 jobs in its list; with frames on it takes the frame
// of each. Prints how many frames it took, how long that took, and the peak
// resident memory, for the same run with frames off to be set beside it.
// The server runs in a process of its own (frames_bench.sh starts nginx), so
// that only the program's memory is counted.
#include "app/Core.h"
#include "detection/FoundMedia.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "streams/FrameGrab.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2 || (args.first() != u"on"_s && args.first() != u"off"_s)) {
        std::fprintf(stderr, "usage: frames_bench on|off BASE_URL\n");
        return 2;
    }
    const bool frames = args.first() == u"on"_s;
    const QString base = args.at(1);
    QTemporaryDir dir;
    const QString app_ = dir.filePath(u"app/"_s);
    QDir().mkpath(app_);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    qputenv("HOME", QFile::encodeName(dir.path()));
    QFile shipped(QStringLiteral(TARVOLO_SOURCE_DIR "/resources/setting.ini"));
    QFile settings(app_ + u"setting.ini"_s);
    if (!shipped.open(QIODevice::ReadOnly) || !settings.open(QIODevice::WriteOnly))
        return 1;
    QByteArray ini = shipped.readAll();
    if (!frames)
        ini.replace("Show a frame of each video=1", "Show a frame of each video=0");
    settings.write(ini);
    settings.close();

    auto* bridge = new SnifferVC(app_ + u"Core.dll"_s, dir.filePath(u"bench.endpoint"_s));
    Core core(Core::Setup{app_, app_ + u"setting.ini"_s, nullptr, bridge, dir.path()});

    // 1,000 rows, none started.
    for (int i = 0; i < 1000; ++i) {
        JobScheduler::DownloadRequest request;
        request.url = base + u"/job%1.mp4"_s.arg(i);
        request.folder = dir.filePath(u"downloads/"_s);
        request.fileName = u"job%1.mp4"_s.arg(i);
        core.scheduler()->AddDownload(request, false);
    }
    // 200 videos found, as the browser's captures report them.
    QElapsedTimer timer;
    timer.start();
    int taken = 0, missed = 0;
    const int count = FoundMedia::MaxItems;
    QObject::connect(core.frames(), &FrameGrabber::Grabbed, &app, [&] { ++taken; });
    QObject::connect(core.frames(), &FrameGrabber::Missed, &app, [&](const QString&, const QString& why) {
        ++missed;
        std::fprintf(stderr, "no frame: %s\n", qPrintable(why));
    });
    for (int i = 0; i < count; ++i) {
        FoundMedia::Item item;
        item.url = base + u"/v%1/clip.mp4"_s.arg(i);
        item.name = u"clip.mp4"_s;
        item.format = u"MP4"_s;
        item.fields = {{"Referer", "http://www.ollisk.example/watch"}};
        core.acceptance()->found()->Found(item);
    }
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        if (!frames || taken + missed >= count)
            QCoreApplication::quit();
    });
    check.start(50);
    QCoreApplication::exec();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%d found, %d rows, frames %s: %d taken (%d missed) in %.1f s, peak RSS %.1f MiB\n", count,
                core.jobs()->Count(), frames ? "on" : "off", taken, missed, double(timer.elapsed()) / 1000.0,
                double(usage.ru_maxrss) / 1024.0);
    return missed > 0 ? 1 : 0;
}
