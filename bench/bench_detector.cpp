// Throughput of the detector on a realistic mix of captured heads: most
// without the site keyword, some with it, a few redirects and media requests.
#include "HeadMix.h"
#include "detection/VideoDetector.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// state.range(0): 1 when someone lists what is not offered (as the program
// does), which makes the detector take the URL out of heads of sites not
// watched.
void BM_DetectorMix(benchmark::State& state)
{
    const QStringList heads = HeadMix(10'000);
    VideoDetector detector;
    detector.SetSites();
    detector.SetFileTypes();
    qint64 offered = 0;
    qint64 notWatched = 0;
    QObject::connect(&detector, &VideoDetector::PopDownloadWindow, &detector,
                     [&offered](const QString&) { ++offered; });
    if (state.range(0)) {
        QObject::connect(&detector, &VideoDetector::SiteNotWatched, &detector,
                         [&notWatched](const QString&, bool) { ++notWatched; });
        QObject::connect(&detector, &VideoDetector::TypeNotWatched, &detector,
                         [&notWatched](const QString&) { ++notWatched; });
    }
    qsizetype i = 0;
    for (auto _ : state) {
        detector.OnPacket(heads.at(i));
        if (++i == heads.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["offered"] = double(offered);
    state.counters["not watched"] = double(notWatched);
}
BENCHMARK(BM_DetectorMix)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
