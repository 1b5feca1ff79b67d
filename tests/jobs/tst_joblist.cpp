#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"

#include <QSignalSpy>
#include <QTest>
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
    void headers();
    void keysStayUnique();
    void rowsByKey();
    void firstPendingByPosition();
};

void tst_JobList::stateTests_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("runningAtExit");
    using namespace JobStates;
    QTest::newRow("connecting") << Connecting << false << false << true << false << false << false << false;
    QTest::newRow("downloading") << Downloading(45) << false << true << true << false << false << false << true;
    QTest::newRow("pending: busy for a double-click, not active")
        << Pending << true << false << true << false << false << false << true;
    QTest::newRow("preparing") << Preparing << false << false << true << false << false << false << false;
    QTest::newRow("converting") << Converting(1) << false << true << true << false << false << false << true;
    QTest::newRow("finished") << Finished << false << false << false << true << false << false << false;
    QTest::newRow("cancelled") << Cancelled << false << false << false << false << true << true << false;
    QTest::newRow("failed") << Failed << false << false << false << false << false << true << false;
    QTest::newRow("blank counts as active") << u"  "_s << false << true << false << false << false << false << false;
}

void tst_JobList::stateTests()
{
    QFETCH(QString, status);
    QFETCH(bool, pending);
    QFETCH(bool, active);
    QFETCH(bool, busy);
    QFETCH(bool, finished);
    QFETCH(bool, cancelled);
    QFETCH(bool, stopped);
    QFETCH(bool, runningAtExit);
    QCOMPARE(JobStates::IsPending(status), pending);
    QCOMPARE(JobStates::IsActive(status), active);
    QCOMPARE(JobStates::IsBusy(status), busy);
    QCOMPARE(JobStates::IsFinished(status), finished);
    QCOMPARE(JobStates::IsCancelled(status), cancelled);
    QCOMPARE(JobStates::IsStopped(status), stopped);
    QCOMPARE(JobStates::IsRunningForExit(status), runningAtExit);
}

void tst_JobList::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << u"0.00MB"_s;
    QTest::newRow("one and a half") << qint64(1572864) << u"1.50MB"_s;
    QTest::newRow("rounded") << qint64(12939428) << u"12.34MB"_s;
    QTest::newRow("gigabytes") << (qint64(5) << 30) << u"5120.00MB"_s;
}

void tst_JobList::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(JobStates::SizeText(bytes), text);
    QCOMPARE(JobStates::Percent(JobStates::Downloading(45)), 45);
    QCOMPARE(JobStates::Percent(JobStates::Finished), -1);
}

void tst_JobList::headers()
{
    QCOMPARE(JobListModel::HeaderText(JobListModel::Name).size(), 19);
    QCOMPARE(JobListModel::HeaderText(JobListModel::Status).size(), 46);
    QCOMPARE(JobListModel::HeaderText(JobListModel::OrignalName), u"OrignalName"_s);
    JobListModel model;
    QCOMPARE(model.columnCount(), 11);
    QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
             JobListModel::HeaderText(3));
    QCOMPARE(JobListModel::WidthFactor(JobListModel::Status), 1.5);
    QCOMPARE(JobListModel::WidthFactor(JobListModel::Speed), 1.0);
}

void tst_JobList::keysStayUnique()
{
    JobListModel model;
    const QTime t(10, 35, 12);
    const QString first = model.MakeKey(t);
    QCOMPARE(first, u"Key103512"_s);
    QVERIFY(model.AddRow(first, u"a.flv"_s));
    QVERIFY(!model.AddRow(first, u"b.flv"_s)); // a taken key is refused
    const QString second = model.MakeKey(t);
    QVERIFY(second != first);
    QVERIFY(model.AddRow(second, u"b.flv"_s));
    QVERIFY(model.MakeKey(t) != second);
    QVERIFY(!model.AddRow(QString(), u"c.flv"_s));
}

void tst_JobList::rowsByKey()
{
    JobListModel model;
    QVERIFY(model.AddRow(u"K1"_s, u"same.flv"_s));
    QVERIFY(model.AddRow(u"K2"_s, u"same.flv"_s)); // same name and folder, told apart by key
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.SetCell(u"K2"_s, JobListModel::Status, JobStates::Downloading(10));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Cell(u"K2"_s, JobListModel::Status), JobStates::Downloading(10));
    QCOMPARE(model.Cell(u"K1"_s, JobListModel::Status), QString());
    QCOMPARE(model.data(model.index(1, JobListModel::Status), Qt::UserRole).toInt(), 10);

    model.SetCell(u"gone"_s, JobListModel::Status, u"x"_s); // a missing row: nothing happens
    QCOMPARE(changed.count(), 1);
    model.SetToolTip(u"K1"_s, u"HTTP 404 Not Found"_s);
    QCOMPARE(model.data(model.index(0, 2), Qt::ToolTipRole).toString(), u"HTTP 404 Not Found"_s);

    QVERIFY(model.RemoveRow(0));
    QVERIFY(!model.RemoveRow(5));
    QCOMPARE(model.Count(), 1);
    QCOMPARE(model.KeyAt(0), u"K2"_s);
    QCOMPARE(model.RowOf(u"K1"_s), -1);
}

void tst_JobList::firstPendingByPosition()
{
    JobListModel model;
    for (const QString& key : {u"A"_s, u"B"_s, u"C"_s})
        QVERIFY(model.AddRow(key, key));
    QCOMPARE(model.FirstPending(), -1);
    model.SetCell(u"C"_s, JobListModel::Status, JobStates::Pending);
    model.SetCell(u"B"_s, JobListModel::Status, JobStates::Pending);
    QCOMPARE(model.FirstPending(), 1); // by position, not by the order of writing
}

QTEST_GUILESS_MAIN(tst_JobList)
#include "tst_joblist.moc"
