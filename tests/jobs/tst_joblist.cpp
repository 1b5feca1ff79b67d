/*
 * Tests the job list without any real transfer: JobStates' status texts, sizes and predicates;
 * JobListModel's cells, keys, tool tips, accessible sentence and dock activity; and JobListStore's
 * save and load through a JobScheduler. Scheduler tests install a job factory that returns
 * nullptr, sometimes recording the spec or limit it was asked to start, so Start can be checked
 * without a download. Persistence tests either hand-write a JSON list in an older or newer layout,
 * or save with one scheduler in an inner scope and load with a fresh one, as a restart would.
 */
#include "jobs/JobListModel.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QSignalSpy>
#include <QTest>
#include <QJsonDocument>
#include <QJsonArray>
#include <QTime>

using namespace Qt::StringLiterals;

class tst_JobList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stateTests_data();
    void stateTests();
    void sizeText_data();
    void sizeText();
    void speedCell_data();
    void speedCell();
    void aJobsSpeedLimitSurvivesARestart();
    void headers();
    void keysStayUnique();
    void rowsByKey();
    void cellsAreMadeFromTheRecord_data();
    void cellsAreMadeFromTheRecord();
    void firstPendingByPosition();
    void aRowReadsAsOneSentence_data();
    void aRowReadsAsOneSentence();
    void activityForTheDock_data();
    void activityForTheDock();
    void listOfAnEarlierVersionLoads();
    void aListWithAColumnMoreIsKept();
    void aListSavedByThisVersionLoads();
    void theRequestAndStateAreSavedNotTheCells();
    void theOrderSurvivesARestart();
    void aStreamsTracksSurviveARestart();
};

void tst_JobList::stateTests_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("runningAtExit");
    using S = JobState;
    // Each row gives the status text and six predicates. runningAtExit is expected true for
    // Connecting, Downloading, Pending, Preparing and Converting, and false for Finished,
    // Cancelled, Failed and None.
    QTest::newRow("connecting: quitting would lose it") << S::Connecting << 0 << u"Connectting..."_s << false
                                                         << false << true << false << false << true;
    QTest::newRow("downloading") << S::Downloading << 45 << u"Downloading (45%)"_s << false << true << true
                                 << false << false << true;
    // Pending is the only state whose pending flag is true, and it is busy without being active.
    QTest::newRow("pending: busy for a double-click, not active")
        << S::Pending << 0 << u"Pending..."_s << true << false << true << false << false << true;
    QTest::newRow("preparing") << S::Preparing << 0 << u"Preparing..."_s << false << false << true << false
                               << false << true;
    QTest::newRow("converting") << S::Converting << 1 << u"Converting (1%)"_s << false << true << true << false
                                << false << true;
    // The expected Finished text ends in a space, unlike the Cancelled and Failed texts; the
    // comparison is exact.
    QTest::newRow("finished") << S::Finished << 0 << u"Finished! "_s << false << false << false << true << false << false;
    QTest::newRow("cancelled") << S::Cancelled << 0 << u"Cancelled!"_s << false << false << false << false
                               << true << false;
    QTest::newRow("failed: no runner, delete needs no stopping")
        << S::Failed << 0 << u"Failed!"_s << false << false << false << false << true << false;
    // None has an empty text and is expected active but not busy. In tst_jobcommands the same
    // state also gets Stop.
    QTest::newRow("a row not yet given a state counts as active")
        << S::None << 0 << QString() << false << true << false << false << false << false;
}

void tst_JobList::stateTests()
{
    QFETCH(JobState, state);
    QFETCH(int, percent);
    QFETCH(QString, text);
    QFETCH(bool, pending);
    QFETCH(bool, active);
    QFETCH(bool, busy);
    QFETCH(bool, finished);
    QFETCH(bool, stopped);
    QFETCH(bool, runningAtExit);
    // Text takes the percent as well, but only the Downloading and Converting rows show it in
    // their expected text.
    QCOMPARE(JobStates::Text(state, percent), text);
    QCOMPARE(JobStates::IsPending(state), pending);
    QCOMPARE(JobStates::IsActive(state), active);
    QCOMPARE(JobStates::IsBusy(state), busy);
    QCOMPARE(JobStates::IsFinished(state), finished);
    QCOMPARE(JobStates::IsStopped(state), stopped);
    QCOMPARE(JobStates::IsRunningForExit(state), runningAtExit);
}

void tst_JobList::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // SizeText divides by 1048576 and prints two decimals with "MB": 1572864 gives 1.50 and
    // 12939428 gives about 12.34.
    QTest::newRow("zero") << qint64(0) << u"0.00MB"_s;
    QTest::newRow("one and a half") << qint64(1572864) << u"1.50MB"_s;
    QTest::newRow("rounded") << qint64(12939428) << u"12.34MB"_s;
    // Five gibibytes stay in megabytes, 5 × 1024 = 5120.00MB, with no switch to a larger unit.
    QTest::newRow("gigabytes") << (qint64(5) << 30) << u"5120.00MB"_s;
}

void tst_JobList::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(JobStates::SizeText(bytes), text);
}


void tst_JobList::speedCell_data()
{
    QTest::addColumn<qint64>("own");
    QTest::addColumn<qint64>("global");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    const int downloading = int(JobState::Downloading);
    // The speed of 1234 bytes a millisecond shows as "1234KB/S" when no limit applies. With any
    // limit the cell switches to decimal units, 1 234 000 bytes a second being about 1.2 MB/s,
    // followed by the limit in force.
    QTest::newRow("no limit: as ever") << qint64(0) << qint64(0) << downloading << u"1234KB/S"_s;
    QTest::newRow("the global limit") << qint64(0) << qint64(1'500'000) << downloading
                                      << u"1.2 MB/s (limit 1.5 MB/s)"_s;
    QTest::newRow("its own limit") << qint64(2'000'000) << qint64(0) << downloading << u"1.2 MB/s (limit 2 MB/s)"_s;
    // The limit shown is the smaller nonzero one: 800 000 against 1 500 000 gives "800 KB/s". A
    // zero on either side means that side sets no limit.
    QTest::newRow("the tighter of both") << qint64(800'000) << qint64(1'500'000) << downloading
                                         << u"1.2 MB/s (limit 800 KB/s)"_s;
    QTest::newRow("global tighter") << qint64(5'000'000) << qint64(1'500'000) << downloading
                                    << u"1.2 MB/s (limit 1.5 MB/s)"_s;
    // Outside Downloading the speed cell is " - " even with a limit of its own.
    QTest::newRow("not downloading") << qint64(800'000) << qint64(0) << int(JobState::Pending) << u" - "_s;
}

void tst_JobList::speedCell()
{
    QFETCH(qint64, own);
    QFETCH(qint64, global);
    QFETCH(int, state);
    QFETCH(QString, text);
    JobListModel model;
    JobRecord r;
    r.state = JobState(state);
    r.speed = 1234; // bytes a millisecond
    r.spec.speedLimit = own;
    QVERIFY(model.AddRow(u"K"_s, r));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The spy counts dataChanged from the global limit alone. A nonzero limit must refresh the
    // cells, while setting 0 here must emit nothing.
    model.setGlobalSpeedLimit(global);
    QCOMPARE(changed.isEmpty(), global == 0); // the cells follow a new global limit
    QCOMPARE(model.Cell(u"K"_s, JobListModel::Speed), text);
}

void tst_JobList::aJobsSpeedLimitSurvivesARestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"joblist.json"_s);
    QString key;
    {
        JobScheduler scheduler;
        // The inner scope destroys the first scheduler and store before the second reads the file,
        // as a restart would. A factory returning nullptr means nothing ever runs.
        scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* { return nullptr; });
        JobListStore store(&scheduler, path);
        JobScheduler::DownloadRequest request;
        request.url = u"http://h/a.flv"_s;
        request.folder = dir.path() + u'/';
        request.fileName = u"a.flv"_s;
        key = scheduler.AddDownload(request, false);
        // The limit uses the same unit as in speedCell, where 1 500 000 shows as 1.5 MB/s.
        scheduler.SetSpeedLimit(key, 750'000);
        QVERIFY(store.SaveNow());
    }
    JobScheduler again;
    qint64 started = -1;
    // The factory reads the record from the model Start hands it, so started shows the limit a
    // restarted job would be built with.
    again.setJobFactory([&started](const QString& k, const JobListModel& jobs) -> Job* {
        started = jobs.Record(k).spec.speedLimit;
        return nullptr;
    });
    JobListStore store(&again, path);
    QVERIFY(store.Load(false));
    QCOMPARE(again.model()->Record(key).spec.speedLimit, qint64(750'000));
    again.Start(key);
    QCOMPARE(started, qint64(750'000));
}

void tst_JobList::headers()
{
    // Name and Status headers are checked only by their text length. Column 3's headerData must
    // equal HeaderText(3), so the view and the static texts agree.
    QCOMPARE(JobListModel::HeaderText(JobListModel::Name).size(), 19);
    QCOMPARE(JobListModel::HeaderText(JobListModel::Status).size(), 46);
    QCOMPARE(JobListModel::HeaderText(JobListModel::OrignalName), u"OrignalName"_s);
    JobListModel model;
    // The 11 columns match the 11 cells checked one by one in cellsAreMadeFromTheRecord.
    QCOMPARE(model.columnCount(), 11);
    QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
             JobListModel::HeaderText(3));
    // Status is expected at one and a half times the width factor of an ordinary column such as
    // Speed.
    QCOMPARE(JobListModel::WidthFactor(JobListModel::Status), 1.5);
    QCOMPARE(JobListModel::WidthFactor(JobListModel::Speed), 1.0);
}

namespace {

// Sets both the shown name and the spec's file name; the state stays at its default, None, as the
// later tests rely on.
JobRecord named(const QString& name)
{
    JobRecord record;
    record.name = name;
    record.spec.fileName = name;
    return record;
}

} // namespace

void tst_JobList::keysStayUnique()
{
    JobListModel model;
    const QTime t(10, 35, 12);
    // MakeKey builds "Key" followed by hhmmss, so 10:35:12 gives Key103512. Once that key is
    // taken, later calls with the same time return other keys, and AddRow refuses both a duplicate
    // and an empty key.
    const QString first = model.MakeKey(t);
    QCOMPARE(first, u"Key103512"_s);
    QVERIFY(model.AddRow(first, named(u"a.flv"_s)));
    QVERIFY(!model.AddRow(first, named(u"b.flv"_s))); // a taken key is refused
    const QString second = model.MakeKey(t);
    QVERIFY(second != first);
    QVERIFY(model.AddRow(second, named(u"b.flv"_s)));
    QVERIFY(model.MakeKey(t) != second);
    QVERIFY(!model.AddRow(QString(), named(u"c.flv"_s)));
}

void tst_JobList::rowsByKey()
{
    JobListModel model;
    QVERIFY(model.AddRow(u"K1"_s, named(u"same.flv"_s)));
    // Both rows may share a name and folder; only the key identifies a row.
    QVERIFY(model.AddRow(u"K2"_s, named(u"same.flv"_s))); // same name and folder, told apart by key
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    JobRecord running;
    running.state = JobState::Downloading;
    running.percent = 10;
    running.speed = 512;
    // SetRecord replaces the whole record of the keyed row and emits exactly one dataChanged.
    model.SetRecord(u"K2"_s, running);
    QCOMPARE(changed.count(), 1);
    // Status and Speed are made from the record, never written as text.
    QCOMPARE(model.Cell(u"K2"_s, JobListModel::Status), JobStates::Downloading(10));
    QCOMPARE(model.Cell(u"K2"_s, JobListModel::Speed), u"512KB/S"_s);
    QCOMPARE(model.State(u"K2"_s), JobState::Downloading);
    QCOMPARE(model.Cell(u"K1"_s, JobListModel::Status), QString());
    // K2 is row 1. Its Status cell also answers BarRole and BarPercentRole for the view's progress
    // bar, here running at 10 percent.
    QCOMPARE(model.data(model.index(1, JobListModel::Status), JobListModel::BarRole).toInt(), JobListModel::BarRunning);
    QCOMPARE(model.data(model.index(1, JobListModel::Status), JobListModel::BarPercentRole).toInt(), 10);

    // A missing key emits nothing, so the count stays at 1.
    model.SetRecord(u"gone"_s, running); // a missing row: nothing happens
    QCOMPARE(changed.count(), 1);
    JobRecord failed;
    failed.state = JobState::Failed;
    // A failed record's error detail becomes the tool tip of the row's cells, column 2 here, and
    // its speed cell the NoSpeed text.
    failed.error = JobError::make(ErrorKind::HttpStatus, u"HTTP 404 Not Found"_s, 404);
    model.SetRecord(u"K1"_s, failed);
    QCOMPARE(model.data(model.index(0, 2), Qt::ToolTipRole).toString(), u"HTTP 404 Not Found"_s);
    QCOMPARE(model.Cell(u"K1"_s, JobListModel::Speed), JobStates::NoSpeed);

    // RemoveRow takes a row index, not a key, and returns false past the end. After row 0 goes, K2
    // moves up to row 0 and K1's RowOf gives -1.
    QVERIFY(model.RemoveRow(0));
    QVERIFY(!model.RemoveRow(5));
    QCOMPARE(model.Count(), 1);
    QCOMPARE(model.KeyAt(0), u"K2"_s);
    QCOMPARE(model.RowOf(u"K1"_s), -1);
}

void tst_JobList::cellsAreMadeFromTheRecord_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("cells");
    // Every column has its own source. Name comes from record.name, Size from record.sizeText,
    // Completed from bytesDone (1048576 gives 1.00MB) and Speed from speed (3 gives 3KB/S).
    // Folder, URL, file name, format, kind and the spec's size text follow, in that order.
    const QString status = JobStates::Downloading(40);
    QTest::newRow("a download") << int(JobSpec::Kind::Download)
                                << QStringList{u"clip(1).avi"_s, u"2.00MB"_s, u"1.00MB"_s, status, u"3KB/S"_s,
                                               u"/out/"_s, u"http://h/clip.flv"_s, u"clip.flv"_s,
                                               u"AVI - DivX Video Standard (*.avi)"_s, u"Download"_s, u"5.00MB"_s};
    QTest::newRow("a stream") << int(JobSpec::Kind::Stream)
                              << QStringList{u"clip(1).avi"_s, u"2.00MB"_s, u"1.00MB"_s, status, u"3KB/S"_s,
                                             u"/out/"_s, u"http://h/clip.flv"_s, u"clip.flv"_s,
                                             u"AVI - DivX Video Standard (*.avi)"_s, u"Stream"_s, u"5.00MB"_s};
    // A conversion shows " - " in the URL column and its input path where the other kinds show the
    // spec's file name.
    QTest::newRow("a conversion: its input, no URL") << int(JobSpec::Kind::Convert)
                                                     << QStringList{u"clip(1).avi"_s, u"2.00MB"_s, u"1.00MB"_s,
                                                                    status, u"3KB/S"_s, u"/out/"_s, u" - "_s,
                                                                    u"/in/clip.flv"_s,
                                                                    u"AVI - DivX Video Standard (*.avi)"_s,
                                                                    u"Convert"_s, u"5.00MB"_s};
}

void tst_JobList::cellsAreMadeFromTheRecord()
{
    QFETCH(int, kind);
    QFETCH(QStringList, cells);
    JobRecord r;
    r.spec.kind = JobSpec::Kind(kind);
    r.spec.url = u"http://h/clip.flv"_s;
    r.spec.input = u"/in/clip.flv"_s;
    r.spec.folder = u"/out/"_s;
    r.spec.fileName = u"clip.flv"_s;
    r.spec.format = u"AVI - DivX Video Standard (*.avi)"_s;
    r.spec.sizeText = u"5.00MB"_s;
    r.name = u"clip(1).avi"_s;
    r.sizeText = u"2.00MB"_s;
    r.bytesDone = 1048576;
    r.state = JobState::Downloading;
    r.percent = 40;
    r.speed = 3;
    JobListModel model;
    QVERIFY(model.AddRow(u"K"_s, r));
    QStringList shown;
    for (int column = 0; column < JobListModel::ColumnCount; ++column)
        shown << model.Cell(u"K"_s, column);
    QCOMPARE(shown, cells);
}

void tst_JobList::aRowReadsAsOneSentence_data()
{
    QTest::addColumn<JobState>("state");
    QTest::addColumn<int>("speed"); // bytes a millisecond
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("sentence");
    // The time left is (expected − done) / speed. 55 000 000 bytes at 100 a millisecond is 550 s,
    // about 9 minutes; 1 000 000 at 1000 is 1 second; 100 000 000 at 10 is 10 000 s, about 3
    // hours.
    QTest::newRow("downloading, minutes left") << JobState::Downloading << 100 << qint64(45'000'000)
                                               << qint64(100'000'000) << u"video.mp4, Downloading (45%), 100 KB/s, 9 minutes left."_s;
    QTest::newRow("downloading, seconds left") << JobState::Downloading << 1000 << qint64(45'000'000)
                                               << qint64(46'000'000) << u"video.mp4, Downloading (45%), 1 MB/s, 1 second left."_s;
    QTest::newRow("downloading, hours left") << JobState::Downloading << 10 << qint64(0) << qint64(100'000'000)
                                             << u"video.mp4, Downloading (45%), 10 KB/s, 3 hours left."_s;
    // With bytesExpected 0 the sentence ends after the speed, with no time part.
    QTest::newRow("size not known: no time") << JobState::Downloading << 500 << qint64(1000) << qint64(0)
                                             << u"video.mp4, Downloading (45%), 500 KB/s."_s;
    QTest::newRow("waiting") << JobState::Pending << 0 << qint64(-1) << qint64(0)
                             << u"video.mp4, Pending..."_s;
    // The sentence's Finished! has no trailing space, unlike the Status cell text, and carries no
    // speed.
    QTest::newRow("finished: its own text") << JobState::Finished << 0 << qint64(100) << qint64(100)
                                            << u"video.mp4, Finished!"_s;
}

void tst_JobList::aRowReadsAsOneSentence()
{
    QFETCH(JobState, state);
    QFETCH(int, speed);
    QFETCH(qint64, done);
    QFETCH(qint64, expected);
    QFETCH(QString, sentence);
    JobRecord r;
    r.name = u"video.mp4"_s;
    r.state = state;
    // The percent is fixed at 45 for every row, so the status text does not follow bytesDone.
    r.percent = 45;
    r.speed = speed;
    r.bytesDone = done;
    r.bytesExpected = expected;
    JobListModel model;
    QVERIFY(model.AddRow(u"K"_s, r));
    // Every cell of the row says it, whatever column the reader is on; the
    // cells keep their own text.
    for (int column = 0; column < JobListModel::ColumnCount; ++column)
        QCOMPARE(model.index(0, column).data(Qt::AccessibleTextRole).toString(), sentence);
    QCOMPARE(model.index(0, JobListModel::Name).data().toString(), u"video.mp4"_s);
}

void tst_JobList::firstPendingByPosition()
{
    JobListModel model;
    for (const QString& key : {u"A"_s, u"B"_s, u"C"_s})
        QVERIFY(model.AddRow(key, named(key)));
    // All three rows are still in None, so FirstPending finds nothing and returns -1.
    QCOMPARE(model.FirstPending(), -1);
    JobRecord waiting;
    waiting.state = JobState::Pending;
    model.SetRecord(u"C"_s, waiting);
    model.SetRecord(u"B"_s, waiting);
    QCOMPARE(model.FirstPending(), 1); // by position, not by the order of writing
    QVERIFY(model.RemoveRow(0));
    QCOMPARE(model.RowOf(u"C"_s), 1); // the key index follows a removal
    // After removing A, B is at row 0 and still the first pending row.
    QCOMPARE(model.FirstPending(), 0);
}

using StateRows = QList<QPair<JobState, int>>;

void tst_JobList::activityForTheDock_data()
{
    // Each row: its state and percent.
    QTest::addColumn<StateRows>("rows");
    // The running count takes rows in Connecting, Downloading, Converting, Retrying or Preparing,
    // and progress is the mean of their percents as a fraction. Percents 0, 60, 30, 10 and 100
    // give 200 / 5 = 40, so 0.4; the Finished row is left out. A lone Downloading row at 50 beside
    // a Pending one gives 0.5.
    QTest::addColumn<int>("running");
    QTest::addColumn<double>("progress");
    using R = StateRows;
    // With no rows, running is 0 and progress 0.0.
    QTest::newRow("nothing") << R{} << 0 << 0.0;
    QTest::newRow("finished, failed and stopped rows do not run")
        << R{{JobState::Finished, 100}, {JobState::Failed, 40}, {JobState::Cancelled, 10}} << 0 << 0.0;
    QTest::newRow("waiting rows do not run") << R{{JobState::Pending, 0}, {JobState::Downloading, 50}} << 1 << 0.5;
    QTest::newRow("the mean of what runs")
        << R{{JobState::Connecting, 0}, {JobState::Downloading, 60}, {JobState::Converting, 30}, {JobState::Retrying, 10},
             {JobState::Preparing, 100}, {JobState::Finished, 100}}
        << 5 << 0.4;
}

void tst_JobList::activityForTheDock()
{
    QFETCH(StateRows, rows);
    QFETCH(int, running);
    QFETCH(double, progress);
    JobListModel model;
    for (int i = 0; i < rows.size(); ++i) {
        JobRecord r = named(u"f%1.mp4"_s.arg(i));
        r.state = rows.at(i).first;
        r.percent = rows.at(i).second;
        QVERIFY(model.AddRow(u"K%1"_s.arg(i), r));
    }
    const JobListModel::Activity activity = model.CurrentActivity();
    QCOMPARE(activity.running, running);
    // Progress is a double mean, so it is compared within 1e-9 and the message prints the actual
    // value.
    QVERIFY2(qAbs(activity.progress - progress) < 1e-9, qPrintable(QString::number(activity.progress)));
}

void tst_JobList::listOfAnEarlierVersionLoads()
{
    // A list saved before the rows kept what their jobs are made from: its
    // cells give it back, and a start builds the job from them.
    QTemporaryDir dir;
    QFile file(dir.filePath(u"joblist.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The version 1 entry stores the 11 cells as text plus state and transfer fields. The test
    // then expects Start to rebuild the spec's kind, URL, folder, file name and format from those
    // cells.
    file.write(R"json({"version":1,"jobs":[{"key":"Key1","cells":["clip.flv","1.00MB","0.50MB","","","/out/",)json"
               R"json("http://h/clip.flv","clip.flv","Original Format(No Conversion)(*.flv)","Download","1.00MB"],)json"
               R"json("state":"cancelled","percent":50,"bytesExpected":1048576,"validator":"\"v\"","outputFile":"",)json"
               R"json("note":"","hadContext":false,"inactivityMs":0,"conversionDelayMs":-1,"retryBaseMs":7,)json"
               R"json("parts":[[0,524288]]}]})json");
    file.close();
    JobScheduler scheduler;
    JobSpec started;
    scheduler.setJobFactory([&started](const QString& key, const JobListModel& jobs) -> Job* {
        started = jobs.Record(key).spec;
        return nullptr;
    });
    JobListStore store(&scheduler, file.fileName());
    QString message;
    // Load fills message when it fails, and the message is printed only then.
    QVERIFY2(store.Load(false, &message), qPrintable(message));
    const JobListModel* model = scheduler.model();
    QCOMPARE(model->Count(), 1);
    // Completed and Status come back from the saved cells and state even though no job has run.
    QCOMPARE(model->Cell(u"Key1"_s, JobListModel::Completed), u"0.50MB"_s);
    QCOMPARE(model->Cell(u"Key1"_s, JobListModel::Status), JobStates::Cancelled);
    scheduler.Start(u"Key1"_s);
    QCOMPARE(started.kind, JobSpec::Kind::Download);
    QCOMPARE(started.url, u"http://h/clip.flv"_s);
    QCOMPARE(started.folder, u"/out/"_s);
    QCOMPARE(started.fileName, u"clip.flv"_s);
    QCOMPARE(started.format, u"Original Format(No Conversion)(*.flv)"_s);
}

void tst_JobList::aListWithAColumnMoreIsKept()
{
    // A list written by a build with one column more: the known cells count.
    QTemporaryDir dir;
    QFile file(dir.filePath(u"joblist.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // This entry has twelve cells. Only the first eleven are used, and the file is still there
    // after loading.
    file.write(R"json({"version":1,"jobs":[{"key":"Key1","cells":["clip.flv","1.00MB","1.00MB","","","/out/",)json"
               R"json("http://h/clip.flv","clip.flv","Original Format(No Conversion)(*.flv)","Download","1.00MB",)json"
               R"json("a column of a later build"],"state":"finished","percent":100,"bytesExpected":1048576,)json"
               R"json("validator":"","outputFile":"","note":"","hadContext":false}]})json");
    file.close();
    JobScheduler scheduler;
    JobListStore store(&scheduler, file.fileName());
    QString message;
    QVERIFY2(store.Load(false, &message), qPrintable(message));
    QCOMPARE(scheduler.model()->Count(), 1);
    QCOMPARE(scheduler.model()->Record(u"Key1"_s).spec.url, u"http://h/clip.flv"_s);
    QCOMPARE(scheduler.model()->Cell(u"Key1"_s, JobListModel::Status), JobStates::Finished);
    QVERIFY(QFileInfo::exists(file.fileName()));
}

void tst_JobList::aListSavedByThisVersionLoads()
{
    // Written by the version that came with requests in the list: a stream
    // with its audio and tracks, half done, and a page with a speed limit.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"joblist.json"_s);
    // Version 2 stores a "request" object per job instead of cells. It holds the stream's chosen
    // video, audio and tracks, and the page's format and speed limit.
    const QByteArray saved =
        R"json({"version":2,"jobs":[)json"
        R"json({"key":"Key1","request":{"kind":"stream","url":"http://h/master.m3u8","input":"","folder":"/out/",)json"
        R"json("fileName":"film.mp4","format":"Original Format(No Conversion)(*.mp4)","sizeText":"about 80.00MB",)json"
        R"json("outputFile":"","streamVideo":"http://h/720.m3u8","streamAudio":"http://h/de.m3u8",)json"
        R"json("streamAudioLanguage":"deu","streamAudioName":"Deutsch","streamTracks":[)json"
        R"json({"type":"audio","ref":"http://h/en.m3u8","language":"eng","name":"English","default":false},)json"
        R"json({"type":"subtitles","ref":"http://h/en.vtt.m3u8","language":"eng","name":"English","default":true}]},)json"
        R"json("name":"film.mp4","sizeText":"about 80.00MB","state":"cancelled","percent":40,"bytesExpected":0,)json"
        R"json("bytesDone":33554432,"validator":"sig","note":"","hadContext":true,"parts":[[0,12]],"audioParts":[[0,10]]},)json"
        R"json({"key":"Key2","request":{"kind":"page","url":"http://h/watch?v=1","input":"","folder":"/out/",)json"
        R"json("fileName":"talk.mp4","format":"Original Format(No Conversion)(*.mp4)","sizeText":"","outputFile":"",)json"
        R"json("pageFormat":"137+140","speedLimit":250000},"name":"talk.mp4","sizeText":"","state":"failed",)json"
        R"json("percent":0,"bytesExpected":0,"bytesDone":0,"validator":"","note":"","hadContext":false,)json"
        R"json("error":{"kind":2,"status":0,"detail":"yt-dlp ended with 1"}}]})json";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(saved);
    }
    JobScheduler scheduler;
    JobListStore store(&scheduler, path);
    QString message;
    QVERIFY2(store.Load(false, &message), qPrintable(message));
    QCOMPARE(scheduler.model()->Count(), 2);
    const JobRecord stream = scheduler.model()->Record(u"Key1"_s);
    QCOMPARE(stream.spec.kind, JobSpec::Kind::Stream);
    QCOMPARE(stream.spec.url, u"http://h/master.m3u8"_s);
    // The expected choice lists the video ref, the audio ref with its language and name, and the
    // two tracks in file order. The last member is left empty.
    const StreamChoice chosen{u"http://h/720.m3u8"_s, u"http://h/de.m3u8"_s, u"deu"_s, u"Deutsch"_s,
                              {{StreamTrack::Type::Audio, u"http://h/en.m3u8"_s, u"eng"_s, u"English"_s, false},
                               {StreamTrack::Type::Subtitles, u"http://h/en.vtt.m3u8"_s, u"eng"_s, u"English"_s, true}},
                              {}};
    QVERIFY(stream.spec.stream == chosen);
    QCOMPARE(stream.state, JobState::Cancelled);
    QCOMPARE(stream.bytesDone, qint64(33554432));
    // parts and audioParts come back as done ranges of qint64 pairs, video and audio kept apart.
    QCOMPARE(stream.doneRanges, (QList<QPair<qint64, qint64>>{{0, 12}}));
    QCOMPARE(stream.doneAudio, (QList<QPair<qint64, qint64>>{{0, 10}}));
    const JobRecord page = scheduler.model()->Record(u"Key2"_s);
    QCOMPARE(page.spec.kind, JobSpec::Kind::Page);
    QCOMPARE(page.spec.pageFormat, u"137+140"_s);
    QCOMPARE(page.spec.speedLimit, qint64(250000));
    QCOMPARE(page.state, JobState::Failed);
    QCOMPARE(page.error.detail, u"yt-dlp ended with 1"_s);

    // Saved again, the list says the same.
    QVERIFY(store.SaveNow());
    const QJsonObject before = QJsonDocument::fromJson(saved).object();
    const QJsonObject after = QJsonDocument::fromJson(fileBytes(path)).object();
    // Only each job's request object is compared, so the round trip is checked for the request
    // while the other fields may be written differently.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(after[u"jobs"_s][i][u"request"_s].toObject(), before[u"jobs"_s][i][u"request"_s].toObject());
}

void tst_JobList::theRequestAndStateAreSavedNotTheCells()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"joblist.json"_s);
    JobRecord before;
    {
        JobScheduler scheduler;
        scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* { return nullptr; });
        // Timings and a Cookie field are set so their absence from the file can be checked below.
        scheduler.setTimings({500, 0, 7});
        JobListStore store(&scheduler, path);
        JobScheduler::PageRequest request;
        request.url = u"http://h/watch?v=1"_s;
        request.folder = u"/out/"_s;
        request.fileName = u"film.mp4"_s;
        request.format = u"Original Format(No Conversion)(*.mp4)"_s;
        request.sizeText = u"about 10.00MB"_s;
        request.formatId = u"137+140"_s;
        request.speedLimit = 250000;
        request.fields = {{"Cookie", "session=secret"}};
        const QString key = scheduler.AddPage(request, false);
        before = scheduler.model()->Record(key);
        QVERIFY(store.SaveNow());
    }
    const QByteArray saved = fileBytes(path);
    const QJsonObject document = QJsonDocument::fromJson(saved).object();
    // A list saved now carries JobListStore::Version and no "cells" key.
    QCOMPARE(document[u"version"_s].toInt(), JobListStore::Version);
    const QJsonObject job = document[u"jobs"_s].toArray().at(0).toObject();
    QVERIFY(!job.contains(u"cells"_s));
    QCOMPARE(job[u"request"_s][u"pageFormat"_s].toString(), u"137+140"_s);
    // Neither the cookie value nor any of the three timing keys may appear anywhere in the saved
    // bytes.
    for (const char* never : {"secret", "inactivityMs", "retryBaseMs", "conversionDelayMs"})
        QVERIFY2(!saved.contains(never), never);

    JobScheduler scheduler;
    JobListStore store(&scheduler, path);
    QString message;
    QVERIFY2(store.Load(false, &message), qPrintable(message));
    const JobRecord after = scheduler.model()->Record(job[u"key"_s].toString());
    QCOMPARE(after.spec.kind, JobSpec::Kind::Page);
    QCOMPARE(after.spec.url, before.spec.url);
    QCOMPARE(after.spec.folder, before.spec.folder);
    QCOMPARE(after.spec.fileName, before.spec.fileName);
    QCOMPARE(after.spec.format, before.spec.format);
    QCOMPARE(after.spec.sizeText, before.spec.sizeText);
    QCOMPARE(after.spec.pageFormat, before.spec.pageFormat);
    QCOMPARE(after.spec.speedLimit, qint64(250000));
    QCOMPARE(after.name, before.name);
    // The job was added with false and never started; after the reload its state is Cancelled.
    QCOMPARE(after.state, JobState::Cancelled);
    // Each loaded cell must equal the cell a fresh model makes from the record taken before
    // saving, so nothing shown depends on saved text.
    for (int column = 0; column < JobListModel::ColumnCount; ++column)
        QCOMPARE(scheduler.model()->CellAt(0, column), [&] {
            JobListModel model;
            model.AddRow(u"K"_s, before);
            return model.CellAt(0, column);
        }());
}

void tst_JobList::theOrderSurvivesARestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"joblist.json"_s);
    // Reads the keys straight from the file, or an empty list while it cannot be opened.
    // QTRY_COMPARE polls it until the store has written on its own, with no SaveNow call.
    const auto savedOrder = [&path] {
        QFile file(path);
        QStringList keys;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QJsonValue& job : QJsonDocument::fromJson(file.readAll())[u"jobs"_s].toArray())
                keys << job[u"key"_s].toString();
        }
        return keys;
    };
    QStringList keys;
    {
        JobScheduler scheduler;
        scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* { return nullptr; });
        JobListStore store(&scheduler, path);
        for (const QString& name : {u"a.flv"_s, u"b.flv"_s, u"c.flv"_s}) {
            JobScheduler::DownloadRequest request;
            request.url = u"http://h/"_s + name;
            request.folder = dir.path() + u'/';
            request.fileName = name;
            keys << scheduler.AddDownload(request, false);
        }
        QTRY_COMPARE(savedOrder(), keys);
        // A move alone is saved: nothing else changes.
        QVERIFY(scheduler.MoveJob(keys.at(2), JobScheduler::Move::Top));
        keys = QStringList{keys.at(2), keys.at(0), keys.at(1)};
        QTRY_COMPARE(savedOrder(), keys);
    }
    JobScheduler again;
    JobListStore store(&again, path);
    QVERIFY(store.Load(false));
    QStringList loaded;
    for (int row = 0; row < again.model()->Count(); ++row)
        loaded << again.model()->KeyAt(row);
    QCOMPARE(loaded, keys);
}

void tst_JobList::aStreamsTracksSurviveARestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"joblist.json"_s);
    const QList<StreamTrack> tracks{{StreamTrack::Type::Audio, u"http://h/de.m3u8"_s, u"de"_s, u"Deutsch"_s, false},
                                    {StreamTrack::Type::Subtitles, u"http://h/sub-en.m3u8"_s, u"en"_s, u"English"_s, true}};
    {
        JobScheduler scheduler;
        scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* { return nullptr; });
        JobListStore store(&scheduler, path);
        JobScheduler::StreamRequest request;
        request.url = u"http://h/master.m3u8"_s;
        request.stream.videoRef = u"http://h/720.m3u8"_s;
        request.stream.audioRef = u"http://h/en.m3u8"_s;
        request.stream.tracks = tracks;
        request.folder = dir.path() + u'/';
        request.fileName = u"film.mp4"_s;
        scheduler.AddStream(request, false);
        // No SaveNow is called; the store writes by itself after AddStream, so the test waits
        // until the file is non-empty.
        QTRY_VERIFY(QFileInfo(path).size() > 0);
    }
    // A hand-edited entry of no known type, or without its playlist, is left out.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    QVERIFY(text.contains("\"streamTracks\":["));
    // Both bad entries go in front of the saved tracks. The final comparison expects exactly the
    // original two tracks, in order.
    text.replace("\"streamTracks\":[", "\"streamTracks\":[{\"type\":\"video\",\"ref\":\"x\"},{\"type\":\"audio\"},");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    JobScheduler again;
    JobListStore store(&again, path);
    QVERIFY(store.Load(false));
    QCOMPARE(again.model()->Count(), 1);
    QCOMPARE(again.model()->Record(again.model()->KeyAt(0)).spec.stream.tracks, tracks);
}

QTEST_GUILESS_MAIN(tst_JobList)
#include "tst_joblist.moc"
