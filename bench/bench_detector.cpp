// Throughput of the detector on a realistic mix of captured heads: most
// without the site keyword, some with it, a few redirects and media requests.
#include "HeadMix.h"
#include "detection/VideoDetector.h"

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

void BM_DetectorMix(benchmark::State& state)
{
    const QStringList heads = HeadMix(10'000);
    VideoDetector detector;
    detector.SetSites();
    detector.SetFileTypes();
    qint64 offered = 0;
    QObject::connect(&detector, &VideoDetector::PopDownloadWindow, &detector,
                     [&offered](const QString&) { ++offered; });
    qsizetype i = 0;
    for (auto _ : state) {
        detector.OnPacket(heads.at(i));
        if (++i == heads.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["offered"] = double(offered);
}
BENCHMARK(BM_DetectorMix);

} // namespace

BENCHMARK_MAIN();
