// The bookkeeping of a transfer in parts, with no socket: splitting, work
// stealing, a cut part, the server's limit lowered and raised, and resuming
// from the ranges a saved job kept.
#include "transfer/PartPlan.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Ranges = PartPlan::Ranges;
constexpr qint64 M = PartPlan::MinPart;

class tst_PartPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void split_data();
    void split();
    void resume_data();
    void resume();
    void freeConnectionStealsHalfOfTheLargest();
    void smallRestIsNotStolen();
    void cutPartWaitsFirst();
    void serverLimitLoweredThenRaised();
    void bytesPastAPartsEndAreNotTaken();
};

void tst_PartPlan::split_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("connections");
    QTest::addColumn<Ranges>("first");
    QTest::addColumn<Ranges>("waiting");
    QTest::newRow("4 MinParts over 4 connections: 4 parts")
        << 4 * M << qint64(0) << 4 << Ranges{{0, M}} << Ranges{{M, 2 * M}, {2 * M, 3 * M}, {3 * M, 4 * M}};
    QTest::newRow("a small file: no part below MinPart")
        << 2 * M + 10 << qint64(0) << 8 << Ranges{{0, M + 5}} << Ranges{{M + 5, 2 * M + 10}};
    QTest::newRow("from where the first answer got: the rest is shared")
        << 3 * M + 100 << qint64(100) << 3 << Ranges{{100, M + 100}} << Ranges{{M + 100, 2 * M + 100}, {2 * M + 100, 3 * M + 100}};
    QTest::newRow("the last part takes the odd bytes") << 3 * M + 2 << qint64(0) << 3 << Ranges{{0, M}}
                                                       << Ranges{{M, 2 * M}, {2 * M, 3 * M + 2}};
    QTest::newRow("one connection: one part, nothing waits") << 8 * M << qint64(0) << 1 << Ranges{{0, 8 * M}}
                                                             << Ranges{};
}

void tst_PartPlan::split()
{
    QFETCH(qint64, size);
    QFETCH(qint64, at);
    QFETCH(int, connections);
    QFETCH(Ranges, first);
    QFETCH(Ranges, waiting);
    PartPlan plan;
    const int id = plan.split(size, at, connections);
    const PartPlan::Part* part = plan.part(id);
    QVERIFY(part && part->checked);
    QCOMPARE((Ranges{{part->pos, part->end}}), first);
    QCOMPARE(plan.waiting(), waiting);
    QCOMPARE(plan.missing(), size - at);
    QCOMPARE(plan.done(), at > 0 ? (Ranges{{0, at}}) : Ranges{});
}

void tst_PartPlan::resume_data()
{
    QTest::addColumn<Ranges>("done");
    QTest::addColumn<Ranges>("waiting");
    QTest::newRow("two holes") << Ranges{{0, 100}, {200, 300}} << Ranges{{100, 200}, {300, 400}};
    QTest::newRow("unsorted and overlapping") << Ranges{{250, 400}, {0, 150}, {100, 200}} << Ranges{{200, 250}};
    QTest::newRow("nothing done") << Ranges{} << Ranges{{0, 400}};
    QTest::newRow("ranges past the end are cut") << Ranges{{0, 100}, {350, 900}} << Ranges{{100, 350}};
}

void tst_PartPlan::resume()
{
    QFETCH(Ranges, done);
    QFETCH(Ranges, waiting);
    PartPlan plan;
    plan.resume(400, done);
    QCOMPARE(plan.waiting(), waiting);
    qint64 left = 0;
    for (const auto& [from, to] : waiting)
        left += to - from;
    QCOMPARE(plan.missing(), left);
    QCOMPARE(plan.running(), 0);
}

void tst_PartPlan::freeConnectionStealsHalfOfTheLargest()
{
    PartPlan plan;
    const int first = plan.split(6 * M, 0, 2); // [0, 3M) running, [3M, 6M) waiting
    const PartPlan::Part second = plan.start();
    QCOMPARE(second.pos, 3 * M);
    plan.wrote(second.id, M / 2);
    plan.wrote(first, 3 * M); // the first part is done
    QVERIFY(plan.isDone(first));
    plan.end(first);
    QVERIFY(plan.steal());
    // The second part runs from 3.5M to 6M: its second half waits for the freed connection.
    const qint64 middle = 3 * M + M / 2 + (6 * M - (3 * M + M / 2)) / 2;
    QCOMPARE(plan.waiting(), (Ranges{{middle, 6 * M}}));
    QCOMPARE(plan.part(second.id)->end, middle);
    QCOMPARE(plan.done(), (Ranges{{0, 3 * M + M / 2}}));
}

void tst_PartPlan::smallRestIsNotStolen()
{
    PartPlan plan;
    const int first = plan.split(3 * M, 0, 2);
    const PartPlan::Part second = plan.start();
    plan.wrote(second.id, M); // less than 2 MinPart left in it
    plan.wrote(first, plan.part(first)->end);
    plan.end(first);
    QVERIFY(!plan.steal());
    QVERIFY(!plan.hasWaiting());
}

void tst_PartPlan::cutPartWaitsFirst()
{
    PartPlan plan;
    const int first = plan.split(4 * M, 0, 4);
    plan.wrote(first, 1000);
    plan.end(first); // its connection was cut
    QCOMPARE(plan.waiting().first(), (PartPlan::Range{1000, M}));
    QCOMPARE(plan.running(), 0);
    QCOMPARE(plan.done(), (Ranges{{0, 1000}}));
    QVERIFY(!plan.complete());
}

void tst_PartPlan::serverLimitLoweredThenRaised()
{
    PartPlan plan;
    const int first = plan.split(8 * M, 0, 4);
    const PartPlan::Part b = plan.start();
    const PartPlan::Part c = plan.start();
    const PartPlan::Part d = plan.start();
    plan.check(b.id);
    QCOMPARE(plan.allowed(4), 4);
    QVERIFY(plan.limitNote().isEmpty());
    // The fourth connection is refused while others work: one fewer than the four running.
    QCOMPARE(plan.working(d.id), 2);
    plan.refused(d.id);
    QCOMPARE(plan.serverLimit(), 3);
    QCOMPARE(plan.allowed(4), 3);
    QCOMPARE(plan.limitNote(), u"The server allowed 3 connections."_s);
    QCOMPARE(plan.waiting().first().first, d.pos); // its range waits first
    // A third answer that crossed the refusal proves three work: the limit stays;
    // a fourth that works raises it.
    plan.check(c.id);
    QCOMPARE(plan.serverLimit(), 3);
    const PartPlan::Part e = plan.start();
    plan.check(e.id);
    QCOMPARE(plan.serverLimit(), 4);
    QCOMPARE(plan.limitNote(), u"The server allowed 4 connections."_s);
    // Refused down to one: never below one.
    for (int id : {b.id, c.id, e.id})
        plan.refused(id);
    QCOMPARE(plan.serverLimit(), 1);
    QCOMPARE(plan.limitNote(), u"The server allowed 1 connection."_s);
    QVERIFY(plan.part(first));
}

void tst_PartPlan::bytesPastAPartsEndAreNotTaken()
{
    PartPlan plan;
    const int first = plan.split(2 * M, 0, 2);
    QCOMPARE(plan.wrote(first, M + 500), M);
    QVERIFY(plan.isDone(first));
    QCOMPARE(plan.wrote(12345, 10), qint64(0)); // no such part
}

QTEST_GUILESS_MAIN(tst_PartPlan)
#include "tst_partplan.moc"
