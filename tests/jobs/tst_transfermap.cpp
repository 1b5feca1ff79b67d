// The map of a job's file, as the details pane draws it: which bytes of a
// download or which segments of a stream are done, being fetched (by which
// connection), tried again or waiting, from a job's progress report; the
// cells it is drawn in, and the sentence a screen reader says.

#include "jobs/TransferMap.h"

#include <QTest>

using namespace Qt::StringLiterals;
using State = TransferMap::State;
using Span = TransferMap::Span;

// Checks TransferMap::Of, which turns one Job::Progress report into spans, into a given number of
// drawing cells and into a spoken sentence, for both byte Parts and stream Segments. Each data row
// gives a report with the expected spans, cell letters and sentence. The test function then also
// checks that the spans follow each other without a gap and that the four state counts add up to
// the total. The Q_DECLARE_METATYPE line lets Kind be a QTest column.
Q_DECLARE_METATYPE(TransferMap::Kind)

class tst_TransferMap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fromReports_data();
    void fromReports();
};

namespace {

// Builds a report from an extent as a from/to pair, done ranges, connections in flight and retried
// ranges. bytesDone defaults to -1 for rows that give no byte count.
Job::Progress report(QPair<qint64, qint64> extent, QList<QPair<qint64, qint64>> done,
                     QList<Job::Progress::Flight> fetching, QList<QPair<qint64, qint64>> retried = {},
                     qint64 bytesDone = -1)
{
    Job::Progress p;
    p.extent = extent;
    p.doneRanges = done;
    p.fetching = fetching;
    p.retried = retried;
    p.bytesDone = bytesDone;
    return p;
}

// The cells as letters: D done, F fetching, R tried again, W waiting.
QString letters(const QList<State>& cells)
{
    QString out;
    // Anything not Done, Fetching or Retried prints as W.
    for (const State s : cells)
        out += s == State::Done ? u'D' : s == State::Fetching ? u'F' : s == State::Retried ? u'R' : u'W';
    return out;
}

} // namespace

void tst_TransferMap::fromReports_data()
{
    QTest::addColumn<TransferMap::Kind>("kind");
    QTest::addColumn<Job::Progress>("progress");
    QTest::addColumn<QList<Span>>("spans");
    QTest::addColumn<int>("cellCount");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("text");
    using K = TransferMap::Kind;

    // With no done ranges, the 100 bytes done make the first span: 0–100 done, then connection 1's
    // 100–300. Three cells of 100 bytes give DFF, and 100 of 300 rounds down to 33 %.
    QTest::newRow("one connection, a third in")
        << K::Parts << report({0, 300}, {}, {{100, 300, 1}}, {}, 100)
        << QList<Span>{{0, 100, State::Done, 0}, {100, 300, State::Fetching, 1}} << 3 << u"DFF"_s
        << u"Parts: 33 % done, 1 being fetched."_s;

    QList<QPair<qint64, qint64>> halves;
    QList<Job::Progress::Flight> eight;
    QList<Span> alternating;
    // Block i covers i·100 to i·100+100, with its first half done and its second half fetched by
    // connection i+1. So block 2 is 200–250 done and 250–300 on connection 3.
    for (int i = 0; i < 8; ++i) {
        halves << qMakePair(i * 100, i * 100 + 50);
        eight << Job::Progress::Flight{i * 100 + 50, i * 100 + 100, i + 1};
        alternating << Span{i * 100, i * 100 + 50, State::Done, 0} << Span{i * 100 + 50, i * 100 + 100, State::Fetching, i + 1};
    }
    // Each of the 8 cells holds one half-done, half-fetched block and shows F, so in a cell
    // fetching shows over done.
    QTest::newRow("eight connections, each halfway")
        << K::Parts << report({0, 800}, halves, eight) << alternating << 8 << u"FFFFFFFF"_s
        << u"Parts: 50 % done, 8 being fetched."_s;

    // Bytes neither done nor in flight become a Waiting span, here 300–400 in the fourth cell.
    QTest::newRow("a range waits for a connection")
        << K::Parts << report({0, 400}, {{0, 200}}, {{200, 300, 3}})
        << QList<Span>{{0, 200, State::Done, 0}, {200, 300, State::Fetching, 3}, {300, 400, State::Waiting, 0}} << 4
        << u"DDFW"_s << u"Parts: 50 % done, 1 being fetched."_s;

    // Two fetching spans that touch are not merged, because their connections differ.
    QTest::newRow("neighbouring connections stay apart")
        << K::Parts << report({0, 200}, {}, {{0, 100, 1}, {100, 200, 2}})
        << QList<Span>{{0, 100, State::Fetching, 1}, {100, 200, State::Fetching, 2}} << 2 << u"FF"_s
        << u"Parts: 0 % done, 2 being fetched."_s;

    // The done range 50–500 is cut to 50–100 and -20–10 to 0–10, leaving 10–50 waiting. 60 of 100
    // bytes done gives 60 %, and the first cell, with 10 bytes done and 40 waiting, shows W.
    QTest::newRow("ranges past the file are cut")
        << K::Parts << report({0, 100}, {{50, 500}, {-20, 10}}, {})
        << QList<Span>{{0, 10, State::Done, 0}, {10, 50, State::Waiting, 0}, {50, 100, State::Done, 0}} << 2 << u"WD"_s
        << u"Parts: 60 % done."_s;

    // Segment 12 was tried again but lies inside the done range, so it stays Done, while segment
    // 17 becomes a Retried span. The sentence still counts both retries and says 6 of the 8
    // segments 10–17.
    QTest::newRow("a stream's segments, one in flight, two tried again")
        << K::Segments << report({10, 18}, {{10, 16}}, {{16, 17, 2}}, {{12, 13}, {17, 18}})
        << QList<Span>{{10, 16, State::Done, 0}, {16, 17, State::Fetching, 2}, {17, 18, State::Retried, 0}} << 8
        << u"DDDDDDFR"_s << u"Segments: 6 of 8 done, 1 being fetched, 2 tried again."_s;

    QTest::newRow("a segment tried again that came is done")
        << K::Segments << report({0, 3}, {{0, 3}}, {}, {{1, 2}})
        << QList<Span>{{0, 3, State::Done, 0}} << 3 << u"DDD"_s << u"Segments: 3 of 3 done, 1 tried again."_s;

    // With 4 cells of 250 segments, the last cell holds 240 done, 9 waiting and 1 fetching
    // segment, and it still shows F.
    QTest::newRow("many segments in few cells: what runs shows")
        << K::Segments << report({0, 1000}, {{0, 990}}, {{995, 996, 1}})
        << QList<Span>{{0, 990, State::Done, 0}, {990, 995, State::Waiting, 0}, {995, 996, State::Fetching, 1},
                       {996, 1000, State::Waiting, 0}}
        << 4 << u"DDDF"_s << u"Segments: 990 of 1000 done, 1 being fetched."_s;

    // An empty extent yields no spans and no cells, even though done and fetched ranges are given.
    QTest::newRow("the whole not known yet")
        << K::Parts << report({0, 0}, {{0, 10}}, {{10, 20, 1}}) << QList<Span>{} << 4 << QString()
        << u"Parts: not known yet."_s;
}

void tst_TransferMap::fromReports()
{
    QFETCH(TransferMap::Kind, kind);
    QFETCH(Job::Progress, progress);
    QFETCH(QList<Span>, spans);
    QFETCH(int, cellCount);
    QFETCH(QString, cells);
    QFETCH(QString, text);
    const TransferMap map = TransferMap::Of(progress, kind);
    QCOMPARE(map.spans(), spans);
    QCOMPARE(letters(map.cells(cellCount)), cells);
    QCOMPARE(map.text(), text);
    // The spans cover the whole without a gap.
    qint64 at = spans.isEmpty() ? 0 : spans.first().from;
    for (const Span& span : map.spans()) {
        QCOMPARE(span.from, at);
        at = span.to;
    }
    // Every counted unit falls in exactly one of the four states.
    QCOMPARE(map.count(State::Done) + map.count(State::Fetching) + map.count(State::Retried) +
                 map.count(State::Waiting),
             map.total());
}

QTEST_GUILESS_MAIN(tst_TransferMap)
#include "tst_transfermap.moc"
