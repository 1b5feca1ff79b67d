// A desktop with no tray (GNOME without its AppIndicator extension), one
// whose tray host comes later, and one whose tray host restarts, against a
// private session bus where the test registers and drops the status notifier
// watcher's name as a tray host does. The window stays reachable: "Minimise
// to system tray" and "Close to system tray" minimise it while no tray is
// there, a window hidden in a tray that goes away comes back, it is said
// once, and the icon is shown anew when a host comes or comes back.

#include "TestSupport.h"
#include "desktop/TrayHostWatch.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"
#include "ui/frmOptions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A notification area the toolkit says is not there; what it is asked is logged.
struct AbsentTray : TaskBarIcon::Backend
{
    explicit AbsentTray(QStringList* into) : log(into) {}
    void add(const QIcon&, const QString&) override { *log << u"add"_s; }
    void modify(const QIcon&, const QString&) override {}
    void remove() override { *log << u"remove"_s; }
    bool available() const override { return false; }
    QStringList* log;
};

const QString NoTray = u"There is no system tray on this desktop"_s;

} // namespace

class tst_NoTray : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noTrayAtStartKeepsTheWindowReachable();
    void aTrayHostThatComesLater();
    void aTrayHostThatRestarts();

private:
    // The tray host's name on the bus, taken or given up, and the watch told.
    void host(bool present);

    QTemporaryDir m_dir;
    QString m_app;
    QProcess m_bus;
    QString m_address;
    QStringList m_log;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_window;
    TrayHostWatch* m_watch = nullptr;
    int m_connections = 0;
};

void tst_NoTray::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_app = PrepareProgramHome(m_dir.path());
    // Both tray options on, as a user who keeps Tarvolo in the tray has them.
    QVERIFY(WriteSettings(m_app, "[General]\nMinimise to system tray=1\nClose to system tray=1\n"));
    m_address = StartPrivateBus(m_bus, m_dir.filePath(u"bus"_s));
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon is needed (the set-up scripts install it)");
    QVERIFY(QDBusConnection::connectToBus(m_address, u"host"_s).isConnected());
}

void tst_NoTray::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"host"_s);
    m_bus.kill();
    m_bus.waitForFinished();
}

void tst_NoTray::init()
{
    m_log.clear();
    m_options = std::make_unique<frmOptions>(m_app, m_app + u"setting.ini"_s, m_dir.path());
    auto* tray = new TaskBarIcon(std::make_unique<AbsentTray>(&m_log));
    m_window = std::make_unique<frmMain>(m_options.get(), m_app, nullptr, nullptr, tray);
    m_watch = new TrayHostWatch(QDBusConnection::connectToBus(m_address, u"w%1"_s.arg(++m_connections)));
    m_window->setTrayHostWatch(m_watch);
    QVERIFY(m_window->Load());
}

void tst_NoTray::cleanup()
{
    m_window.reset();
    m_options.reset();
    host(false);
}

void tst_NoTray::host(bool present)
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, u"host"_s);
    if (present == bus.interface()->isServiceRegistered(TrayHostWatch::Service).value())
        return;
    if (!m_window) {
        present ? bus.registerService(TrayHostWatch::Service) : bus.unregisterService(TrayHostWatch::Service);
        return;
    }
    QSignalSpy told(m_watch, present ? &TrayHostWatch::Appeared : &TrayHostWatch::Gone);
    QVERIFY(present ? bus.registerService(TrayHostWatch::Service) : bus.unregisterService(TrayHostWatch::Service));
    QVERIFY(told.wait(5000));
}

void tst_NoTray::noTrayAtStartKeepsTheWindowReachable()
{
    QVERIFY(!m_window->trayAvailable());
    QVERIFY(m_log.isEmpty()); // no icon where nothing would show it
    QVERIFY2(m_window->statusText().startsWith(NoTray), qPrintable(m_window->statusText()));
    // Neither tray option hides the window: it is minimised, and stays open.
    m_window->MinimizeClicked();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    m_window->showNormal();
    m_window->ExitClicked();
    QVERIFY(!m_window->isHidden());
    QVERIFY(m_window->isMinimized());
    // It was said once: a later status is not overwritten by it.
    m_window->ShowStatus(u"Something else."_s, 20000);
    m_window->MinimizeClicked();
    QCOMPARE(m_window->statusText(), u"Something else."_s);
}

void tst_NoTray::aTrayHostThatComesLater()
{
    QVERIFY(!m_window->trayAvailable());
    host(true);
    QVERIFY(m_window->trayAvailable());
    QCOMPARE(m_log, QStringList{u"add"_s});
    // Now the tray can bring the window back: it hides there.
    m_window->MinimizeClicked();
    QVERIFY(m_window->isHidden());
}

void tst_NoTray::aTrayHostThatRestarts()
{
    host(true);
    m_window->ExitClicked();
    QVERIFY(m_window->isHidden());
    m_log.clear();
    // The host goes: the window comes back where it can be reached.
    host(false);
    QVERIFY(!m_window->isHidden());
    QVERIFY(!m_window->trayAvailable());
    QVERIFY2(m_window->statusText().startsWith(NoTray), qPrintable(m_window->statusText()));
    // It comes back: the icon is shown anew, as the new host knows none.
    host(true);
    QCOMPARE(m_log.last(), u"add"_s);
    QVERIFY(m_window->trayAvailable());
    m_window->MinimizeClicked();
    QVERIFY(m_window->isHidden());
}

QTEST_MAIN(tst_NoTray)
#include "tst_notray.moc"
