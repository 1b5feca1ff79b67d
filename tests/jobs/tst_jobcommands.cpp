// Which job commands apply: the rule every button, menu entry and key asks.

#include "jobs/JobCommands.h"

#include <QTest>

using namespace Qt::StringLiterals;
using JobCommands::Enabled;

// Registering these three types lets them serve as QTest columns and be read back with QFETCH in
// the data-driven tests below.
Q_DECLARE_METATYPE(JobCommands::Enabled)
Q_DECLARE_METATYPE(JobSpec::Kind)
Q_DECLARE_METATYPE(JobCommands::DoubleClick)

namespace {

// start, stop, delete, play, location (menu), location button, convert, limit speed, move
Enabled commands(bool start, bool stop, bool play, bool convert, bool limitSpeed = true)
{
    // The always-on commands are remove, the location button and move, which every expected row
    // keeps on. The menu's location entry always matches play, so the helper takes no separate
    // argument for it.
    Enabled e;
    e.start = start;
    e.stop = stop;
    e.remove = true;
    e.play = play;
    e.location = play;
    e.locationButton = true;
    e.convert = convert;
    e.limitSpeed = limitSpeed;
    e.move = true;
    return e;
}

} // namespace

// Checks the pure functions For, ForEmptyList and OnDoubleClick. No scheduler or model is built,
// so each case depends only on the arguments passed in.
class tst_JobCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void forASelectedJob_data();
    void forASelectedJob();
    void anEmptyListLeavesOnlyTheFolder();
    void doubleClick_data();
    void doubleClick();
};

void tst_JobCommands::forASelectedJob_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<JobSpec::Kind>("kind");
    QTest::addColumn<bool>("runner");
    QTest::addColumn<Enabled>("expected");
    using S = JobState;
    using K = JobSpec::Kind;
    // With a runner, an active state expects Stop on and Start, Play, Location and Convert off.
    // Only the always-on commands join it.
    QTest::newRow("downloading: Stop only, no convert")
        << S::Downloading << K::Download << true << commands(false, true, false, false);
    QTest::newRow("connecting with its runner: can be stopped")
        << S::Connecting << K::Download << true << commands(false, true, false, false);
    QTest::newRow("retrying: can be stopped") << S::Retrying << K::Stream << true << commands(false, true, false, false);
    QTest::newRow("pending without a runner: Start, Play, Location")
        << S::Pending << K::Download << false << commands(true, false, true, true);
    QTest::newRow("finished: started again, played, converted")
        << S::Finished << K::Download << false << commands(true, false, true, true);
    QTest::newRow("cancelled: Start, no Play, no Location in the menu")
        << S::Cancelled << K::Download << false << commands(true, false, false, true);
    QTest::newRow("failed: as cancelled") << S::Failed << K::Page << false << commands(true, false, false, true);
    // The None state expects the same as a running job: Stop on, with Start, Play and Convert off.
    // This matches its "active" result in tst_joblist.
    QTest::newRow("a row not yet given a state counts as active")
        << S::None << K::Download << false << commands(false, true, false, false);
    // The fifth argument false is the only place limitSpeed is off. Both the running and the
    // finished Convert rows expect no speed limit, while every other kind keeps it on.
    QTest::newRow("a conversion has no speed to limit")
        << S::Converting << K::Convert << true << commands(false, true, false, false, false);
    QTest::newRow("a finished conversion: no speed limit either")
        << S::Finished << K::Convert << false << commands(true, false, true, true, false);
}

void tst_JobCommands::forASelectedJob()
{
    QFETCH(JobState, state);
    QFETCH(JobSpec::Kind, kind);
    QFETCH(bool, runner);
    QFETCH(Enabled, expected);
    // The result is compared field by field rather than with operator==, so a failing row reports
    // which command differs.
    const Enabled e = JobCommands::For(state, kind, runner);
    QCOMPARE(e.start, expected.start);
    QCOMPARE(e.stop, expected.stop);
    QCOMPARE(e.remove, expected.remove);
    QCOMPARE(e.play, expected.play);
    QCOMPARE(e.location, expected.location);
    QCOMPARE(e.locationButton, expected.locationButton);
    QCOMPARE(e.convert, expected.convert);
    QCOMPARE(e.limitSpeed, expected.limitSpeed);
    QCOMPARE(e.move, expected.move);
    // Convert is offered exactly when Stop is not.
    QCOMPARE(e.convert, !e.stop);
}

void tst_JobCommands::anEmptyListLeavesOnlyTheFolder()
{
    // A default-constructed Enabled is taken as all commands off. The empty list therefore expects
    // only the location button, checked with the type's own operator==.
    Enabled only;
    only.locationButton = true;
    QVERIFY(JobCommands::ForEmptyList() == only);
}

void tst_JobCommands::doubleClick_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<JobCommands::DoubleClick>("action");
    using D = JobCommands::DoubleClick;
    QTest::newRow("downloading: stop") << JobState::Downloading << D::Stop;
    // Pending maps to Stop even though no runner exists; the row name records that the stop then
    // finds nothing to stop.
    QTest::newRow("pending: stop, which finds no runner") << JobState::Pending << D::Stop;
    QTest::newRow("converting: stop") << JobState::Converting << D::Stop;
    QTest::newRow("finished: play") << JobState::Finished << D::Play;
    QTest::newRow("cancelled: start") << JobState::Cancelled << D::Start;
    QTest::newRow("failed: start") << JobState::Failed << D::Start;
    QTest::newRow("no state yet: stop") << JobState::None << D::Stop;
}

void tst_JobCommands::doubleClick()
{
    QFETCH(JobState, state);
    QFETCH(JobCommands::DoubleClick, action);
    // OnDoubleClick takes only the state, so the kind and the runner play no part in the
    // double-click action.
    QCOMPARE(JobCommands::OnDoubleClick(state), action);
}

QTEST_GUILESS_MAIN(tst_JobCommands)
#include "tst_jobcommands.moc"
