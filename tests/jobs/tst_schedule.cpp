// The job list's timetable with a clock of the test's own: starts on the
// days chosen, stops that hold the waiting jobs back, and the countdown
// before the action when all is done. Test jobs end when the test says.

#include "TestJob.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/Schedule.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Monday 14 December 2026.
const QDate Monday(2026, 12, 14);

struct Fixture
{
    Fixture()
    {
        scheduler.setJobFactory([this](const QString& key, const JobListModel&) -> Job* {
            auto* job = new TestJob;
            jobs.insert(key, job);
            return job;
        });
        schedule.setClock([this] { return clock; });
    }
    // Rows added without a start, as with "Download immediately" off.
    QStringList add(int count)
    {
        QStringList keys;
        for (int i = 0; i < count; ++i) {
            JobScheduler::DownloadRequest request;
            request.url = u"http://h/%1.flv"_s.arg(i);
            request.folder = u"/out/"_s;
            request.fileName = u"%1.flv"_s.arg(i);
            keys << scheduler.AddDownload(request, false);
        }
        return keys;
    }
    void at(const QDateTime& when)
    {
        clock = when;
        schedule.Tick();
    }
    JobState state(const QString& key) const { return scheduler.model()->State(key); }
    // rows rows, the first run to its end at noon with the plan's whenDone:
    // the countdown runs when this returns.
    QStringList countdownAfterOneJob(int rows, Schedule::WhenDone whenDone)
    {
        const QStringList keys = add(rows);
        Schedule::Plan plan;
        plan.whenDone = whenDone;
        schedule.setPlan(plan);
        QSignalSpy counting(&schedule, &Schedule::CountdownStarted);
        at(QDateTime(Monday, QTime(12, 0)));
        scheduler.Start(keys.at(0));
        jobs.value(keys.at(0))->finish();
        if (!counting.wait(5000))
            qWarning("no countdown began");
        return keys;
    }

    JobScheduler scheduler;
    Schedule schedule{&scheduler};
    QDateTime clock{Monday, QTime(0, 0)};
    QHash<QString, QPointer<TestJob>> jobs;
};

} // namespace

class tst_Schedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsAtItsTimeOnTheDaysChosen();
    void stopHoldsTheWaitingAndTheNextStartGoesOn();
    void aMachineThatSleptThroughBoth();
    void whenAllIsDone_data();
    void whenAllIsDone();
    void aCancelledCountdownDoesNothing();
    void aJobStartingEndsTheCountdown();
    void nextEvent_data();
    void nextEvent();
};

void tst_Schedule::startsAtItsTimeOnTheDaysChosen()
{
    Fixture f;
    const QStringList keys = f.add(3);
    Schedule::Plan plan;
    plan.start = true;
    plan.startAt = QTime(2, 0);
    plan.days = 1 << 1; // Tuesday only
    f.schedule.setPlan(plan);
    QSignalSpy started(&f.schedule, &Schedule::StartedJobs);
    // The last row goes first: the list's order is the order of start.
    QVERIFY(f.scheduler.MoveJob(keys.at(2), JobScheduler::Move::Top));

    f.at(QDateTime(Monday, QTime(1, 59)));
    f.at(QDateTime(Monday, QTime(2, 0, 30))); // Monday is not chosen
    f.at(QDateTime(Monday.addDays(1), QTime(1, 59, 59)));
    QVERIFY(f.jobs.isEmpty());
    f.at(QDateTime(Monday.addDays(1), QTime(2, 0, 1)));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toInt(), 3);
    // One place: the first row of the list runs, the others wait.
    QCOMPARE(f.jobs.keys(), QList<QString>{keys.at(2)});
    QCOMPARE(f.state(keys.at(0)), JobState::Pending);
    QCOMPARE(f.state(keys.at(1)), JobState::Pending);
    // Once only: a later look the same minute starts nothing more.
    f.at(QDateTime(Monday.addDays(1), QTime(2, 0, 40)));
    QCOMPARE(started.count(), 1);
    QCOMPARE(f.jobs.value(keys.at(2))->starts, 1);
}

void tst_Schedule::stopHoldsTheWaitingAndTheNextStartGoesOn()
{
    Fixture f;
    const QStringList keys = f.add(3);
    QCOMPARE(f.scheduler.StartAll(), 3);
    Schedule::Plan plan;
    plan.start = true;
    plan.stop = true;
    plan.stopAt = QTime(7, 0);
    f.schedule.setPlan(plan);
    QSignalSpy stopped(&f.schedule, &Schedule::StoppedJobs);
    f.at(QDateTime(Monday, QTime(6, 59)));
    f.at(QDateTime(Monday, QTime(7, 0, 1)));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).toInt(), 3);
    for (const QString& key : keys)
        QCOMPARE(f.state(key), JobState::Cancelled);
    QCOMPARE(f.scheduler.ProcessCount(), 0);
    // No waiting job took the freed place.
    QCOMPARE(f.jobs.size(), 1);
    const QPointer<TestJob> first = f.jobs.value(keys.at(0));
    QVERIFY(!first || first->stops == 1); // stopped, and maybe let go already

    f.at(QDateTime(Monday.addDays(1), QTime(2, 0)));
    QCOMPARE(f.scheduler.ProcessCount(), 1);
    QCOMPARE(f.state(keys.at(1)), JobState::Pending);
}

void tst_Schedule::aMachineThatSleptThroughBoth()
{
    // Asleep from Monday night to Wednesday morning: the last start and the
    // last stop passed, in that order, so the jobs end up stopped.
    Fixture f;
    const QStringList keys = f.add(1);
    Schedule::Plan plan;
    plan.start = true;
    plan.stop = true;
    f.schedule.setPlan(plan);
    QSignalSpy started(&f.schedule, &Schedule::StartedJobs);
    QSignalSpy stopped(&f.schedule, &Schedule::StoppedJobs);
    f.at(QDateTime(Monday, QTime(23, 0)));
    f.at(QDateTime(Monday.addDays(2), QTime(9, 0)));
    QCOMPARE(started.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(f.state(keys.at(0)), JobState::Cancelled);
}

void tst_Schedule::whenAllIsDone_data()
{
    QTest::addColumn<Schedule::WhenDone>("action");
    QTest::newRow("quit") << Schedule::WhenDone::Quit;
    QTest::newRow("suspend") << Schedule::WhenDone::Suspend;
    QTest::newRow("power off") << Schedule::WhenDone::PowerOff;
}

void tst_Schedule::whenAllIsDone()
{
    QFETCH(Schedule::WhenDone, action);
    Fixture f;
    const QStringList keys = f.add(2);
    Schedule::Plan plan;
    plan.whenDone = action;
    f.schedule.setPlan(plan);
    QSignalSpy counting(&f.schedule, &Schedule::CountdownStarted);
    QSignalSpy ticks(&f.schedule, &Schedule::CountdownTick);
    QSignalSpy acted(&f.schedule, &Schedule::Act);
    f.at(QDateTime(Monday, QTime(12, 0)));
    f.scheduler.StartAll();
    // The first job's end starts the second: not yet all done.
    f.jobs.value(keys.at(0))->finish();
    QTRY_VERIFY(f.jobs.value(keys.at(1)));
    // A failure is an end too: now nothing runs and nothing waits.
    f.jobs.value(keys.at(1))->fail(JobError::make(ErrorKind::Network, u"cut"_s));
    QTRY_COMPARE(counting.count(), 1);
    QCOMPARE(counting.at(0).at(0).value<Schedule::WhenDone>(), action);
    QCOMPARE(counting.at(0).at(1).toInt(), Schedule::CountdownSeconds);
    QCOMPARE(f.schedule.CountdownLeft(), 60);

    f.at(QDateTime(Monday, QTime(12, 0, 59)));
    QCOMPARE(ticks.last().at(0).toInt(), 1);
    QCOMPARE(acted.count(), 0);
    f.at(QDateTime(Monday, QTime(12, 1, 0)));
    QCOMPARE(acted.count(), 1);
    QCOMPARE(acted.at(0).at(0).value<Schedule::WhenDone>(), action);
    QCOMPARE(f.schedule.CountdownLeft(), -1);
    f.at(QDateTime(Monday, QTime(12, 5)));
    QCOMPARE(acted.count(), 1);
}

void tst_Schedule::aCancelledCountdownDoesNothing()
{
    Fixture f;
    const QStringList keys = f.countdownAfterOneJob(1, Schedule::WhenDone::PowerOff);
    QSignalSpy cancelled(&f.schedule, &Schedule::CountdownCancelled);
    QSignalSpy acted(&f.schedule, &Schedule::Act);
    f.schedule.CancelCountdown();
    QCOMPARE(cancelled.count(), 1);
    f.at(QDateTime(Monday, QTime(12, 2)));
    QCOMPARE(acted.count(), 0);
    QCOMPARE(f.schedule.CountdownLeft(), -1);
}

void tst_Schedule::aJobStartingEndsTheCountdown()
{
    Fixture f;
    const QStringList keys = f.countdownAfterOneJob(2, Schedule::WhenDone::Suspend);
    QSignalSpy counting(&f.schedule, &Schedule::CountdownStarted);
    QSignalSpy cancelled(&f.schedule, &Schedule::CountdownCancelled);
    QSignalSpy acted(&f.schedule, &Schedule::Act);
    f.scheduler.Start(keys.at(1)); // the user adds work during the countdown
    QCOMPARE(cancelled.count(), 1);
    f.at(QDateTime(Monday, QTime(12, 2)));
    QCOMPARE(acted.count(), 0);
    // Its end counts down again.
    f.jobs.value(keys.at(1))->finish();
    QTRY_COMPARE(counting.count(), 1);
}

void tst_Schedule::nextEvent_data()
{
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing planned") << false << false << QDateTime(Monday, QTime(10, 0)) << QString();
    QTest::newRow("a start on another day")
        << true << false << QDateTime(Monday, QTime(10, 0)) << u"Next: waiting jobs start Tue 02:00"_s;
    QTest::newRow("the stop comes first")
        << true << true << QDateTime(Monday.addDays(1), QTime(3, 0)) << u"Next: running jobs stop 07:00"_s;
    QTest::newRow("the start comes first")
        << true << true << QDateTime(Monday, QTime(8, 0)) << u"Next: waiting jobs start Tue 02:00"_s;
}

void tst_Schedule::nextEvent()
{
    QFETCH(bool, start);
    QFETCH(bool, stop);
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    Fixture f;
    Schedule::Plan plan;
    plan.start = start;
    plan.days = 1 << 1; // Tuesday
    plan.stop = stop;
    f.schedule.setPlan(plan);
    f.clock = now;
    QCOMPARE(f.schedule.NextEventText(), text);
}

QTEST_GUILESS_MAIN(tst_Schedule)
#include "tst_schedule.moc"
