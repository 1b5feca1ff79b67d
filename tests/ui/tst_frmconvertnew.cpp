// The convert dialog as the user and the scheduler drive it, with the
// scripted stand-in converter in the main window's application folder.

#include "NullTray.h"
#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "ui/frmConvertnew.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "ui/frmOptions.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each test gets a fresh frmOptions and frmMain from init, which cleanup tears down, so job rows
// and scheduler counts start from empty.
class tst_frmConvertnew : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void layoutAndFormatRules();
    void convertsAsAJob();
    void waitsForAPlaceThenRuns();
    void failureFreesThePlace();
    void missingInputDoesNothing();
    void percent_data();
    void percent();

private:
    frmConvertnew* dialog(const QString& input);
    QString file(const QString& name, int bytes = 1000);

    QTemporaryDir m_dir;
    std::unique_ptr<frmOptions> m_options;
    // Holds a pointer to m_options, which is why cleanup resets it first.
    std::unique_ptr<frmMain> m_main;
};

void tst_frmConvertnew::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
    // The main window sets up browsers found in the home folder: use an empty one.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    QFile ini(m_dir.filePath(u"setting.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // One job at a time makes a second conversion wait (waitsForAPlaceThenRuns); the default
    // location is what the dialog shows as the output path, with a trailing slash.
    ini.write("[Download]\nMax simultaneous jobs=1\nDefault location=" +
              QFile::encodeName(m_dir.filePath(u"out"_s)) + "\n");
}

void tst_frmConvertnew::init()
{
    // With no saved job list, row 0 is always this test's first job.
    QFile::remove(m_dir.filePath(u"joblist.json"_s));
    qputenv("FAKE_CONVERTER_SCRIPT",
            "out Duration: 00:00:10.00\\n\nsleep 50\nout time=5.0 \\r\nsleep 50\nexit 0");
    m_options = std::make_unique<frmOptions>(m_dir.path() + u'/', m_dir.filePath(u"setting.ini"_s),
                                             m_dir.path());
    m_main = std::make_unique<frmMain>(m_options.get(), QStringLiteral(FAKE_CONVERTER_DIR "/"), nullptr,
                                       new SnifferVC(m_dir.filePath(u"none"_s), m_dir.filePath(u"ep"_s)),
                                       new TaskBarIcon(std::make_unique<NullTray>()));
    QVERIFY(m_main->Load());
}

void tst_frmConvertnew::cleanup()
{
    // The window is destroyed before the options it was given.
    m_main.reset();
    m_options.reset();
}

QString tst_frmConvertnew::file(const QString& name, int bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // The 'm' bytes only give the file the requested size, which the Size column reports.
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(bytes, 'm'));
    return path;
}

frmConvertnew* tst_frmConvertnew::dialog(const QString& input)
{
    return m_main->OpenConvertDialog(input);
}

void tst_frmConvertnew::layoutAndFormatRules()
{
    auto* d = m_main->OpenConvertDialog();
    QCOMPARE(d->windowTitle(), u"Creat New Convert"_s);
    QCOMPARE(d->btnConvert->text(), u"Convert"_s);
    QCOMPARE(d->Command_addfile->text(), u"Browse"_s);
    QVERIFY(d->txtInputFile->isReadOnly() && d->txtOutputPath->isReadOnly());
    QCOMPARE(d->txtOutputPath->text(), m_dir.filePath(u"out/"_s));
    QCOMPARE(d->ComboConvertType->ListCount(), 46);

    d->txtInputFile->setText(file(u"movie.flv"_s));
    QCOMPARE(d->ComboConvertType->Text(), u"AVI - DivX Video Standard (*.avi)"_s);
    // Choosing the separator is refused: the previous format stays.
    d->ComboConvertType->setListIndex(17); // the "Portable Devices" separator
    QCOMPARE(d->ComboConvertType->Text(), u"AVI - DivX Video Standard (*.avi)"_s);

    d->txtInputFile->setText(file(u"song.MP3"_s));
    // An audio input switches the list to seven audio formats; a video input afterwards keeps that
    // list.
    QCOMPARE(d->ComboConvertType->ListCount(), 7);
    QCOMPARE(d->ComboConvertType->Text(), u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s);
    d->txtInputFile->setText(file(u"movie2.flv"_s)); // the audio list stays
    QCOMPARE(d->ComboConvertType->ListCount(), 7);

    d->txtOutputPath->setText(u"/tmp/a?b"_s);
    // The '?' becomes '_' and a trailing slash is added.
    QCOMPARE(d->txtOutputPath->text(), u"/tmp/a_b/"_s);
    d->close();
}

void tst_frmConvertnew::convertsAsAJob()
{
    // A little over 3 MiB, which the Size column shows as 3.00MB.
    const QString input = file(u"clip.flv"_s, 3 * 1048576 + 100);
    QDir().mkpath(m_dir.filePath(u"out"_s));
    QPointer<frmConvertnew> d = dialog(input);
    d->btnConvert->click();
    JobListModel* jobs = m_main->jobs();
    JobScheduler* scheduler = m_main->scheduler();
    QCOMPARE(jobs->Count(), 1);
    const QString key = jobs->KeyAt(0);
    QCOMPARE(jobs->CellAt(0, JobListModel::Name), u"clip(1).avi"_s); // reserved at once
    QCOMPARE(jobs->CellAt(0, JobListModel::Status), JobStates::Preparing);
    QCOMPARE(jobs->CellAt(0, JobListModel::Size), u"3.00MB"_s);
    QCOMPARE(jobs->CellAt(0, JobListModel::ActionType), u"Convert"_s);
    // A convert job has no address, so its URL cell holds " - ".
    QCOMPARE(jobs->CellAt(0, JobListModel::URL), u" - "_s);
    QCOMPARE(jobs->CellAt(0, JobListModel::OrignalName), input);
    QCOMPARE(scheduler->ProcessCount(), 1);
    QVERIFY(scheduler->IsRunning(key));
    // Every status the row shows, in order: a busy machine may pass one
    // before a poll would see it.
    QStringList shown{jobs->CellAt(0, JobListModel::Status)};
    // dataChanged fires on every change to the row. Recording only the transitions captures
    // short-lived statuses that a QTRY poll could miss.
    const QMetaObject::Connection watch =
        connect(jobs, &QAbstractItemModel::dataChanged, this, [&shown, jobs] {
            const QString now = jobs->CellAt(0, JobListModel::Status);
            if (shown.last() != now)
                shown << now;
        });
    // Disconnects on scope exit, because the lambda holds the local list by reference.
    const auto unwatch = qScopeGuard([watch] { QObject::disconnect(watch); });
    QTRY_VERIFY(d.isNull()); // the dialog hands the job on and goes

    QTRY_COMPARE(jobs->CellAt(0, JobListModel::Status), JobStates::Finished);
    // Converting(1) is the first report; Converting(50) comes from time 5.0 out of the 10 s
    // duration.
    const qsizetype one = shown.indexOf(JobStates::Converting(1)),
                    half = shown.indexOf(JobStates::Converting(50));
    QVERIFY2(one >= 0 && half > one && shown.last() == JobStates::Finished,
             qPrintable(shown.join(u" | "_s)));
    // A convert job's Completed cell stays at 0.00MB.
    QCOMPARE(jobs->CellAt(0, JobListModel::Completed), u"0.00MB"_s);
    QCOMPARE(scheduler->ProcessCount(), 0);
    QVERIFY(!scheduler->IsRunning(key));
}

void tst_frmConvertnew::waitsForAPlaceThenRuns()
{
    QDir().mkpath(m_dir.filePath(u"out"_s));
    dialog(file(u"first.flv"_s))->btnConvert->click();
    QPointer<frmConvertnew> second = dialog(file(u"wait.flv"_s));
    second->btnConvert->click();
    JobListModel* jobs = m_main->jobs();
    JobScheduler* scheduler = m_main->scheduler();
    // With one place allowed, the second row is Pending and only one converter process runs.
    QCOMPARE(jobs->CellAt(1, JobListModel::Status), JobStates::Pending);
    QCOMPARE(scheduler->ProcessCount(), 1);
    QTRY_VERIFY(second.isNull()); // the dialog is gone: the row waits alone
    QVERIFY(!scheduler->IsRunning(jobs->KeyAt(1)));

    // The first one's end gives the place to the waiting one.
    QTRY_COMPARE(jobs->CellAt(0, JobListModel::Status), JobStates::Finished);
    QTRY_COMPARE(jobs->CellAt(1, JobListModel::Status), JobStates::Finished);
    QCOMPARE(jobs->CellAt(1, JobListModel::Name), u"wait(1).avi"_s);
    QCOMPARE(scheduler->ProcessCount(), 0);
}

void tst_frmConvertnew::failureFreesThePlace()
{
    qputenv("FAKE_CONVERTER_SCRIPT", "out Unknown encoder 'x'\\n\nexit 1");
    QDir().mkpath(m_dir.filePath(u"out"_s));
    dialog(file(u"bad.flv"_s))->btnConvert->click();
    JobListModel* jobs = m_main->jobs();
    QTRY_COMPARE(jobs->CellAt(0, JobListModel::Status), JobStates::Failed);
    // The reason for the failure, including the exit code, is in column 0's tooltip.
    QVERIFY(jobs->data(jobs->index(0, 0), Qt::ToolTipRole).toString().contains(u"exit code 1"_s));
    QCOMPARE(m_main->scheduler()->ProcessCount(), 0);
}

void tst_frmConvertnew::missingInputDoesNothing()
{
    frmConvertnew* d = dialog(m_dir.filePath(u"not-there.flv"_s));
    // The input does not exist, so the click adds no job and the dialog stays open.
    d->btnConvert->click();
    QCOMPARE(m_main->jobs()->Count(), 0);
    QVERIFY(d->isVisible());
    d->close();
}

void tst_frmConvertnew::percent_data()
{
    QTest::addColumn<int>("gross");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("percent");
    // The expected values: gross 0 with current 1 gives 1 rather than dividing by zero; 250 of 200
    // is capped at 100; 62 of 125 (49.6) gives 50.
    QTest::newRow("first report") << 0 << 1 << 1;
    QTest::newRow("past the end") << 200 << 250 << 100;
    QTest::newRow("half") << 125 << 62 << 50;
}

void tst_frmConvertnew::percent()
{
    QFETCH(int, gross);
    QFETCH(int, current);
    QFETCH(int, percent);
    QCOMPARE(frmConvertnew::Percent(gross, current), percent);
    QCOMPARE(frmConvertnew::InputSizeText(12 * 1048576 + 400000), u"12.00MB"_s);
}

QTEST_MAIN(tst_frmConvertnew)
#include "tst_frmconvertnew.moc"
