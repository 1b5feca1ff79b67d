// Throughput of the detector on a realistic mix of captured heads: most
// without the site keyword, some with it, a few redirects and media requests;
// and of the whole acceptance the program runs them through, which lists
// what it does not offer and what the browser's list shows.
#include "HeadMix.h"
#include "detection/Acceptance.h"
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

// Probes that never answer: the bench measures the decisions, not the network.
class SilentProbe : public SizeProbe
{
public:
    using SizeProbe::SizeProbe;
    void GetURLFileSize(const QString&, const RequestFields::Fields&) override {}
};
class SilentReader : public StreamReader
{
public:
    using StreamReader::StreamReader;
    void Read(const QString&, const RequestFields::Fields&) override {}
};

// state.range(0): 1 when every tenth head is a video of a site not watched
// (a thousand different ones), each listed as not offered and in the
// browser's list.
void BM_AcceptanceMix(benchmark::State& state)
{
    QStringList heads = HeadMix(10'000);
    if (state.range(0)) {
        for (qsizetype i = 0; i < heads.size(); i += 10)
            heads[i] = u"GET /v/%1.mp4 HTTP/1.1\r\nHost: films%2.example\r\nCookie: s=1\r\n\r\n"_s.arg(i).arg(i % 1000);
    }
    VideoDetector detector;
    detector.SetSites();
    detector.SetFileTypes();
    Acceptance::Probes probes;
    probes.size = [](QObject* parent) -> SizeProbe* { return new SilentProbe(parent); };
    probes.stream = [](QObject* parent) -> StreamReader* { return new SilentReader(parent); };
    Acceptance acceptance(&detector, nullptr, probes);
    qsizetype i = 0;
    for (auto _ : state) {
        acceptance.OnPacket(heads.at(i));
        if (++i == heads.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["not offered"] = double(acceptance.notOffered()->count());
    state.counters["listed"] = double(acceptance.found()->items().size());
}
BENCHMARK(BM_AcceptanceMix)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
