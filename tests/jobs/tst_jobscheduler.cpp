// The scheduler's policy with test jobs whose ends the test decides: the
// limit, the order of waiting rows, and that Stop, Delete and failures each
// give their place back exactly once. No network, no window.

#include "convert/ConversionRequest.h"
#include "jobs/Job.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "transfer/RetryPolicy.h"
#include "TestJob.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_JobScheduler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void queueByLimit_data();
    void queueByLimit();
    void startOnARunningJobDoesNothing();
    void raisingTheLimitStartsNothingAtOnce();
    void stoppedJobLivesUntilItLetsGo();
    void restartForgetsTheOldFailure();
    void waitingConversionWhoseInputIsGone();
    void rowsStayInTheirOrderAfterDeletes();
    void moves_data();
    void moves();
    void waitingJobsStartInTheListsOrder();
    void startRefusedWhileAnotherRowWritesTheFile();

private:
    QString add(const QString& name);
    TestJob* job(const QString& key) const { return m_made.value(key); }
    QString stateOf(const QString& key) const
    {
        return m_scheduler->model()->Cell(key, JobListModel::Status);
    }

    std::unique_ptr<JobScheduler> m_scheduler;
    QHash<QString, QPointer<TestJob>> m_made;
    int m_madeCount = 0;
};

void tst_JobScheduler::init()
{
    m_scheduler = std::make_unique<JobScheduler>();
    m_made.clear();
    m_madeCount = 0;
    m_scheduler->setJobFactory([this](const QString& key, const JobListModel&) -> Job* {
        auto* job = new TestJob;
        m_made.insert(key, job);
        ++m_madeCount;
        return job;
    });
}

void tst_JobScheduler::cleanup()
{
    m_scheduler.reset();
}

QString tst_JobScheduler::add(const QString& name)
{
    JobScheduler::DownloadRequest request;
    request.url = u"http://127.0.0.1:9/"_s + name;
    request.folder = u"/nowhere/"_s;
    request.fileName = name;
    request.format = u"Original Format(No Conversion)(*.flv)"_s;
    request.sizeText = u"1.00MB"_s;
    m_scheduler->setTimings({0, -1, 5});
    return m_scheduler->AddDownload(request, true);
}

void tst_JobScheduler::queueByLimit_data()
{
    // Five jobs are added; then the event ends the first running job; the
    // rows then read as given.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("runningAfter");
    const QString C = u"Connectting..."_s, P = u"Pending..."_s, F = u"Finished! "_s, X = u"Cancelled!"_s,
                  E = u"Failed!"_s;
    QTest::newRow("limit 1: the first finishes, will the second be started?")
        << 1 << u"finish"_s << QStringList{C, P, P, P, P} << QStringList{F, C, P, P, P} << 1;
    QTest::newRow("limit 1: the first is stopped, the second starts")
        << 1 << u"stop"_s << QStringList{C, P, P, P, P} << QStringList{X, C, P, P, P} << 1;
    QTest::newRow("limit 1: the first fails, the second starts")
        << 1 << u"fail"_s << QStringList{C, P, P, P, P} << QStringList{E, C, P, P, P} << 1;
    QTest::newRow("limit 1: the first is deleted, the second starts")
        << 1 << u"delete"_s << QStringList{C, P, P, P, P} << QStringList{C, P, P, P} << 1;
    QTest::newRow("limit 3: one finishes, only the fourth starts")
        << 3 << u"finish"_s << QStringList{C, C, C, P, P} << QStringList{F, C, C, C, P} << 3;
    QTest::newRow("limit 3: one is deleted, only the fourth starts")
        << 3 << u"delete"_s << QStringList{C, C, C, P, P} << QStringList{C, C, C, P} << 3;
    QTest::newRow("limit 3: one fails, only the fourth starts")
        << 3 << u"fail"_s << QStringList{C, C, C, P, P} << QStringList{E, C, C, C, P} << 3;
}

void tst_JobScheduler::queueByLimit()
{
    QFETCH(int, limit);
    QFETCH(QString, event);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(int, runningAfter);
    m_scheduler->setAllowedProcess(limit - 1);
    QStringList keys;
    for (int i = 0; i < 5; ++i)
        keys << add(u"job%1.flv"_s.arg(i));
    JobListModel* rows = m_scheduler->model();
    const auto states = [rows] {
        QStringList s;
        for (int row = 0; row < rows->Count(); ++row)
            s << rows->CellAt(row, JobListModel::Status);
        return s;
    };
    QCOMPARE(states(), before);
    QCOMPARE(m_scheduler->ProcessCount(), limit);
    QCOMPARE(m_madeCount, limit); // a waiting row has no runner

    QSignalSpy ended(m_scheduler.get(), &JobScheduler::JobEnded);
    const QString first = keys.first();
    if (event == u"finish"_s)
        job(first)->finish();
    else if (event == u"fail"_s)
        job(first)->fail(JobError::make(ErrorKind::HttpStatus, u"HTTP 404 Not Found"_s, 404));
    else if (event == u"stop"_s)
        m_scheduler->Stop(first);
    else
        m_scheduler->Delete(first);
    QCOMPARE(states(), after);
    QCOMPARE(m_scheduler->ProcessCount(), runningAfter);
    QCOMPARE(m_madeCount, limit + 1); // exactly one more job started
    QCOMPARE(ended.count(), event == u"finish"_s || event == u"fail"_s ? 1 : 0);
    if (event == u"fail"_s) {
        QCOMPARE(rows->ToolTip(first), u"HTTP 404 Not Found"_s);
        QCOMPARE(rows->Record(first).error.kind, ErrorKind::HttpStatus);
    }
    // The ended runner is gone once the loop turns; it reports nothing more.
    QTRY_VERIFY(m_made.value(first).isNull());
    QVERIFY(!m_scheduler->IsRunning(first));

    // Ending the rest one by one runs everything, one place at a time.
    while (!m_scheduler->WorkingForms().isEmpty()) {
        QVERIFY(m_scheduler->ProcessCount() <= limit);
        qobject_cast<TestJob*>(m_scheduler->WorkingForms().begin().value())->finish();
    }
    QCOMPARE(m_scheduler->ProcessCount(), 0);
    QCOMPARE(rows->FirstPending(), -1);
}

void tst_JobScheduler::startOnARunningJobDoesNothing()
{
    const QString key = add(u"a.flv"_s);
    m_scheduler->Start(key);
    m_scheduler->Start(key);
    QCOMPARE(m_madeCount, 1);
    QCOMPARE(job(key)->starts, 1);
    QCOMPARE(m_scheduler->ProcessCount(), 1);
    // Stop of a job that does not run changes nothing.
    const QString waiting = add(u"b.flv"_s);
    m_scheduler->Stop(waiting);
    QCOMPARE(stateOf(waiting), JobStates::Pending);
    QCOMPARE(m_scheduler->ProcessCount(), 1);
}

void tst_JobScheduler::raisingTheLimitStartsNothingAtOnce()
{
    const QString first = add(u"a.flv"_s);
    const QString second = add(u"b.flv"_s);
    const QString third = add(u"c.flv"_s);
    m_scheduler->setAllowedProcess(4);
    QCOMPARE(stateOf(second), JobStates::Pending);
    QCOMPARE(stateOf(third), JobStates::Pending);
    // Each later end starts one waiting job: the limit is checked per start.
    job(first)->finish();
    QCOMPARE(stateOf(second), JobStates::Connecting);
    QCOMPARE(stateOf(third), JobStates::Pending);
    job(second)->progressTo(40);
    QCOMPARE(stateOf(second), JobStates::Downloading(40));
    QCOMPARE(m_scheduler->model()->Cell(second, JobListModel::Completed), u"0.04MB"_s);
}

void tst_JobScheduler::stoppedJobLivesUntilItLetsGo()
{
    const QString key = add(u"a.flv"_s);
    QPointer<TestJob> runner = job(key);
    runner->releaseAtOnce = false; // a converter still closing its file
    m_scheduler->Stop(key);
    QCOMPARE(stateOf(key), JobStates::Cancelled);
    QCOMPARE(runner->stops, 1);
    QCOMPARE(m_scheduler->ProcessCount(), 0);
    // Deleting the row does not cut the runner short either.
    m_scheduler->Delete(key);
    QCOMPARE(m_scheduler->model()->Count(), 0);
    QVERIFY(runner);
    // Whatever it reports now reaches no row, and it goes once it has let go.
    runner->finish();
    runner->release();
    QTRY_VERIFY(runner.isNull());
    QCOMPARE(m_scheduler->ProcessCount(), 0);
}

void tst_JobScheduler::restartForgetsTheOldFailure()
{
    const QString key = add(u"a.flv"_s);
    job(key)->fail(JobError::make(ErrorKind::Timeout, u"timed out: no data for 30 s"_s));
    QCOMPARE(m_scheduler->model()->ToolTip(key), u"timed out: no data for 30 s"_s);
    QVERIFY(RetryPolicy::MayPass(JobError::make(ErrorKind::Timeout, {})));
    m_scheduler->Start(key);
    QCOMPARE(stateOf(key), JobStates::Connecting);
    QCOMPARE(m_scheduler->model()->ToolTip(key), QString());
}

void tst_JobScheduler::waitingConversionWhoseInputIsGone()
{
    // The real conversion job, up to the point where it looks at its input.
    m_scheduler->setJobFactory({});
    QTemporaryDir dir;
    const QString running = add(u"a.flv"_s); // holds the only place: its URL cannot be reached
    ConversionRequest request;
    request.input = dir.filePath(u"gone.flv"_s);
    request.folder = dir.path() + u'/';
    request.format = u"AVI - DivX Video Standard (*.avi)"_s;
    request.outputFile = dir.filePath(u"gone.avi"_s);
    request.sizeText = u"1.00MB"_s;
    const QString conversion = m_scheduler->AddConversion(request);
    const QString after = add(u"b.flv"_s);
    QTRY_VERIFY(m_scheduler->model()->State(running) == JobState::Failed);
    // The conversion got the place, failed with the reason, and the queue went on.
    QTRY_COMPARE(stateOf(conversion), JobStates::Failed);
    QVERIFY2(m_scheduler->model()->ToolTip(conversion).contains(u"gone.flv"_s),
             qPrintable(m_scheduler->model()->ToolTip(conversion)));
    QCOMPARE(m_scheduler->model()->Record(conversion).error.kind, ErrorKind::InputGone);
    QTRY_COMPARE(stateOf(after), JobStates::Failed);
    QCOMPARE(m_scheduler->ProcessCount(), 0);
    QVERIFY(!QFile::exists(request.outputFile));
}

void tst_JobScheduler::rowsStayInTheirOrderAfterDeletes()
{
    m_scheduler->setAllowedProcess(0);
    const QString a = add(u"a.flv"_s), b = add(u"b.flv"_s), c = add(u"c.flv"_s), d = add(u"d.flv"_s);
    m_scheduler->Delete(b);
    JobListModel* rows = m_scheduler->model();
    QCOMPARE(rows->RowOf(c), 1);
    QCOMPARE(rows->RowOf(d), 2);
    // Deleting a waiting row frees nothing: the running job keeps its place.
    QCOMPARE(m_scheduler->ProcessCount(), 1);
    QVERIFY(m_scheduler->IsRunning(a));
    job(a)->finish();
    QCOMPARE(stateOf(c), JobStates::Connecting);
    QCOMPARE(stateOf(d), JobStates::Pending);
}

void tst_JobScheduler::moves_data()
{
    // Four rows a, b, c, d; one is moved; the order after it ("-": refused).
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("order");
    const int top = int(JobScheduler::Move::Top), up = int(JobScheduler::Move::Up),
              down = int(JobScheduler::Move::Down), bottom = int(JobScheduler::Move::Bottom);
    QTest::newRow("c to the top") << 2 << top << u"cabd"_s;
    QTest::newRow("c up") << 2 << up << u"acbd"_s;
    QTest::newRow("b down") << 1 << down << u"acbd"_s;
    QTest::newRow("b to the bottom") << 1 << bottom << u"acdb"_s;
    QTest::newRow("the first cannot go up") << 0 << up << u"-"_s;
    QTest::newRow("the first is at the top") << 0 << top << u"-"_s;
    QTest::newRow("the last cannot go down") << 3 << down << u"-"_s;
    QTest::newRow("the last is at the bottom") << 3 << bottom << u"-"_s;
}

void tst_JobScheduler::moves()
{
    QFETCH(int, row);
    QFETCH(int, how);
    QFETCH(QString, order);
    m_scheduler->setAllowedProcess(0);
    QStringList keys;
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s})
        keys << add(name + u".flv"_s);
    JobListModel* rows = m_scheduler->model();
    QSignalSpy moved(rows, &QAbstractItemModel::rowsMoved);
    const bool done = m_scheduler->MoveJob(keys.at(row), JobScheduler::Move(how));
    QCOMPARE(done, order != u"-"_s);
    QCOMPARE(moved.size(), done ? 1 : 0);
    QString now;
    for (int i = 0; i < rows->Count(); ++i) {
        now += rows->CellAt(i, JobListModel::Name).left(1);
        QCOMPARE(rows->RowOf(rows->KeyAt(i)), i); // the key index follows
    }
    QCOMPARE(now, done ? order : u"abcd"_s);
}

void tst_JobScheduler::waitingJobsStartInTheListsOrder()
{
    m_scheduler->setAllowedProcess(0); // one at a time
    const QString a = add(u"a.flv"_s), b = add(u"b.flv"_s), c = add(u"c.flv"_s), d = add(u"d.flv"_s);
    QVERIFY(m_scheduler->IsRunning(a));
    // d goes first, then c; b waits for both.
    QVERIFY(m_scheduler->MoveJob(d, JobScheduler::Move::Top));
    QVERIFY(m_scheduler->MoveJobTo(c, 1));
    job(a)->finish();
    QVERIFY(m_scheduler->IsRunning(d));
    QCOMPARE(stateOf(b), JobStates::Pending);
    job(d)->finish();
    QVERIFY(m_scheduler->IsRunning(c));
    QCOMPARE(stateOf(b), JobStates::Pending);
    job(c)->finish();
    QVERIFY(m_scheduler->IsRunning(b));
}

void tst_JobScheduler::startRefusedWhileAnotherRowWritesTheFile()
{
    // A finished row's file is downloaded again by a later row (the dialog's
    // Overwrite): Start on the finished row must not run a second transfer
    // into the same .part.
    m_scheduler->setAllowedProcess(3);
    const QString first = add(u"same.flv"_s);
    job(first)->finish();
    QCOMPARE(stateOf(first), JobStates::Finished);
    const QString second = add(u"same.flv"_s);
    QVERIFY(second != first);
    QCOMPARE(stateOf(second), JobStates::Connecting);
    QSignalSpy refused(m_scheduler.get(), &JobScheduler::StartRefused);
    const int made = m_madeCount;
    m_scheduler->Start(first);
    QCOMPARE(m_madeCount, made);
    QCOMPARE(m_scheduler->ProcessCount(), 1);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), first);
    QVERIFY2(refused.at(0).at(1).toString().contains(u"/nowhere/same.flv"_s),
             qPrintable(refused.at(0).at(1).toString()));
    QCOMPARE(stateOf(first), JobStates::Finished);
    // Once the other row has its file, the first may fetch it again.
    job(second)->finish();
    m_scheduler->Start(first);
    QCOMPARE(m_madeCount, made + 1);
    QCOMPARE(stateOf(first), JobStates::Connecting);
}

QTEST_GUILESS_MAIN(tst_JobScheduler)
#include "tst_jobscheduler.moc"
