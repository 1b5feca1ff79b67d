// Desktop notifications, against a private D-Bus session bus with a small
// notification server of the test's own: what is said when a job ends or a
// video is found while the window is hidden, what a click does, the setting
// that turns them off, and the tray's message where no server answers.

#include "TestSupport.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "streams/FrameGrab.h"
#include "controls/TextEX.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "ui/frmDownload.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/PowerControl.h"
#include "jobs/Schedule.h"
#include "ui/frmCountdown.h"
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include "ui/frmOptions.h"
#include "ui/JobListView.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The desktop's notification service, as far as the program uses it.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One record per Notify request, in the order they arrive; tests read the first with at(0) or
    // the newest with last().
    struct Call
    {
        QString summary;
        QString body;
        QStringList actions;
        // The id handed back to the caller; a test passes it to ActionInvoked to stand for a click
        // on that notification.
        uint id;
        QSize image; // of the picture it carries; invalid: none
    };
    // Cleared in init, because the server lives for the whole run; QTRY_COMPARE on a size of 1
    // relies on each test counting from zero.
    QList<Call> calls;

public Q_SLOTS:
    // Exported as the interface's Notify method through ExportAllSlots, so the argument list has
    // to match the one the client sends or the call does not reach this slot.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(app);
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        // A replacing call keeps the id it replaces; a new one gets 100 plus the number of earlier
        // calls, so the first is 100 and the second 101, and no new id is zero.
        const uint id = replaces ? replaces : uint(calls.size()) + 100;
        // Stays null when no image-data hint is sent, which makes the recorded size invalid.
        NotificationImage image;
        if (hints.contains(u"image-data"_s))
            hints.value(u"image-data"_s).value<QDBusArgument>() >> image;
        // The pixels are what the header says they are.
        const bool whole = !image.isNull() && image.channels == 3 && image.bitsPerSample == 8 &&
                           image.rowstride >= image.width * 3 && image.data.size() == qsizetype(image.rowstride) * image.height;
        // Records the picture's size only when its header agrees with its bytes. For example,
        // width 100 and height 90 at rowstride 300 need exactly 27000 bytes; any other count is
        // recorded as no picture and fails a row that expects a frame.
        calls.append({summary, body, actions, id, whole ? QSize(image.width, image.height) : QSize()});
        return id;
    }
    // Advertises actions and a body, so a client that checks these can offer the default and
    // cancel actions the tests click.
    QStringList GetCapabilities() { return {u"actions"_s, u"body"_s}; }

Q_SIGNALS:
    // Emitted by the tests themselves, with a recorded id and "default" or "cancel", in place of a
    // user's click.
    void ActionInvoked(uint id, const QString& action);
    // Declared with the interface; none of these tests emits it.
    void NotificationClosed(uint id, uint reason);
};

// logind, as far as the program uses it: records what it is asked.
class StandInLogin : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Each request as text with its argument, for example Suspend(false), compared whole with the
    // data row's call.
    QStringList calls;
public Q_SLOTS:
    // Only records the request and returns, so on this bus a suspend or power-off request gets an
    // answer and changes nothing on the machine.
    void Suspend(bool interactive) { calls << u"Suspend(%1)"_s.arg(interactive ? u"true"_s : u"false"_s); }
    void PowerOff(bool interactive) { calls << u"PowerOff(%1)"_s.arg(interactive ? u"true"_s : u"false"_s); }
};

// A tray that records its messages.
struct RecordingTray : TaskBarIcon::Backend
{
    // Points at the test's m_trayMessages, which lives longer than each window that owns this
    // tray.
    QStringList* messages;
    explicit RecordingTray(QStringList* into) : messages(into) {}
    void add(const QIcon&, const QString&) override {}
    void modify(const QIcon&, const QString&) override {}
    void remove() override {}
    // Stores "title | text", the form that theTraySaysItWhereNoServerAnswers matches with
    // startsWith.
    void message(const QString& title, const QString& text) override { *messages << title + u" | "_s + text; }
};

} // namespace

class tst_Notifications : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Builds a fresh options object and window for every test function, hidden to the tray, with
    // both D-Bus clients on the private bus.
    void init();
    void cleanup();
    void endedJobsAreSaidWhileHidden_data();
    void endedJobsAreSaidWhileHidden();
    void aFoundVideoIsSaidAndAClickShowsItsDialog();
    void nothingIsSaidWhenOffOrWhenTheWindowShows_data();
    void nothingIsSaidWhenOffOrWhenTheWindowShows();
    void theTraySaysItWhereNoServerAnswers();
    void whenAllIsDoneACountdownThenTheAction_data();
    void whenAllIsDoneACountdownThenTheAction();
    void theNotificationsCancelKeepsEverything();
    void aRefusedPowerOffIsSaid();

private:
    // Adds a download of path and waits for its end.
    QString download(const QString& path);
    // With the clock of the test and the action when all is done (and a
    // scheduled start, when asked), a download's end brings the countdown.
    bool countdownAfterADownload(QDateTime& clock, int whenDone, bool start = false);

    // Holds the program home, the served folder, the bus socket and the downloads folder for the
    // whole run.
    QTemporaryDir m_dir;
    QString m_app;
    // The private dbus-daemon process; m_address is the address it reports.
    QProcess m_bus;
    QString m_address;
    NotificationServer m_server;
    StandInLogin m_login;
    MiniOrigin m_origin;
    QStringList m_trayMessages;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_window;
    // Numbers each window's client connection, because connectToBus with a name already in use
    // gives back that same connection.
    int m_connections = 0;
};

void tst_Notifications::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_app = PrepareProgramHome(m_dir.path());
    // Two jobs may run at once, and a new job starts without waiting.
    QVERIFY(WriteSettings(m_app, "[Download]\nMax simultaneous jobs=2\nDownload immediately=1\n"));
    // Port 0 lets the system choose a port; the tests build URLs from serverPort().
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    // Makes /len/404 answer 404, the status the "failed" row expects in the body.
    m_origin.refused.insert("/len/404", 404);
    m_origin.servedFolder = m_dir.filePath(u"served"_s);
    QVERIFY(QDir().mkpath(m_origin.servedFolder));
    // Writes a five-second 640x360 H.264 clip into the served folder; /file/clip.mp4 serves it,
    // and it is the source of the frame the "with its frame" row expects.
    QVERIFY(RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=640x360:rate=25"_s, u"-t"_s,
                     u"5"_s, u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"clip.mp4"_s},
                    m_origin.servedFolder));

    // A session bus of the test's own.
    m_address = StartPrivateBus(m_bus, m_dir.filePath(u"bus"_s));
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon is needed (the set-up scripts install it)");
    QDBusConnection server = QDBusConnection::connectToBus(m_address, u"server"_s);
    QVERIFY(server.isConnected());
    // Signals are exported as well, so that ActionInvoked emitted here reaches the program's
    // client.
    QVERIFY(server.registerObject(DesktopNotifications::Path, &m_server,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    QVERIFY(server.registerService(DesktopNotifications::Service));
    QVERIFY(server.registerObject(PowerControl::Path, &m_login, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(PowerControl::Service));
}

void tst_Notifications::cleanupTestCase()
{
    // Disconnects before the bus is killed; waitForFinished then reaps the daemon.
    QDBusConnection::disconnectFromBus(u"server"_s);
    m_bus.kill();
    m_bus.waitForFinished();
}

void tst_Notifications::init()
{
    m_server.calls.clear();
    m_login.calls.clear();
    m_trayMessages.clear();
    m_options = std::make_unique<frmOptions>(m_app, m_app + u"setting.ini"_s, m_dir.path());
    ChangeSettings(m_options->settings(), [this](Settings::Values& v) { v.downloadPath = m_dir.filePath(u"downloads/"_s); });
    auto* bridge = new SnifferVC(m_app + u"Core.dll"_s, m_dir.filePath(u"ep.sock"_s));
    auto* tray = new TaskBarIcon(std::make_unique<RecordingTray>(&m_trayMessages));
    m_window = std::make_unique<frmMain>(m_options.get(), m_app, nullptr, bridge, tray);
    // client1, client2 and so on: one new connection per test, shared by notifications and power
    // control.
    const QString name = u"client%1"_s.arg(++m_connections);
    m_window->setNotifications(new DesktopNotifications(QDBusConnection::connectToBus(m_address, name)));
    // Never the machine's own logind.
    m_window->setPowerControl(new PowerControl(QDBusConnection::connectToBus(m_address, name)));
    QVERIFY(m_window->Load());
    m_window->TaskBarIcon1()->setEnabled(true);
    // Hidden to the tray, the state in which ended jobs are expected to be said.
    m_window->hide(); // to the tray
}

void tst_Notifications::cleanup()
{
    // The window goes first, since it was given a raw pointer to the options.
    m_window.reset();
    m_options.reset();
}

QString tst_Notifications::download(const QString& path)
{
    JobScheduler::DownloadRequest request;
    request.url = u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path);
    request.folder = m_dir.filePath(u"downloads/"_s);
    // The last path segment plus ".flv", so /len/1000 gives 1000.flv and /file/clip.mp4 gives
    // clip.mp4.flv, the names the expected summaries use.
    request.fileName = path.section(u'/', -1) + u".flv"_s;
    request.format = u"Original Format(No Conversion)(*.flv)"_s;
    m_window->scheduler()->setTimings({0, -1, 10});
    const QString key = m_window->scheduler()->AddDownload(request, true);
    // Waits up to 15 s for either a finished state or Failed, so the 404 row still gets its key
    // back.
    if (!QTest::qWaitFor([&] { return JobStates::IsFinished(m_window->jobs()->State(key)) ||
                                      m_window->jobs()->State(key) == JobState::Failed; }, 15000))
        return {};
    return key;
}

bool tst_Notifications::countdownAfterADownload(QDateTime& clock, int whenDone, bool start)
{
    // Captures the caller's clock by reference, so moving it with addSecs changes what the
    // schedule sees on its next Tick.
    m_window->schedule()->setClock([&clock] { return clock; });
    ChangeSettings(m_options->settings(), [whenDone, start](Settings::Values& v) {
        v.whenDone = whenDone;
        v.scheduleStart = start;
    });
    Q_EMIT m_options->settingChanged(); // as Apply does
    m_window->schedule()->Tick();
    // The countdown is waited for only if the download ended; this waits up to 10 s for it to
    // show.
    return !download(u"/len/1000"_s).isEmpty() &&
           QTest::qWaitFor([this] { return m_window->countdown()->isVisible(); }, 10000);
}

void tst_Notifications::endedJobsAreSaidWhileHidden_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QSize>("image"); // the frame it carries
    QTest::newRow("finished") << u"/len/1000"_s << u"Finished: 1000.flv"_s << u"Saved in "_s << QSize();
    QTest::newRow("failed") << u"/len/404"_s << u"Failed: 404.flv"_s << u"HTTP 404"_s << QSize();
    QTest::newRow("finished video, with its frame")
        << u"/file/clip.mp4"_s << u"Finished: clip.mp4.flv"_s << u"Saved in "_s << QSize(FrameGrabber::Width, 90);
}

void tst_Notifications::endedJobsAreSaidWhileHidden()
{
    QFETCH(QString, path);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QSize, image);
    const QString key = download(path);
    QVERIFY(!key.isEmpty());
    // Exactly one notification: the download's end and nothing else.
    QTRY_COMPARE(m_server.calls.size(), 1);
    QVERIFY2(m_server.calls.at(0).summary == summary, qPrintable(m_server.calls.at(0).summary + u" / "_s + m_server.calls.at(0).body));
    QVERIFY2(m_server.calls.at(0).body.contains(body), qPrintable(m_server.calls.at(0).body));
    QVERIFY(m_server.calls.at(0).actions.contains(u"default"_s));
    // The first two rows expect no picture, and the video row expects one of the frame grabber's
    // width and 90 rows.
    QCOMPARE(m_server.calls.at(0).image, image);
    QVERIFY(!m_window->isVisible());
    // A click on it shows the window with the job's row selected.
    Q_EMIT m_server.ActionInvoked(m_server.calls.at(0).id, u"default"_s);
    QTRY_VERIFY(m_window->isVisible());
    // The click selects the row of this job's key.
    QCOMPARE(m_window->listviewDownload->SelectedRow(), m_window->jobs()->RowOf(key));
    // The desktop server answered, so the tray shows no message of its own.
    QVERIFY(m_trayMessages.isEmpty());
}

void tst_Notifications::aFoundVideoIsSaidAndAClickShowsItsDialog()
{
    m_window->acceptance()->PopDownloadWindow(u"http://127.0.0.1:%1/len/2000000/found.flv"_s.arg(m_origin.serverPort()));
    QTRY_COMPARE(m_server.calls.size(), 1);
    QVERIFY2(m_server.calls.at(0).summary.startsWith(u"Found: "_s), qPrintable(m_server.calls.at(0).summary));
    // 2000000 bytes is 2000000 / 1048576 ≈ 1.907 MB, given as 1.91MB.
    QCOMPARE(m_server.calls.at(0).body, u"File Size:1.91MB"_s);
    Q_EMIT m_server.ActionInvoked(m_server.calls.at(0).id, u"default"_s);
    QTRY_VERIFY(m_window->isVisible());
    // The dialog is looked up among the window's children and has to be on the screen.
    auto* dialog = m_window->findChild<frmDownload*>();
    QVERIFY(dialog && dialog->isVisible());
}

void tst_Notifications::nothingIsSaidWhenOffOrWhenTheWindowShows_data()
{
    QTest::addColumn<bool>("settingOff");
    QTest::newRow("the setting is off") << true;
    QTest::newRow("the window is on the screen") << false;
}

void tst_Notifications::nothingIsSaidWhenOffOrWhenTheWindowShows()
{
    QFETCH(bool, settingOff);
    if (settingOff)
        ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.notifications = false; });
    else
        m_window->show();
    // This first download is not expected to be said, since the setting is off or the window
    // shows.
    QVERIFY(!download(u"/len/1000"_s).isEmpty());
    // The next job, with notifications on and the window hidden, is the only one said.
    ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.notifications = true; });
    m_window->hide();
    QVERIFY(!download(u"/len/2000"_s).isEmpty());
    // A single call in all shows that the first download added nothing.
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.at(0).summary, u"Finished: 2000.flv"_s);
    QVERIFY(m_trayMessages.isEmpty());
}

void tst_Notifications::theTraySaysItWhereNoServerAnswers()
{
    // A bus with no notification service on it: the tray's message instead.
    QTemporaryDir empty;
    QProcess bus;
    // A second bus with nothing registered on it.
    const QString address = StartPrivateBus(bus, empty.filePath(u"bus"_s));
    QVERIFY(!address.isEmpty());
    // From here notifications go to the empty bus, so m_server hears nothing.
    m_window->setNotifications(new DesktopNotifications(QDBusConnection::connectToBus(address, u"lonely"_s)));
    const QString key = download(u"/len/1000"_s);
    QTRY_COMPARE(m_trayMessages.size(), 1);
    QVERIFY2(m_trayMessages.at(0).startsWith(u"Finished: 1000.flv | Saved in "_s), qPrintable(m_trayMessages.at(0)));
    QVERIFY(m_server.calls.isEmpty());
    // A click on the message shows the job.
    Q_EMIT m_window->TaskBarIcon1()->MessageClicked();
    // Checked at once, not retried: the click shows the window before MessageClicked returns.
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->listviewDownload->SelectedRow(), m_window->jobs()->RowOf(key));
    // Tears down this test's bus; the window's power control is still on the main bus.
    QDBusConnection::disconnectFromBus(u"lonely"_s);
    bus.kill();
    bus.waitForFinished();
}

void tst_Notifications::whenAllIsDoneACountdownThenTheAction_data()
{
    QTest::addColumn<int>("whenDone");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("says");
    // The argument is false in both expected calls; quitting expects no call at all.
    QTest::newRow("suspend") << int(Schedule::WhenDone::Suspend) << u"Suspend(false)"_s
                             << u"Tarvolo will suspend the computer in 60 s."_s;
    QTest::newRow("power off") << int(Schedule::WhenDone::PowerOff) << u"PowerOff(false)"_s
                               << u"Tarvolo will power off the computer in 60 s."_s;
    QTest::newRow("quit") << int(Schedule::WhenDone::Quit) << QString() << u"Tarvolo will quit in 60 s."_s;
}

void tst_Notifications::whenAllIsDoneACountdownThenTheAction()
{
    QFETCH(int, whenDone);
    QFETCH(QString, call);
    QFETCH(QString, says);
    QDateTime clock(QDate(2026, 12, 14), QTime(12, 0));
    QVERIFY(countdownAfterADownload(clock, whenDone, true));
    // The tray's tool tip says what the timetable does next.
    QCOMPARE(m_window->TaskBarIcon1()->Tip(), u"Tarvolo - Next: waiting jobs start Tue 02:00"_s);
    // The notice and the notification say what comes, and offer Cancel.
    QCOMPARE(m_window->countdown()->lblCountdown->text(), says);
    // any_of, because the finished job's own notification can come before the countdown's.
    QTRY_VERIFY(std::any_of(m_server.calls.cbegin(), m_server.calls.cend(),
                            [&](const NotificationServer::Call& c) { return c.summary == says; }));
    QVERIFY(m_server.calls.last().actions.contains(u"cancel"_s));

    // 59 s into the 60 s countdown: the notice reads 1 s left and nothing has been done yet.
    clock = clock.addSecs(59);
    m_window->schedule()->Tick();
    QVERIFY(m_window->countdown()->lblCountdown->text().endsWith(u" in 1 s."_s));
    QVERIFY(m_login.calls.isEmpty());
    QVERIFY(!m_window->exiting());
    // The 60th second ends the countdown and carries out the action.
    clock = clock.addSecs(1);
    m_window->schedule()->Tick();
    QVERIFY(!m_window->countdown()->isVisible());
    if (call.isEmpty()) {
        QVERIFY(m_window->exiting());
        QVERIFY(m_login.calls.isEmpty()); // quitting asks logind nothing
    } else {
        QTRY_COMPARE(m_login.calls, QStringList{call});
        QVERIFY(!m_window->exiting());
    }
}

void tst_Notifications::theNotificationsCancelKeepsEverything()
{
    QDateTime clock(QDate(2026, 12, 14), QTime(12, 0));
    QVERIFY(countdownAfterADownload(clock, int(Schedule::WhenDone::PowerOff)));
    QTRY_VERIFY(!m_server.calls.isEmpty() && m_server.calls.last().actions.contains(u"cancel"_s));
    QSignalSpy cancelled(m_window->schedule(), &Schedule::CountdownCancelled);
    // The notification's cancel action, standing for a click on Cancel.
    Q_EMIT m_server.ActionInvoked(m_server.calls.last().id, u"cancel"_s);
    QTRY_COMPARE(cancelled.count(), 1);
    QVERIFY(!m_window->countdown()->isVisible());
    clock = clock.addSecs(120);
    m_window->schedule()->Tick();
    // The next job's end counts down anew; the window's Cancel ends that one.
    QVERIFY(!download(u"/len/2000"_s).isEmpty());
    QTRY_VERIFY(m_window->countdown()->isVisible());
    m_window->countdown()->cmdCancel->click();
    // Compared without a retry: the button's click emits the signal straight away.
    QCOMPARE(cancelled.count(), 2);
    clock = clock.addSecs(120);
    m_window->schedule()->Tick();
    QVERIFY(m_login.calls.isEmpty());
    QVERIFY(!m_window->exiting());
}

void tst_Notifications::aRefusedPowerOffIsSaid()
{
    // A bus without logind: the failure is said, nothing else happens.
    QTemporaryDir empty;
    QProcess bus;
    const QString address = StartPrivateBus(bus, empty.filePath(u"bus"_s));
    QVERIFY(!address.isEmpty());
    // Only power control moves to the bus without logind; notifications stay on the main bus,
    // where the failure is looked for.
    m_window->setPowerControl(new PowerControl(QDBusConnection::connectToBus(address, u"nologind"_s)));
    QDateTime clock(QDate(2026, 12, 14), QTime(12, 0));
    QVERIFY(countdownAfterADownload(clock, int(Schedule::WhenDone::PowerOff)));
    clock = clock.addSecs(60);
    m_window->schedule()->Tick();
    // The failure shows in the status text and is also sent as a notification.
    QTRY_VERIFY(m_window->statusText().startsWith(u"Could not power off: "_s));
    QTRY_VERIFY(std::any_of(m_server.calls.cbegin(), m_server.calls.cend(), [](const NotificationServer::Call& c) {
        return c.summary.startsWith(u"Could not power off: "_s);
    }));
    QVERIFY(!m_window->exiting());
    QDBusConnection::disconnectFromBus(u"nologind"_s);
    bus.kill();
    bus.waitForFinished();
}

QTEST_MAIN(tst_Notifications)
#include "tst_notifications.moc"
