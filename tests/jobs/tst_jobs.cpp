// Download jobs in one process, offscreen: detection through the real
// capture library, acceptance, the new-download dialog, the scheduler with
// its runners, the job commands, and conversion after the download.

#include "MiniOrigin.h"
#include "TestSupport.h"
#include "ProgramWindow.h"
#include "controls/ComboXP.h"
#include "controls/PictureButton.h"
#include "controls/TextEX.h"
#include "detection/SnifferVC.h"
#include "detection/DownloadRules.h"
#include "transfer/DownloaderIII.h"
#include "jobs/DownloadJob.h"
#include "jobs/JobListModel.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "ui/frmDownload.h"
#include "ui/frmConvertnew.h"
#include "ui/frmOptions.h"
#include "ui/JobListView.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QAction>
#include <QPointer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The children of a process with the given command name (as /proc shows it).
QList<pid_t> childrenNamed(pid_t parent, const QByteArray& name)
{
    // Non-numeric /proc entries such as "self" and unreadable stat files are skipped, so the
    // result lists only processes whose stat line could be read at the moment of the scan.
    QList<pid_t> found;
    // Without /proc the list comes back empty, which the callers' QTRY loops treat as "not found
    // yet".
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        // atoi returns 0 for names that are not numbers, and the check below drops them.
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(pid));
        // A process can exit between readdir and open; its entry is then just skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...: comm may hold spaces, so read around the last ')'.
        const qsizetype close = line.lastIndexOf(')');
        // The command name is everything between the first '(' and the last ')'. Example: for
        // "4242 (a) b) S 4100 ..." close points at the ')' before " S", so comm is "a) b".
        const QByteArray comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        // Skipping ") " leaves "state ppid ...", so rest[0] is the state letter and rest[1] the
        // parent pid. Example: "4242 (ffmpeg) S 4100 ..." gives rest = ["S", "4100", ...], which
        // matches parent 4100.
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        // Zombies are left out, so a child that was killed but not yet reaped is no longer counted
        // as a running converter or encoder.
        if (comm == name && rest.value(1).toInt() == parent && rest.value(0) != "Z")
            found << pid;
    }
    ::closedir(proc);
    return found;
}

// True while the process exists and is not a zombie.
bool alive(pid_t pid)
{
    // Once the process is fully gone its stat file cannot be opened, and the process counts as
    // dead.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The single character two places after the last ')' is the state letter, read in the same way
    // as in childrenNamed.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace

// Offscreen test fixture that drives one ProgramWindow against a local HTTP origin (MiniOrigin), a
// local TLS server and the program's own capture proxy port. QTest calls initTestCase once, then
// init and cleanup around each private slot, so every test starts from freshly written settings
// and an empty job list. The private helpers build addresses and read rows by key.
class tst_Jobs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once: it points HOME and the XDG folders into the temporary directory, copies the
    // program's binaries into the app folder and picks the ports.
    void initTestCase();
    // Runs before each test: it rewrites setting.ini, removes the saved job list and opens the
    // main window.
    void init();
    // Runs after each test: it closes the program and removes the downloads folder, so file names
    // from one test cannot push the next test's names to "(1)".
    void cleanup();
    void endToEndThroughTheProxy();
    void convertAfterDownload();
    void limitOfOne_data();
    void limitOfOne();
    void raisingTheLimitStartsNothingAtOnce();
    void deleteWaitingRow();
    void cancelVersusCloseBox();
    void notImmediately();
    void stopBeforeTheConversionStarts();
    void hostileNames_data();
    void hostileNames();
    void commandsFollowTheRowState();
    void keyboardSelectionMovesTheButtons();
    void stopWhileTheSizeIsUnknown();
    void playAndLocationSayWhyNot();
    void lengthLies_data();
    void lengthLies();
    void folderDeletedDuringTheDownload();
    void diskFull();
    void converterKilled();
    void settingsReplacedByGarbage();
    void capturePortTaken();
    void secretsStayOut();
    void earlierFileSurvives_data();
    void earlierFileSurvives();
    void conversionKeepsEveryFile_data();
    void conversionKeepsEveryFile();
    void stoppedConversionClosesItsFileThenGoes();
    void listComesBackAfterARestart();
    void damagedListIsKeptAside();
    void hotLinkedVideoThroughTheProxy();
    void probeFailureIsSaid_data();
    void probeFailureIsSaid();

private:
    // Opens the program on the app folder. init calls it, and so do tests that simulate a restart
    // after ExitNow.
    void openMain();
    // Writes a synthetic clip with ffmpeg and returns the same path. Its exit code is not checked,
    // so callers verify the file size themselves.
    QString makeClip(const QString& path, int seconds, const QString& size = u"160x120"_s);
    // A browser's request for url through the capture proxy, with these fields.
    void browse(QProcess& curl, const QString& url, const QStringList& fields);
    // Creates a job through the new-download dialog, the way a user would, and returns the row
    // key. Each optional argument is applied only when it is not empty.
    QString queue(const QString& path, const QString& format = {}, const QString& folder = {},
                  const QString& name = {}, int inactivityMs = 0);
    // Path and Name cells are joined with nothing between them. The tests compare the result with
    // m_downloads + name, and m_downloads ends in '/', so the Path cell carries its trailing
    // separator.
    QString fileOf(const QString& key) const
    {
        return m_program.main->jobs()->Cell(key, JobListModel::Path) + m_program.main->jobs()->Cell(key, JobListModel::Name);
    }
    // Failure reasons are read from the tool tip of column 0 of the key's row.
    QString toolTipOf(const QString& key) const
    {
        JobListModel* jobs = m_program.main->jobs();
        return jobs->data(jobs->index(jobs->RowOf(key), 0), Qt::ToolTipRole).toString();
    }
    QString url(const QString& path) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path);
    }
    // After a row is deleted, the tests expect this to be an empty string (see limitOfOne's
    // "deleted" row).
    QString statusOf(const QString& key) const { return m_program.main->jobs()->Cell(key, JobListModel::Status); }

    // HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME all point inside this directory, so the program
    // reads and writes nothing outside it.
    QTemporaryDir m_dir;
    // The program's own folder, holding setting.ini, joblist.json and the copied binaries. It ends
    // in '/' so file names can be appended to it directly.
    QString m_app;
    // The default download location written into setting.ini. It ends in '/' and cleanup removes
    // it after every test.
    QString m_downloads;
    // The capture proxy port, found free once at startup and written into every setting.ini.
    quint16 m_port = 0;
    // Local HTTP server. The path prefix chooses its behaviour (/len, /slow, /stall, /status,
    // /range, /file and others), and the fields refused, rangesAsked and protected* let tests
    // change or observe its answers.
    MiniOrigin m_origin;
    // Answers TLS with a certificate nobody trusts; it never gets to HTTP.
    QSslServer m_tls;
    // The program under test. Its main window is reopened for each test by openMain.
    ProgramWindow m_program;
};

void tst_Jobs::initTestCase()
{
    ::signal(SIGPIPE, SIG_IGN);
    // Every path below lies inside m_dir, so nothing can run without it.
    QVERIFY(m_dir.isValid());
    // Per-user runtime files go into the temporary directory too, not into the session's
    // directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    // The main window sets up browsers found in the home folder: use an empty one.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    // Anything the program keeps under the config home is searched later by secretsStayOut and
    // hotLinkedVideoThroughTheProxy.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
    m_app = m_dir.filePath(u"app/"_s);
    m_downloads = m_dir.filePath(u"downloads/"_s);
    QVERIFY(QDir().mkpath(m_app));
    // TARVOLO_APP_DIR names the folder with the built binaries. The trailing '/' lets the file
    // names be appended.
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    QVERIFY(QFile::copy(bin + u"Core.dll"_s, m_app + u"Core.dll"_s));
    // Converters later show up in /proc under the command name "avformat.dll", which
    // converterKilled and stoppedConversionClosesItsFileThenGoes look for.
    QVERIFY(QFile::copy(bin + u"avformat.dll"_s, m_app + u"avformat.dll"_s));
    QTcpServer probe;
    // Listening on port 0 lets the system choose a free port, which is then released at once for
    // the program's capture proxy. The port is free only at that moment; capturePortTaken binds it
    // on purpose.
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    // Port 0 again: url() reads the port the origin actually got.
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    // /file/<name> requests are served from this folder, which is why clips are written here
    // before they are queued.
    m_origin.servedFolder = m_dir.filePath(u"served"_s);
    QDir().mkpath(m_origin.servedFolder);

    // Used only by the certificate row of probeFailureIsSaid, which builds its https address from
    // m_tls.serverPort().
    QVERIFY(ListenUntrusted(m_tls, m_dir.path()));
}

void tst_Jobs::init()
{
    // Every test starts from the same settings (Apply in a test writes them)
    // and an empty job list.
    QFile::remove(m_app + u"joblist.json"_s);
    QFile ini(m_app + u"setting.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Max simultaneous jobs=1 is what leaves a second queued job Pending in most tests. Download
    // immediately=1 makes the dialog's check box start out checked. FileSize=10 is the capture's
    // size setting, passed as written.
    ini.write("[General]\nEnable video monitor engine=1\n[Monitor]\nEnable Advertising Filter=1\n"
              "FileSize=10\nCapture proxy port=" + QByteArray::number(m_port) +
              "\n[Download]\nDefault location=" + QFile::encodeName(m_downloads) +
              "\nMax simultaneous jobs=1\nDownload immediately=1\n");
    ini.close();
    // The program reads the settings written above only when it opens, so this must come after the
    // write.
    openMain();
}

void tst_Jobs::cleanup()
{
    // Closing the program before the folder is removed keeps open runners from writing into a
    // folder that is going away.
    m_program.close();
    QDir(m_downloads).removeRecursively();
}

QString tst_Jobs::queue(const QString& path, const QString& format, const QString& folder,
                        const QString& name, int inactivityMs)
{
    // Each call opens a new dialog; FileKey below identifies the row it creates.
    auto* dialog = m_program.main->NewDownloadDialog();
    // Anything that already starts with "http" is used as given; a bare path is made into an
    // origin address.
    dialog->lblURL->setText(path.startsWith(u"http"_s) ? path : url(path));
    if (!name.isEmpty())
        dialog->txtSaveName->setText(name);
    // The folder is added to the combo's entries first and then set as its text.
    if (!folder.isEmpty()) {
        dialog->ComboTargetPath->AddItem(folder);
        dialog->ComboTargetPath->setText(folder);
    }
    // A fixed size text is put in place of a probe result before the dialog is submitted.
    dialog->lblFileSize->setText(u"File Size:1.00MB"_s);
    if (!format.isEmpty())
        dialog->ComboConvertType->setText(format);
    dialog->Check_downloadnow->setChecked(true);
    // Retries without the user's waits.
    m_program.main->scheduler()->setTimings({inactivityMs, -1, 10});
    dialog->CmdStartDownload->click();
    // The key stays valid after the dialog closes. Every other helper looks rows up by it.
    return dialog->FileKey;
}

void tst_Jobs::endToEndThroughTheProxy()
{
    // Capture must be on before curl sends its request through the proxy port, or nothing would be
    // offered.
    m_program.main->Sniffer1()->setSniffing(true);
    // Each Offered emission carries the frmDownload* as its first argument, which is read back
    // below.
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    const QString media = url(u"/slow/700000?f=clip.flv"_s);
    QProcess curl;
    // The Referer mimics a page request, as a browser would send it.
    browse(curl, media, {u"Referer: http://www.ollisk.example/"_s});
    // Detection, probing and opening the offer happen asynchronously after curl's request, hence
    // the long wait.
    QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, 15000);
    auto* dialog = offered.at(0).at(0).value<frmDownload*>();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), u"Creat New Download"_s);
    // The proposal depends on the current time, so only the part after the first '_' is compared
    // with the dialog's text.
    const auto proposal = DownloadRules::ProposeName(media, QTime::currentTime());
    QCOMPARE(dialog->saveNameTag, u"flv"_s);
    QVERIFY(dialog->txtSaveName->text().endsWith(proposal.name.section(u'_', 1)));
    QCOMPARE(dialog->ComboConvertType->Text(), u"Original Format(No Conversion)(*.flv)"_s);
    // The size comes from the probe: 700000 / 1048576 = 0.6676 MiB, shown as "0.67MB".
    QCOMPARE(dialog->lblFileSize->text(), u"File Size:0.67MB"_s);
    QVERIFY(dialog->lblDiskSpace->text().startsWith(u"Disk Space: "_s));
    // While an offer is open, its URL is held in PopURLS under the dialog's key. Starting the
    // download clears it (checked right after the click).
    QCOMPARE(m_program.main->acceptance()->PopURLS.value(dialog->PopKey()), media);

    // Records each distinct status of row 0 in order, dropping consecutive repeats, so both the
    // first status and a progress status can be checked afterwards.
    QStringList statuses;
    connect(m_program.main->jobs(), &QAbstractItemModel::dataChanged, this, [&] {
        const QString s = m_program.main->jobs()->CellAt(0, JobListModel::Status);
        if (!s.isEmpty() && (statuses.isEmpty() || statuses.last() != s))
            statuses << s;
    });
    dialog->CmdStartDownload->click();
    QVERIFY(m_program.main->acceptance()->PopURLS.isEmpty());
    // /slow sends the body gradually, so a "Downloading (" status has time to appear before
    // Finished.
    QTRY_COMPARE_WITH_TIMEOUT(m_program.main->jobs()->CellAt(0, JobListModel::Status), JobStates::Finished, 20000);
    QCOMPARE(statuses.first(), JobStates::Connecting);
    QVERIFY2(std::any_of(statuses.cbegin(), statuses.cend(),
                         [](const QString& s) { return s.startsWith(u"Downloading ("_s); }),
             qPrintable(statuses.join(u" | "_s)));
    const QString file = m_program.main->jobs()->CellAt(0, JobListModel::Path) + m_program.main->jobs()->CellAt(0, JobListModel::Name);
    // The saved file must match the origin's byte pattern exactly, not just in length.
    QCOMPARE(fileBytes(file), MiniOrigin::pattern(0, 700000));
    // A finished job gives its place back: no runner is counted any more.
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // curl went through the proxy too, and its process is let end before the QProcess is
    // destroyed.
    curl.waitForFinished(5000);
}

void tst_Jobs::convertAfterDownload()
{
    // A 2-second mpeg4/aac clip, served under /file/movie.mp4.
    const QString clip = m_origin.servedFolder + u"/movie.mp4"_s;
    QProcess::execute(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                    u"testsrc=size=160x120:rate=10"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                    u"sine=sample_rate=44100"_s, u"-t"_s, u"2"_s, u"-c:v"_s,
                                    u"mpeg4"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, clip});
    // Choosing AVI makes the job convert after the transfer, and its status reaches Finished only
    // after the conversion.
    const QString key = queue(u"/file/movie.mp4"_s, u"AVI - DivX Video Standard (*.avi)"_s);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 30000);
    const QString name = m_program.main->jobs()->Cell(key, JobListModel::Name);
    // After conversion the Name cell holds the converted file's name.
    QVERIFY2(name.endsWith(u".avi"_s), qPrintable(name));
    QProcess probe;
    probe.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_name"_s,
                               u"-of"_s, u"csv=p=0"_s, m_downloads + name});
    QVERIFY(probe.waitForFinished(10000));
    // ffprobe prints one codec per line. SkipEmptyParts drops the trailing newline, so exactly a
    // video stream (mpeg4) and an audio stream (mp3) are expected.
    QCOMPARE(QString::fromUtf8(probe.readAll()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{u"mpeg4"_s, u"mp3"_s}));
    // "Delete the original downloaded files after conversion" is on by default.
    QVERIFY(!QFile::exists(m_downloads + m_program.main->jobs()->Cell(key, JobListModel::OrignalName)));
    // Neither the transfer nor the conversion still holds a place.
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Four ways for the first job to give up its single place. /stall never completes, so only Stop or
// Delete ends it. A deleted row has no status, hence the empty expectation.
void tst_Jobs::limitOfOne_data()
{
    QTest::addColumn<QString>("firstPath");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("firstEnds");
    QTest::newRow("the first finishes") << u"/slow/100000"_s << QString() << JobStates::Finished;
    QTest::newRow("the first is stopped") << u"/stall/100000"_s << u"stop"_s << JobStates::Cancelled;
    QTest::newRow("the first is deleted") << u"/stall/100000"_s << u"delete"_s << QString();
    QTest::newRow("the first fails") << u"/status/404"_s << QString() << JobStates::Failed;
}

// With a limit of one job, the second job must start only after the first ends, whichever way it
// ends, and must then finish with its full body.
void tst_Jobs::limitOfOne()
{
    QFETCH(QString, firstPath);
    QFETCH(QString, command);
    QFETCH(QString, firstEnds);
    // A limit of 1 reads back as 0 here; raisingTheLimitStartsNothingAtOnce shows a limit of 5 as
    // 4.
    QCOMPARE(m_program.main->scheduler()->AllowedProcess(), 0);
    const QString first = queue(firstPath);
    const QString second = queue(u"/len/5000"_s);
    // The second job is Pending at once because the first holds the only place.
    QCOMPARE(statusOf(second), JobStates::Pending);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 1);
    QVERIFY(!m_program.main->scheduler()->IsRunning(second));

    if (!command.isEmpty()) {
        // Waiting for Connecting ensures a runner exists for Stop or Delete to reach.
        QTRY_COMPARE(statusOf(first), JobStates::Connecting);
        m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(first));
        if (command == u"stop"_s)
            m_program.main->StopCommand();
        else
            m_program.main->DeleteCommand();
        // The place was given back once and taken by the waiting job.
        QCOMPARE(m_program.main->scheduler()->ProcessCount(), 1);
    }
    // For the "finishes" and "fails" rows, no command is given, and the second job starts when the
    // first ends by itself.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(second), JobStates::Finished, 10000);
    QCOMPARE(statusOf(first), firstEnds);
    // Row 0 is the first job here. Its tool tip carries the HTTP status that made it fail.
    if (firstEnds == JobStates::Failed)
        QVERIFY(m_program.main->jobs()->data(m_program.main->jobs()->index(0, 0), Qt::ToolTipRole).toString().contains(u"404"_s));
    if (command == u"stop"_s) // nothing took the target's name
        QVERIFY(!QFile::exists(m_downloads + m_program.main->jobs()->Cell(first, JobListModel::Name)));
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // Byte-exact check of the second job, whichever way the first ended.
    QCOMPARE(fileBytes(m_downloads + m_program.main->jobs()->Cell(second, JobListModel::Name)),
             MiniOrigin::pattern(0, 5000));
}

// Raising the limit while a job waits must not start it: only a place given back does.
void tst_Jobs::raisingTheLimitStartsNothingAtOnce()
{
    const QString first = queue(u"/stall/100000"_s);
    const QString second = queue(u"/len/100"_s);
    m_program.options->cboJobs->setText(u"5"_s);
    // Apply writes the options, including the new limit.
    QVERIFY(m_program.options->Apply());
    QCOMPARE(m_program.main->scheduler()->AllowedProcess(), 4);
    // Whatever the raise posted has run by the time a call posted after it does.
    QVERIFY(EventsPostedBeforeRan());
    // The waiting job is still Pending after every event posted by Apply has run.
    QCOMPARE(statusOf(second), JobStates::Pending);
    // Row 0 is the stalled first job. Stopping it gives back a place, which starts the second.
    m_program.main->listviewDownload->selectRow(0);
    m_program.main->StopCommand();
    QTRY_COMPARE(statusOf(second), JobStates::Finished);
    QCOMPARE(statusOf(first), JobStates::Cancelled);
}

// Deleting a Pending row removes only that row; the running job keeps its runner and its place.
void tst_Jobs::deleteWaitingRow()
{
    const QString first = queue(u"/stall/100000"_s);
    const QString second = queue(u"/len/100"_s);
    // Row 1 is the waiting second job.
    m_program.main->listviewDownload->selectRow(1);
    m_program.main->DeleteCommand();
    QCOMPARE(m_program.main->jobs()->Count(), 1);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 1);
    QCOMPARE(statusOf(first), JobStates::Connecting);
    QVERIFY(m_program.main->scheduler()->IsRunning(first));
    // The two dialogs produced distinct keys, so the deletion really aimed at a different row.
    QVERIFY(second != first);
}

// Two offers for different URLs: Cancel removes its URL from PopURLS, while closing the window
// leaves its URL there.
void tst_Jobs::cancelVersusCloseBox()
{
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    // Offers are made synchronously here: offered.at(0) is read with no wait, so Offered was
    // emitted inside this call.
    m_program.main->acceptance()->JudgeFileSize(900000, url(u"/a.flv"_s));
    m_program.main->acceptance()->JudgeFileSize(900001, url(u"/b.flv"_s));
    auto* a = offered.at(0).at(0).value<frmDownload*>();
    auto* b = offered.at(1).at(0).value<frmDownload*>();
    // Both offers are open at once, each holding its URL.
    QCOMPARE(m_program.main->acceptance()->PopURLS.size(), 2);
    a->CmdCancelDownload->click();
    QCOMPARE(m_program.main->acceptance()->PopURLS.size(), 1); // Cancel: the URL may be offered again
    QVERIFY(a->pos() != b->pos()); // offers in a burst do not hide each other
    b->close();
    QCOMPARE(m_program.main->acceptance()->PopURLS.size(), 1); // close box: it stays on offer for good
    QCOMPARE(m_program.main->acceptance()->PopURLS.constBegin().value(), url(u"/b.flv"_s));
    // Neither way of dismissing an offer creates a job.
    QCOMPARE(m_program.main->jobs()->Count(), 0);
}

// An unchecked "download now" still adds a row, which goes to Cancelled with no runner. The box's
// state is remembered for the next dialog, and names stay unique across rows.
void tst_Jobs::notImmediately()
{
    auto* dialog = m_program.main->NewDownloadDialog();
    dialog->lblURL->setText(url(u"/len/10/clip.flv"_s));
    dialog->Check_downloadnow->setChecked(false);
    dialog->CmdStartDownload->click();
    // The unstarted row is shown as Cancelled, and no place is used.
    QCOMPARE(m_program.main->jobs()->CellAt(0, JobListModel::Status), JobStates::Cancelled);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    auto* next = m_program.main->NewDownloadDialog();
    QVERIFY(!next->Check_downloadnow->isChecked()); // remembered
    next->Check_downloadnow->setChecked(true);
    next->lblURL->setText(url(u"/len/10/clip.flv"_s));
    next->CmdStartDownload->click(); // store "1" again for the other tests
    QTRY_COMPARE(m_program.main->jobs()->CellAt(1, JobListModel::Status), JobStates::Finished);
    // The first job made no file yet, but its name is promised to it: Start
    // would fetch into it. The second gets a name of its own.
    const QString first = m_program.main->jobs()->CellAt(0, JobListModel::Name);
    // Example: if the first row is "clip.flv", its name counts as taken without a file, so the
    // second becomes "clip(1).flv". section('.', 0, 0) keeps the text up to the first dot.
    QCOMPARE(m_program.main->jobs()->CellAt(1, JobListModel::Name), first.section(u'.', 0, 0) + u"(1).flv"_s);

    // "Rename": with the file there, a third job gets the next free name.
    auto* third = m_program.main->NewDownloadDialog();
    third->lblURL->setText(url(u"/len/10/clip.flv"_s));
    third->CmdStartDownload->click();
    // Now clip.flv is reserved and clip(1).flv exists on disk, so the third row gets clip(2).flv.
    QCOMPARE(m_program.main->jobs()->CellAt(2, JobListModel::Name), first.section(u'.', 0, 0) + u"(2).flv"_s);
}

void tst_Jobs::stopBeforeTheConversionStarts()
{
    // 1000 bytes of 'v' are enough for the transfer. No converter ever reads them, because Stop
    // comes first.
    const QString clip = m_origin.servedFolder + u"/short.mp4"_s;
    QFile f(clip);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'v'));
    f.close();
    const QString key = queue(u"/file/short.mp4"_s, u"AVI - DivX Video Standard (*.avi)"_s);
    // WorkingForms maps row keys to their runners. The QPointer turns null once the runner is
    // destroyed, which is checked below.
    QPointer<DownloadJob> runner = qobject_cast<DownloadJob*>(m_program.main->scheduler()->WorkingForms().value(key));
    QVERIFY(runner);
    // The transfer has ended and the conversion waits for its timer.
    QTRY_VERIFY(runner->tmrConvert.isActive());
    m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(key));
    m_program.main->StopCommand();
    // Stop takes effect synchronously: the status and the freed place are checked with no wait.
    QCOMPARE(statusOf(key), JobStates::Cancelled);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // The stopped runner lets go and is gone; its timer never fired.
    QTRY_VERIFY(runner.isNull());
    QCOMPARE(statusOf(key), JobStates::Cancelled);
    // Had the timer fired, an .avi output would have appeared in the downloads folder.
    QVERIFY(QDir(m_downloads).entryList({u"*.avi"_s}).isEmpty()); // no conversion began
}

// Each command's effect depends on the selected row's state: Start, Stop, double-click, Copy URL
// and the enabled buttons and menu entries.
void tst_Jobs::commandsFollowTheRowState()
{
    const QString running = queue(u"/stall/100000"_s);
    const QString waiting = queue(u"/len/100"_s);
    JobListModel* jobs = m_program.main->jobs();
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 1);

    // Start on the running job makes no second runner.
    m_program.main->listviewDownload->selectRow(jobs->RowOf(running));
    // The running job's runner is kept to prove that Start does not replace it.
    Job* runner = m_program.main->scheduler()->WorkingForms().value(running);
    QVERIFY(runner);
    m_program.main->StartCommand();
    // The same runner object stays registered under the key.
    QCOMPARE(m_program.main->scheduler()->WorkingForms().value(running), runner);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 1);

    // A double-click on a waiting row runs Stop, which finds no runner.
    m_program.main->listviewDownload->selectRow(jobs->RowOf(waiting));
    m_program.main->RowDoubleClicked();
    // Pending is unchanged, and no place was taken.
    QCOMPARE(statusOf(waiting), JobStates::Pending);

    // Copy URL puts column 6 on the clipboard.
    m_program.main->CopyUrlCommand();
    // Copy URL copies the row's URL cell exactly.
    QCOMPARE(QGuiApplication::clipboard()->text(), jobs->Cell(waiting, JobListModel::URL));

    // A stopped row: Start and Resume on, Play and Location entries off.
    m_program.main->listviewDownload->selectRow(jobs->RowOf(running));
    m_program.main->StopCommand();
    // The waiting job took the place (and the selection): look at the stopped row.
    m_program.main->listviewDownload->selectRow(jobs->RowOf(running));
    // Button and menu states are recomputed for the row selected just above.
    m_program.main->ReSetBtnState();
    QCOMPARE(statusOf(running), JobStates::Cancelled);
    QVERIFY(m_program.main->SpeedBtnStart->isEnabled());
    QVERIFY(m_program.main->mnuResume->isEnabled());
    QVERIFY(!m_program.main->mnuPlay->isEnabled() && !m_program.main->mnuLocation->isEnabled());
    // The Location button stays enabled even though the Location menu entry is off.
    QVERIFY(m_program.main->SpeedBtnLocation->isEnabled());
    QVERIFY(m_program.main->mnuConvert->isEnabled());
    // The job that took the freed place runs to its end, so no runner outlives the test.
    QTRY_COMPARE(statusOf(waiting), JobStates::Finished);

    // Start fetches a stopped job again into the same file.
    m_program.main->listviewDownload->selectRow(jobs->RowOf(running));
    // Start on a stopped row must reuse this name rather than pick a new one.
    const QString name = jobs->Cell(running, JobListModel::Name);
    m_program.main->StartCommand();
    QTRY_COMPARE(statusOf(running), JobStates::Connecting);
    QCOMPARE(jobs->Cell(running, JobListModel::Name), name);
    m_program.main->StopCommand();
    // Stopping the restarted job leaves no runner for cleanup.
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Moving the selection with the arrow keys alone must update the buttons, with no explicit
// ReSetBtnState call.
void tst_Jobs::keyboardSelectionMovesTheButtons()
{
    const QString done = queue(u"/len/100"_s);
    QTRY_COMPARE(statusOf(done), JobStates::Finished);
    // 3000000 bytes served slowly keep the job running through the key presses.
    const QString running = queue(u"/slow/3000000"_s);
    QTRY_VERIFY(statusOf(running).startsWith(u"Downloading ("_s));
    JobListView* list = m_program.main->listviewDownload;
    // The window is shown so that focus and key events reach the list view.
    m_program.main->show();
    list->setFocus();
    // The current index is set directly, with no mouse click; the buttons already follow it.
    list->setCurrentIndex(m_program.main->jobs()->index(m_program.main->jobs()->RowOf(running), 0));
    QVERIFY(m_program.main->SpeedBtnStop->isEnabled());
    // The finished row was queued first, so it sits directly above the running row.
    QTest::keyClick(list, Qt::Key_Up); // to the finished row, by keyboard alone
    QCOMPARE(list->SelectedRow(), m_program.main->jobs()->RowOf(done));
    QVERIFY(!m_program.main->SpeedBtnStop->isEnabled());
    QVERIFY(m_program.main->SpeedBtnStart->isEnabled());
    QVERIFY(m_program.main->mnuPlay->isEnabled());
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(m_program.main->SpeedBtnStop->isEnabled());
    QVERIFY(!m_program.main->SpeedBtnStart->isEnabled());
    // StopCommand acts on the row selected by the last Down key, which is the running job.
    m_program.main->StopCommand();
}

void tst_Jobs::stopWhileTheSizeIsUnknown()
{
    // A server that says no size: the row shows "Connectting..." until the
    // end, and Stop must still reach the job.
    const QString key = queue(u"/slowclose/3000000"_s);
    JobListModel* jobs = m_program.main->jobs();
    // While running, the job writes into the target name plus ".part"; growth of that file shows
    // the body arriving.
    QTRY_VERIFY(QFileInfo(fileOf(key) + u".part"_s).size() > 0); // the body is arriving
    QCOMPARE(statusOf(key), JobStates::Connecting);
    m_program.main->listviewDownload->selectRow(jobs->RowOf(key));
    // Button states are recomputed for a row whose status stays Connecting throughout.
    m_program.main->ReSetBtnState();
    QVERIFY(m_program.main->SpeedBtnStop->isEnabled());
    QVERIFY(m_program.main->mnuStop->isEnabled());
    QVERIFY(!m_program.main->SpeedBtnStart->isEnabled());
    // Stop must reach the runner even though the row never left Connecting.
    m_program.main->StopCommand();
    QCOMPARE(statusOf(key), JobStates::Cancelled);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Play and Location on a row whose file or folder is gone put a status message that names the
// problem.
void tst_Jobs::playAndLocationSayWhyNot()
{
    const QString key = queue(u"/len/100"_s);
    QTRY_COMPARE(statusOf(key), JobStates::Finished);
    m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(key));
    // The row still says Finished, but its file no longer exists.
    QVERIFY(QFile::remove(fileOf(key)));
    m_program.main->PlayCommand();
    QVERIFY2(m_program.main->statusText().startsWith(u"Cannot play "_s), qPrintable(m_program.main->statusText()));
    // The message names the full path of the missing file.
    QVERIFY(m_program.main->statusText().contains(fileOf(key)));
    QVERIFY(QDir(m_downloads).removeRecursively());
    m_program.main->LocationCommand();
    QVERIFY2(m_program.main->statusText().startsWith(u"Cannot open "_s), qPrintable(m_program.main->statusText()));
    // The capture state does not push the message away at once.
    m_program.main->RefreshCaptureStatus();
    QVERIFY(m_program.main->statusText().startsWith(u"Cannot open "_s));
}

// Each path ends in a name part meant to test file naming. Every body is 1000 bytes from /len.
// Names are percent-encoded as they would appear in a URL.
void tst_Jobs::hostileNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("last part ..") << u"/len/1000/x/.."_s;
    QTest::newRow("ends in /") << u"/len/1000/"_s;
    QTest::newRow("tilde") << u"/len/1000/~"_s;
    // 300 'a' plus ".flv" is 304 bytes, above the 255-byte limit checked below.
    QTest::newRow("300-character name") << u"/len/1000/"_s + QString(300, u'a') + u".flv"_s;
    QTest::newRow("quotes, $(...) and ;") << u"/len/1000/a%22b$(touch%20pwned);c.flv"_s;
    QTest::newRow("encoded slash and dots") << u"/len/1000/..%2F..%2Fescape.flv"_s;
    QTest::newRow("line break") << u"/len/1000/a%0Ab.flv"_s;
    QTest::newRow("non-ASCII") << u"/len/1000/Vid%C3%A9o%20%E6%97%A5%E6%9C%AC.flv"_s;
}

// Each row checks the saved name's shape and its folder, and that no file named pwned was created.
void tst_Jobs::hostileNames()
{
    // Whatever the URL, the file lands directly in the chosen folder under a
    // usable name, and no text reaches a shell.
    QFETCH(QString, path);
    const QString key = queue(path);
    // Waiting for either end state and then demanding Finished makes a failure show as a wrong
    // status rather than a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(key) == JobStates::Finished || statusOf(key) == JobStates::Failed, 10000);
    QCOMPARE(statusOf(key), JobStates::Finished);
    const QString name = m_program.main->jobs()->Cell(key, JobListModel::Name);
    QVERIFY(!name.isEmpty() && !name.contains(u'/') && !name.contains(u'\n'));
    // The name must fit 255 bytes of UTF-8, the name-length limit of common Linux file systems.
    QVERIFY(name.toUtf8().size() <= 255);
    const QFileInfo file(m_downloads + name);
    QVERIFY2(file.exists(), qPrintable(file.filePath()));
    // The file's folder equals the downloads folder itself, so no "..", encoded slash or tilde
    // moved it elsewhere.
    QCOMPARE(file.absolutePath() + u'/', QFileInfo(m_downloads).absoluteFilePath());
    // The relative name would appear in the current directory if "$(touch pwned)" had ever run in
    // a shell.
    QVERIFY(!QFile::exists(u"pwned"_s));
}

// Two servers that send more bytes than they announce. The file must hold exactly the announced
// 300000 bytes.
void tst_Jobs::lengthLies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::newRow("Content-Length smaller than the body") << u"/over/300000"_s << qint64(300000);
    QTest::newRow("endless body past the announced length") << u"/endless/300000"_s << qint64(300000);
}

// A second job queued at once waits for the first and then fetches from the same origin.
void tst_Jobs::lengthLies()
{
    // The announced length is the body, as for curl: what comes after it is
    // not part of the file, and the next download from the same server is
    // not spoiled by it.
    QFETCH(QString, path);
    QFETCH(qint64, size);
    const QString key = queue(path);
    const QString next = queue(u"/len/2000"_s);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(next), JobStates::Finished, 10000);
    // Bytes beyond the announced length are absent from the file, and the next job's file is
    // intact too.
    QCOMPARE(fileBytes(fileOf(key)), MiniOrigin::pattern(0, size));
    QCOMPARE(fileBytes(fileOf(next)), MiniOrigin::pattern(0, 2000));
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Removing the folder mid-transfer fails only that job. A job queued afterwards recreates the
// folder and finishes.
void tst_Jobs::folderDeletedDuringTheDownload()
{
    const QString key = queue(u"/slow/3000000/first.flv"_s);
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(key).startsWith(u"Downloading ("_s), 10000);
    // The running job's .part file is removed along with its folder.
    QVERIFY(QDir(m_downloads).removeRecursively());
    const QString next = queue(u"/len/2000"_s);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Failed, 10000);
    QVERIFY2(toolTipOf(key).contains(u"was deleted or moved during the download"_s), qPrintable(toolTipOf(key)));
    // The next job makes the folder again.
    QTRY_COMPARE(statusOf(next), JobStates::Finished);
    QCOMPARE(fileBytes(fileOf(next)), MiniOrigin::pattern(0, 2000));
    // The failed job leaves no file under its name in the recreated folder.
    QVERIFY2(!QFile::exists(fileOf(key)), qPrintable(fileOf(key) + u" next: "_s + fileOf(next)));
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// A download that runs out of space must fail with "disk full" and release its space, and the next
// job must still finish.
void tst_Jobs::diskFull()
{
    // A 1 MiB file system when this process may mount one; otherwise a file
    // name that leads to /dev/full, which refuses every write the same way.
    const QString small = m_dir.filePath(u"small/"_s);
    QVERIFY(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    // mount succeeds only with the privilege to mount; otherwise errno explains why, and the
    // fallback is used.
    const bool mounted = ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") == 0;
    // The guard unmounts even when a QVERIFY returns early. MNT_DETACH lets the unmount proceed
    // while files in it are still open.
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });
    QString failingFolder = small;
    if (!mounted) {
        qInfo("cannot mount a tmpfs here (%s): writing to /dev/full instead", std::strerror(errno));
        // In the fallback, the jobs go to the normal downloads folder, where the link is placed.
        failingFolder = m_downloads;
        QVERIFY(QDir().mkpath(m_downloads));
        // "Overwrite" keeps the name, so the download opens the link.
        ChangeSettings(m_program.options->settings(), [](Settings::Values& v) { v.fileExistsAction = 1; });
        // The job below is named "big" and its URL ends in .flv, so it writes into big.flv.part,
        // and every write through this link fails with no space left.
        QVERIFY(QFile::link(u"/dev/full"_s, m_downloads + u"big.flv.part"_s));
    }
    // 3000000 bytes cannot fit into a 1 MiB tmpfs.
    const QString key = queue(u"/len/3000000/big.flv"_s, {}, failingFolder, u"big"_s);
    // The second job needs only 2000 bytes. On the tmpfs it fits once the first job has given its
    // space back.
    const QString next = queue(u"/len/2000"_s, {}, failingFolder);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Failed, 20000);
    QVERIFY2(toolTipOf(key).contains(u"disk full"_s), qPrintable(toolTipOf(key)));
    // No complete file is left under the target name; a symbolic link under that name is accepted.
    QVERIFY(!QFile::exists(fileOf(key)) || QFileInfo(fileOf(key)).isSymLink());
    if (mounted)
        QCOMPARE(QFileInfo(fileOf(key) + u".part"_s).size(), 0); // the space is given back
    // The job queued behind the failed one still finishes byte-exact.
    QTRY_COMPARE(statusOf(next), JobStates::Finished);
    QCOMPARE(fileBytes(fileOf(next)), MiniOrigin::pattern(0, 2000));
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Killing the converter process must fail the row, end its ffmpeg, keep the download under its
// original name and leave no .avi behind.
void tst_Jobs::converterKilled()
{
    // A clip long enough to be caught converting.
    const QString clip = m_origin.servedFolder + u"/long.mp4"_s;
    // 60 seconds at 640x480 and 25 frames per second keeps the converter busy long enough to be
    // caught.
    QCOMPARE(QProcess::execute(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                             u"testsrc=size=640x480:rate=25"_s, u"-t"_s, u"60"_s,
                                             u"-c:v"_s, u"mpeg4"_s, u"-q:v"_s, u"20"_s, clip}),
             0);
    // The served bytes are kept to prove later that the download was not touched.
    const QByteArray clipBytes = fileBytes(clip);
    const QString key = queue(u"/file/long.mp4"_s, u"AVI - DivX Video Standard (*.avi)"_s);
    const QString next = queue(u"/len/2000"_s);
    // Converting(n) starts with "Converting (" (see stoppedConversionClosesItsFileThenGoes), so
    // the text before '(' matches the status at any percentage.
    const QString converting = JobStates::Converting(0).section(u'(', 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(key).startsWith(converting), 20000);
    // The converter starts once ffprobe has named the input's codecs.
    QList<pid_t> converters;
    // Exactly one direct child of this test process runs under the converter's command name.
    QTRY_COMPARE_WITH_TIMEOUT((converters = childrenNamed(::getpid(), "avformat.dll")).size(), 1, 10000);
    QList<pid_t> encoders;
    // The encoder is found as a child of the converter, which ties it to the process about to be
    // killed.
    QTRY_VERIFY(!(encoders = childrenNamed(converters.first(), "ffmpeg")).isEmpty());
    // SIGKILL gives the converter no chance to clean up: the program itself must notice it and
    // deal with ffmpeg.
    QCOMPARE(::kill(converters.first(), SIGKILL), 0);

    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Failed, 10000);
    QVERIFY2(toolTipOf(key).contains(u"the converter stopped unexpectedly"_s), qPrintable(toolTipOf(key)));
    // ffmpeg does not outlive its converter.
    QTRY_VERIFY_WITH_TIMEOUT(!alive(encoders.first()), 5000);
    // The download is kept, named by the row, and no output is left behind.
    QCOMPARE(fileOf(key), m_downloads + m_program.main->jobs()->Cell(key, JobListModel::OrignalName));
    QVERIFY(fileBytes(fileOf(key)) == clipBytes);
    QCOMPARE(QDir(m_downloads).entryList({u"*.avi"_s}), QStringList());
    // The job queued behind still gets its place and finishes.
    QTRY_COMPARE(statusOf(next), JobStates::Finished);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Replacing setting.ini with noise while a job runs must not stop the job, later jobs or Load, and
// the program must not shorten the file.
void tst_Jobs::settingsReplacedByGarbage()
{
    const QString key = queue(u"/slow/600000"_s);
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(key).startsWith(u"Downloading ("_s), 10000);
    // Binary noise with INI-like pieces: NULs, brackets, equals signs, bad UTF-8.
    QByteArray garbage;
    // 65536 bytes that cover every byte value, generated with no randomness so a failure repeats.
    for (int i = 0; i < 65536; ++i)
        garbage += char((i * 7919 + i / 13) & 0xff);
    static const char pieces[] = "\n[Download]\nMax simultaneous jobs=\xff\xfe\nDefault location=\0/\n[";
    // Giving the length explicitly keeps the embedded NUL, and sizeof - 1 drops only the
    // terminating one.
    garbage.insert(1000, QByteArray(pieces, sizeof pieces - 1));
    QFile ini(m_app + u"setting.ini"_s);
    // Truncate makes the file hold only the noise from here on.
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(garbage);
    ini.close();

    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 15000);
    QCOMPARE(fileBytes(fileOf(key)), MiniOrigin::pattern(0, 600000));
    // New jobs still run, and the options read what they can.
    const QString next = queue(u"/len/2000"_s);
    QTRY_COMPARE(statusOf(next), JobStates::Finished);
    QCOMPARE(fileBytes(fileOf(next)), MiniOrigin::pattern(0, 2000));
    // Loading the options from the noise must simply return.
    m_program.options->Load();
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // What the program wrote since was added; no byte of the file was lost.
    const QByteArray now = fileBytes(m_app + u"setting.ini"_s);
    // The program may append to the file but must not shorten it; the first 1000 bytes must stay
    // byte-identical.
    QVERIFY(now.size() >= garbage.size());
    QCOMPARE(now.left(1000), garbage.left(1000));
}

// With the capture port already bound elsewhere, the status says capture is not running and names
// the port. Downloads still work, and capture takes the port once it is free.
void tst_Jobs::capturePortTaken()
{
    QTcpServer squatter;
    // Binding m_port first means the program's proxy cannot.
    QVERIFY(squatter.listen(QHostAddress::LocalHost, m_port));
    m_program.main->Sniffer1()->setSniffing(true);
    m_program.main->RefreshCaptureStatus();
    const QString status = m_program.main->lblCapture->text();
    // The message must give the reason and the port number.
    QVERIFY2(status.startsWith(u"Capture is not running: "_s) && status.contains(QString::number(m_port)),
             qPrintable(status));
    // Downloads do not need the proxy.
    const QString key = queue(u"/len/2000"_s);
    QTRY_COMPARE(statusOf(key), JobStates::Finished);
    QCOMPARE(fileBytes(fileOf(key)), MiniOrigin::pattern(0, 2000));
    // Once the port is free, switching capture off and on takes it.
    squatter.close();
    // Turning capture off and on again retries the port now that the squatter is closed.
    m_program.main->Sniffer1()->setSniffing(false);
    m_program.main->Sniffer1()->setSniffing(true);
    m_program.main->RefreshCaptureStatus();
    QVERIFY2(m_program.main->lblCapture->text().startsWith(u"Capture is on"_s), qPrintable(m_program.main->lblCapture->text()));
}

namespace {
// Collects the text of every Qt message while keepMessage is the installed handler.
QStringList g_messages;
// Stores each message and prints nothing, so secretsStayOut can search all messages in one place.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}
} // namespace

// The console is caught in two ways, by redirecting file descriptors 1 and 2 into a file and by a
// Qt message handler, so that every trace line can be searched for the secret strings.
void tst_Jobs::secretsStayOut()
{
    // A browser request with a cookie and a login goes through the proxy and
    // is offered and downloaded; its secrets reach no file, row, tool tip,
    // message or console line (detection tracing on).
    const QByteArray cookie = "session=TOPSECRET-COOKIE-4711";
    const QByteArray login = "Bearer TOPSECRET-TOKEN-4711";
    // Detection tracing is switched on, so the search below covers a real trace.
    qputenv("TARVOLO_TRACE_DETECTION", "1");
    QTemporaryDir consoleDir;
    const QString consolePath = consoleDir.filePath(u"console"_s);
    // Output buffered before the redirect goes to the real console, not into the file.
    std::fflush(stdout);
    std::fflush(stderr);
    // The original descriptors are kept so they can be put back.
    const int savedStdout = ::dup(1);
    const int savedStderr = ::dup(2);
    // Mode 0600 keeps the captured console readable only by the owner.
    const int console = ::open(QFile::encodeName(consolePath).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(savedStdout >= 0 && savedStderr >= 0 && console >= 0);
    ::dup2(console, 1);
    ::dup2(console, 2);
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // This flag makes giveBackConsole run only once, though both the explicit call and the scope
    // guard invoke it.
    bool redirected = true;
    // Test failures while the console is caught are printed once it is back.
    const auto giveBackConsole = [&] {
        if (!redirected)
            return;
        redirected = false;
        qInstallMessageHandler(previous);
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedStdout, 1);
        ::dup2(savedStderr, 2);
        ::close(savedStdout);
        ::close(savedStderr);
        ::close(console);
        // Tracing stays limited to this test.
        qunsetenv("TARVOLO_TRACE_DETECTION");
    };
    // If a QVERIFY returns before the explicit restore, the guard restores the console and then
    // prints what was captured, so failure output is not lost.
    const auto restore = qScopeGuard([&] {
        if (redirected) {
            giveBackConsole();
            std::fputs(fileBytes(consolePath).constData(), stdout);
        }
    });

    m_program.main->Sniffer1()->setSniffing(true);
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                           u"http://127.0.0.1:%1"_s.arg(m_port), u"-H"_s,
                           u"Referer: http://www.ollisk.example/"_s, u"-H"_s,
                           u"Cookie: "_s + QString::fromLatin1(cookie), u"-H"_s,
                           u"Authorization: "_s + QString::fromLatin1(login),
                           url(u"/slow/700000?f=clip.flv"_s)});
    QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, 15000);
    auto* dialog = offered.at(0).at(0).value<frmDownload*>();
    dialog->CmdStartDownload->click();
    // The job has finished before the search, so everything it writes is already on disk.
    QTRY_COMPARE_WITH_TIMEOUT(m_program.main->jobs()->CellAt(0, JobListModel::Status), JobStates::Finished, 20000);
    curl.waitForFinished(5000);
    // The console is restored before searching, so the QVERIFYs below print normally.
    giveBackConsole();

    // Qt messages and raw console output are searched together.
    QByteArray seen = g_messages.join(u'\n').toUtf8() + fileBytes(consolePath);
    QVERIFY2(seen.contains("detected "), "the trace did not run"); // the check below means something
    JobListModel* jobs = m_program.main->jobs();
    // Every cell of every row, both display text and tool tip.
    for (int row = 0; row < jobs->rowCount(); ++row) {
        for (int column = 0; column < jobs->columnCount(); ++column) {
            const QModelIndex cell = jobs->index(row, column);
            seen += cell.data().toString().toUtf8() + cell.data(Qt::ToolTipRole).toString().toUtf8();
        }
    }
    // Every file, hidden ones included, in the program's folder, the downloads and the config
    // home.
    for (const QString& folder : {m_app, m_downloads, m_dir.filePath(u"config"_s)}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            seen += fileBytes(files.next());
    }
    QVERIFY(!seen.contains("TOPSECRET"));
}

// The second argument is the temporary root, which is also HOME.
void tst_Jobs::openMain()
{
    QVERIFY(m_program.open(m_app, m_dir.path()));
}

// A restart must restore the saved list in order with its states, resume the running and waiting
// jobs on their own, and resume the stopped job on Start, fetching only its missing ranges.
void tst_Jobs::listComesBackAfterARestart()
{
    // Four jobs: finished, stopped at 40 %, running, waiting. The program
    // ends and starts again: the list comes back in its order, the running
    // and waiting jobs go on by themselves, the stopped one on Start, and
    // every file ends byte-exact, the continued ones fetching only the rest.
    const QString done = queue(u"/range/3000"_s, {}, {}, u"done"_s);
    QTRY_COMPARE(statusOf(done), JobStates::Finished);
    const QString stopped = queue(u"/slowrange/1000000"_s, {}, {}, u"stopped"_s);
    // Stopping at 40 % or more leaves part of the file done, so the resume has something to skip.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->jobs()->Record(stopped).percent >= 40, 10000);
    m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(stopped));
    m_program.main->StopCommand();
    const QString running = queue(u"/slowrange/800000"_s, {}, {}, u"running"_s);
    QTRY_VERIFY(m_program.main->jobs()->Record(running).percent >= 10);
    const QString waiting = queue(u"/range/400000"_s, {}, {}, u"waiting"_s);
    QCOMPARE(statusOf(waiting), JobStates::Pending);
    const QStringList keys{done, stopped, running, waiting};
    // ExitNow ends the program and leaves joblist.json behind for the next open.
    m_program.main->ExitNow();
    // The list holds links (signed ones carry tokens): it is the user's alone.
    const QFileInfo saved(m_app + u"joblist.json"_s);
    QVERIFY(saved.isFile());
    // No group or other read or write bit may be set on the saved list.
    QCOMPARE(int(saved.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)),
             0);

    openMain();
    JobListModel* jobs = m_program.main->jobs();
    QCOMPARE(jobs->Count(), 4);
    for (int row = 0; row < 4; ++row)
        QCOMPARE(jobs->KeyAt(row), keys.at(row));
    QCOMPARE(statusOf(done), JobStates::Finished);
    QCOMPARE(statusOf(stopped), JobStates::Cancelled);
    QCOMPARE(fileBytes(fileOf(done)), MiniOrigin::pattern(0, 3000));
    // Running and waiting jobs resume with no command after the restart.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(running), JobStates::Finished, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(waiting), JobStates::Finished, 20000);
    QCOMPARE(fileBytes(fileOf(running)), MiniOrigin::pattern(0, 800000));
    QCOMPARE(fileBytes(fileOf(waiting)), MiniOrigin::pattern(0, 400000));
    // The stopped download ran in parts: the list knows which ranges are done.
    const QList<QPair<qint64, qint64>> doneParts = jobs->Record(stopped).doneRanges;
    qint64 doneBytes = 0;
    // Ranges are half-open [from, to), so each adds to - from bytes.
    for (const auto& [from, to] : doneParts)
        doneBytes += to - from;
    // 40 % of 1000000 bytes is 400000, the least that was done when Stop was sent.
    QVERIFY2(doneBytes >= 400000, qPrintable(QString::number(doneBytes)));
    m_program.main->listviewDownload->selectRow(jobs->RowOf(stopped));
    // Only the requests made by the coming resume are recorded.
    m_origin.rangesAsked.clear();
    m_program.main->StartCommand();
    // At once, the row shows how far it is.
    QVERIFY2(statusOf(stopped).startsWith(u"Downloading ("_s) && statusOf(stopped) != JobStates::Downloading(100),
             qPrintable(statusOf(stopped)));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(stopped), JobStates::Finished, 20000);
    QCOMPARE(fileBytes(fileOf(stopped)), MiniOrigin::pattern(0, 1000000));
    // Only what was missing was asked for.
    QVERIFY(!m_origin.rangesAsked.isEmpty());
    // Each asked range must miss every done range. Example: with [0, 420000) done, an asked range
    // must start at 420000 or later.
    for (const auto& [from, to] : std::as_const(m_origin.rangesAsked)) {
        for (const auto& [doneFrom, doneTo] : doneParts)
            QVERIFY2(to <= doneFrom || from >= doneTo, qPrintable(u"%1-%2 was done"_s.arg(from).arg(to)));
    }
}

// A job list that cannot be read leaves the list empty, is renamed aside with its content intact,
// and the status message names the renamed file.
void tst_Jobs::damagedListIsKeptAside()
{
    QFile list(m_app + u"joblist.json"_s);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The JSON lacks its final closing brace, so it cannot be parsed.
    list.write("{\"version\": 1, \"jobs\": [{\"key\": \"K\", \"cells\": [\"only one\"]}");
    list.close();
    // This second open reads the damaged list that was just written.
    openMain();
    QCOMPARE(m_program.main->jobs()->Count(), 0);
    QVERIFY2(m_program.main->statusText().startsWith(u"The saved job list could not be read"_s),
             qPrintable(m_program.main->statusText()));
    // Exactly one renamed copy is made.
    const QStringList aside = QDir(m_app).entryList({u"joblist.json.damaged-*"_s});
    QCOMPARE(aside.size(), 1);
    QVERIFY(m_program.main->statusText().contains(aside.first()));
    QFile kept(m_app + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QVERIFY(kept.readAll().startsWith("{\"version\": 1"));
    // The copy is removed, because init deletes only joblist.json and m_dir lasts across tests.
    QFile::remove(m_app + aside.first());
}

// The origin serves the video only with the page's Referer and Cookie, so both the probe and the
// download must carry them from the captured request, and the cookie must not reach any file.
void tst_Jobs::hotLinkedVideoThroughTheProxy()
{
    // A site that answers its video only to its own page with its cookie:
    // the probe and the download carry the capture's Referer and Cookie,
    // and the cookie is never written anywhere.
    m_origin.protectedReferer = "http://www.ollisk.example/watch";
    m_origin.protectedCookie = "session=HOTLINK-COOKIE-4711";
    // The guard clears both fields even if a check fails, so other tests get plain answers.
    const auto reset = qScopeGuard([this] { m_origin.protectedReferer = m_origin.protectedCookie = {}; });
    m_program.main->Sniffer1()->setSniffing(true);
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    const QString media = url(u"/protected/700000/movie.mp4"_s);
    QProcess curl;
    browse(curl, media, {u"Referer: http://www.ollisk.example/watch"_s, u"Cookie: session=HOTLINK-COOKIE-4711"_s});
    QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, 15000);
    auto* dialog = offered.at(0).at(0).value<frmDownload*>();
    // The correct size shows that the probe reached the protected video, so it carried both
    // fields.
    QCOMPARE(dialog->lblFileSize->text(), u"File Size:0.67MB"_s);
    QCOMPARE(dialog->saveNameTag, u"mp4"_s);
    dialog->CmdStartDownload->click();
    // The offer's row is the first and only one in the list.
    const QString key = m_program.main->jobs()->KeyAt(0);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 20000);
    QCOMPARE(fileBytes(fileOf(key)), MiniOrigin::pattern(0, 700000));
    curl.waitForFinished(5000);
    // The job list is written now, so the search below covers it.
    m_program.main->store()->SaveNow();
    for (const QString& folder : {m_app, m_downloads, m_dir.filePath(u"config"_s)}) {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            QVERIFY2(!fileBytes(file).contains("HOTLINK-COOKIE"), qPrintable(file));
        }
    }
}

// Three probe failures, each expected to show its own reason in the status text. The https row
// gets the TLS server's port filled in for %1.
void tst_Jobs::probeFailureIsSaid_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("said");
    QTest::newRow("403") << u"/status/403/clip.mp4"_s << u"HTTP 403"_s;
    // A name under the reserved .invalid domain never resolves.
    QTest::newRow("name that does not resolve") << u"http://tarvolo-test.invalid/clip.mp4"_s << u"host not found"_s;
    QTest::newRow("certificate this system does not trust")
        << u"https://127.0.0.1:%1/clip.mp4"_s << u"update-ca-certificates"_s;
}

void tst_Jobs::probeFailureIsSaid()
{
    QFETCH(QString, address);
    QFETCH(QString, said);
    // Bare paths go to the HTTP origin; other addresses are used as given, with %1 filled by the
    // TLS port.
    const QString candidate = address.startsWith(u'/') ? url(address) : address.arg(m_tls.serverPort());
    // The offer step is entered directly, bypassing the proxy. The probe fails, so no dialog is
    // expected.
    m_program.main->acceptance()->PopDownloadWindow(candidate);
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->statusText().startsWith(u"Not offered: "_s), 10000);
    QVERIFY2(m_program.main->statusText().contains(u"clip.mp4: "_s) && m_program.main->statusText().contains(said),
             qPrintable(m_program.main->statusText()));
}

// Starts curl silently with its output discarded, sending the request through the capture proxy at
// m_port with one -H per field. It does not wait; callers call waitForFinished later.
void tst_Jobs::browse(QProcess& curl, const QString& url, const QStringList& fields)
{
    QStringList args{u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                     u"http://127.0.0.1:%1"_s.arg(m_port)};
    for (const QString& field : fields)
        args << u"-H"_s << field;
    // The URL is appended last, after all header options.
    curl.start(u"curl"_s, args << url);
}

// A lavfi test pattern and a sine tone, encoded as mpeg4 and aac. -shortest ends the file when the
// shorter stream ends, and -t sets its length in seconds.
QString tst_Jobs::makeClip(const QString& path, int seconds, const QString& size)
{
    QProcess::execute(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                    u"testsrc=size=%1:rate=25"_s.arg(size), u"-f"_s, u"lavfi"_s, u"-i"_s,
                                    u"sine=sample_rate=44100"_s, u"-t"_s, QString::number(seconds),
                                    u"-c:v"_s, u"mpeg4"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, path});
    return path;
}

// With "Overwrite", a file already under the target name must survive a failed, cut-short or
// stopped replacement. In the restart row, the earlier file is the job's own finished download.
void tst_Jobs::earlierFileSurvives_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("ends");
    QTest::newRow("Overwrite, then 403") << u"/status/403"_s << QString() << JobStates::Failed;
    QTest::newRow("Overwrite, then a body cut short") << u"/short/300000"_s << QString() << JobStates::Failed;
    QTest::newRow("Stop during an Overwrite") << u"/slow/3000000"_s << u"stop"_s << JobStates::Cancelled;
    QTest::newRow("Start on a finished row whose link now answers 403")
        << u"/len/4000/keep.flv"_s << u"restart"_s << JobStates::Failed;
}

// Each row ends in its expected state with the target unchanged. Deleting the row afterwards
// removes only its .part file.
void tst_Jobs::earlierFileSurvives()
{
    // With "Overwrite" chosen, a file already under the target name is
    // replaced only by a complete download; no failure or Stop touches it.
    QFETCH(QString, path);
    QFETCH(QString, action);
    QFETCH(QString, ends);
    // fileExistsAction = 1 is "Overwrite", which keeps the target name rather than picking a free
    // one.
    ChangeSettings(m_program.options->settings(), [](Settings::Values& v) { v.fileExistsAction = 1; });
    QVERIFY(QDir().mkpath(m_downloads));
    const QString target = m_downloads + u"keep.flv"_s;
    QString key;
    if (action == u"restart"_s) {
        key = queue(path, {}, {}, u"keep"_s);
        QTRY_COMPARE(statusOf(key), JobStates::Finished);
        // From here on, the same path answers 403, so Start on the finished row fails.
        m_origin.refused.insert(path.toUtf8(), 403);
        m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(key));
        m_program.main->StartCommand();
    } else {
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        // 100000 bytes of 'e' stand for the user's earlier file under the target name.
        earlier.write(QByteArray(100000, 'e'));
        earlier.close();
        key = queue(path, {}, {}, u"keep"_s);
    }
    QCOMPARE(fileOf(key), target); // "Overwrite" kept the name
    // The target's content before the outcome: the 100000-byte earlier file, or the 4000-byte
    // finished download in the restart row.
    const QByteArray before = fileBytes(target);
    if (action == u"stop"_s) {
        QTRY_VERIFY(statusOf(key).startsWith(u"Downloading ("_s));
        m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(key));
        m_program.main->StopCommand();
    }
    // Whether it failed or was stopped, the job must not have replaced the target.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), ends, 10000);
    QCOMPARE(fileBytes(target), before);
    // The sizes confirm which earlier file is being protected.
    QCOMPARE(before.size(), action == u"restart"_s ? 4000 : 100000);
    // Delete of the row takes its partial download with it, and only that.
    m_program.main->listviewDownload->selectRow(m_program.main->jobs()->RowOf(key));
    m_program.main->DeleteCommand();
    // Deleting the row takes its partial download with it.
    QVERIFY(!QFile::exists(target + u".part"_s));
    QCOMPARE(fileBytes(target), before);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // Refusals are cleared so later tests get normal answers from the origin.
    m_origin.refused.clear();
}

// Two conversion cases: one started from a Pending row, and one whose rerun fails after an earlier
// success.
void tst_Jobs::conversionKeepsEveryFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a conversion started again from Pending...") << u"pending"_s;
    QTest::newRow("a failed conversion whose output existed before") << u"failAfterSuccess"_s;
}

// A conversion must never write onto its input, must keep its output name across starts, and on
// failure must remove only what it made itself.
void tst_Jobs::conversionKeepsEveryFile()
{
    // A conversion never writes onto its input, keeps its output's name for
    // every start, and a failure removes only what it made itself.
    QFETCH(QString, how);
    QVERIFY(QDir().mkpath(m_downloads));
    // The input sits in the downloads folder, next to where the output will go.
    const QString input = makeClip(m_downloads + u"movie.mp4"_s, 2);
    const QByteArray inputBytes = fileBytes(input);
    QVERIFY(inputBytes.size() > 1000);
    const QString avi = u"AVI - DivX Video Standard (*.avi)"_s;
    JobListModel* jobs = m_program.main->jobs();

    // Opens the convert dialog on the input with AVI output into the downloads folder. The new row
    // is the last one, and its key is returned.
    const auto convert = [&] {
        frmConvertnew* dialog = m_program.main->OpenConvertDialog(input);
        dialog->txtOutputPath->setText(m_downloads);
        dialog->ComboConvertType->setText(avi);
        dialog->btnConvert->click();
        return jobs->KeyAt(jobs->Count() - 1);
    };
    if (how == u"pending"_s) {
        // The stalled download holds the only place, so the conversion has to wait.
        const QString blocker = queue(u"/stall/100000"_s);
        const QString key = convert();
        QCOMPARE(statusOf(key), JobStates::Pending);
        // The output name is reserved as soon as the row is made.
        QCOMPARE(jobs->Cell(key, JobListModel::Name), u"movie(1).avi"_s); // reserved at once
        m_program.main->listviewDownload->selectRow(jobs->RowOf(key));
        // Start with no free place leaves the row Pending and its reserved name unchanged.
        m_program.main->StartCommand(); // still no place
        QCOMPARE(statusOf(key), JobStates::Pending);
        QCOMPARE(jobs->Cell(key, JobListModel::Name), u"movie(1).avi"_s);
        m_program.main->listviewDownload->selectRow(jobs->RowOf(blocker));
        // Stopping the blocker frees the place, and the waiting conversion starts.
        m_program.main->StopCommand();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 30000);
        QCOMPARE(fileOf(key), m_downloads + u"movie(1).avi"_s);
        QVERIFY(QFileInfo(fileOf(key)).size() > 0);
        // The input is byte-identical after the conversion.
        QCOMPARE(fileBytes(input), inputBytes);
        return;
    }
    // failAfterSuccess: a first conversion must succeed, so there is an output to protect.
    const QString key = convert();
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Finished, 30000);
    const QString output = fileOf(key);
    const QByteArray outputBytes = fileBytes(output);
    QVERIFY(outputBytes.size() > 1000);
    // The input is spoiled; the row is started again and fails.
    QFile spoiled(input);
    QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 5000 bytes of 'x' cannot be converted, so the rerun must fail.
    spoiled.write(QByteArray(5000, 'x'));
    spoiled.close();
    m_program.main->listviewDownload->selectRow(jobs->RowOf(key));
    m_program.main->StartCommand();
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(key), JobStates::Failed, 30000);
    // The tool tip states the converter's failure.
    QVERIFY2(toolTipOf(key).contains(u"the converter failed"_s), qPrintable(toolTipOf(key)));
    QCOMPARE(fileOf(key), output); // the same output name
    QCOMPARE(fileBytes(output), outputBytes);
    // The earlier output survives unchanged, and the failed run left no second .avi.
    QCOMPARE(QDir(m_downloads).entryList({u"*.avi"_s}), QStringList{u"movie(1).avi"_s});
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
}

// Stop followed at once by Delete removes the row and frees the place, while the runner lives
// until the converter has closed its file and ended; its partial output is then removed.
void tst_Jobs::stoppedConversionClosesItsFileThenGoes()
{
    // Stop asks the converter to end and close its file; the row may be
    // deleted at once, and the converter is still let end by itself, its
    // partial output removed.
    QVERIFY(QDir().mkpath(m_downloads));
    // 60 seconds at 640x480 keeps the converter running while Stop and Delete are issued.
    const QString input = makeClip(m_downloads + u"long.mp4"_s, 60, u"640x480"_s);
    frmConvertnew* dialog = m_program.main->OpenConvertDialog(input);
    dialog->txtOutputPath->setText(m_downloads);
    dialog->ComboConvertType->setText(u"AVI - DivX Video Standard (*.avi)"_s);
    dialog->btnConvert->click();
    JobListModel* jobs = m_program.main->jobs();
    const QString key = jobs->KeyAt(0);
    // The wait ends once the status reports converting at a percentage other than 1.
    QTRY_VERIFY_WITH_TIMEOUT(statusOf(key).startsWith(u"Converting ("_s) && statusOf(key) != JobStates::Converting(1),
                             20000);
    // Exactly one converter child is running; its pid is checked after the runner goes.
    const QList<pid_t> converters = childrenNamed(::getpid(), "avformat.dll");
    QCOMPARE(converters.size(), 1);
    // The QPointer shows whether the runner still exists after the row is gone.
    QPointer<Job> runner = m_program.main->scheduler()->WorkingForms().value(key);
    QCOMPARE(jobs->Cell(key, JobListModel::Name), u"long(1).avi"_s);
    // The partial output is written under "long(1).part.avi" while the converter runs.
    QTRY_VERIFY(QFileInfo(m_downloads + u"long(1).part.avi"_s).size() > 0);
    m_program.main->listviewDownload->selectRow(0);
    // Stop is followed by Delete on the same selected row, with no wait between them.
    m_program.main->StopCommand();
    m_program.main->DeleteCommand();
    QCOMPARE(jobs->Count(), 0);
    QCOMPARE(m_program.main->scheduler()->ProcessCount(), 0);
    // The row is gone, but the runner waits for the converter to finish with its file.
    QVERIFY(runner); // still there: the converter is closing its file
    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 10000);
    // The converter ended by the time its runner was destroyed.
    QVERIFY(!alive(converters.first()));
    // The partial output was removed, and no final output exists.
    QCOMPARE(QDir(m_downloads).entryList({u"*.avi"_s}), QStringList());
    // The input clip is left in place.
    QVERIFY(QFile::exists(input));
}

// Creates the application object and runs the private slots in their declared order, each wrapped
// in init and cleanup.
QTEST_MAIN(tst_Jobs)
#include "tst_jobs.moc"
