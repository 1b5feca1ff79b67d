// The main window offscreen, with the options dialog on a settings file of
// the test's own and a recording stand-in for the tray.

#include "Seat.h"
#include "TestSupport.h"
#include "FolderOrigin.h"
#include "MiniOrigin.h"
#include "Media.h"
#include "NullTray.h"
#include "ui/frmDownload.h"
#include "controls/ComboXP.h"
#include "controls/PictureButton.h"
#include "controls/TextEX.h"
#include "detection/SnifferVC.h"
#include "detection/VideoDetector.h"
#include "ui/GuidePage.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "ui/DetailsPane.h"
#include "ui/JobListView.h"
#include "ui/StartInitial.h"
#include "ui/TaskBarIcon.h"
#include "jobs/JobScheduler.h"
#include "ui/frmMain.h"
#include "ui/BrowserPanel.h"
#include "ui/frmOptions.h"
#include "ui/frmLinks.h"
#include "ui/frmConvertnew.h"
#include "detection/Acceptance.h"
#include "ui/frmNotOffered.h"
#include "detection/NotOfferedList.h"
#include "detection/LinkBatch.h"

#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QMimeData>
#include <QScopeGuard>
#include <QTableView>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Scans every widget, children as well as top-level windows, and returns the first visible
// QMessageBox with the given object name, or nullptr when there is none; callers QVERIFY the
// result before reading its text, so a missing box fails the test cleanly instead of crashing it.
QMessageBox* visibleBox(const QString& name)
{
    for (QWidget* w : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // Hidden boxes are skipped, so a box that was closed but not yet deleted does not match a
        // later search for the same name.
        if (box && box->isVisible() && box->objectName() == name)
            return box;
    }
    return nullptr;
}

} // namespace

// Each private slot is one test. init and cleanup run around every slot, so each test gets a fresh
// frmOptions and, once it calls makeWindow, a fresh frmMain. The temporary folder and the
// environment variables set in initTestCase are shared by all of them.
class tst_frmMain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void refusesToRunWithoutCoreDll();
    void browserPanelSaysWhereEachBrowserStands();
    void secondInstanceLockIsRefused();
    void downloadFolderIsCreated();
    void folderWithMissingParentIsRefused();
    void pagesSwitch();
    void closeToTrayAndBack();
    void exitQuestionWithPendingRow();
    void settingChangedSetsJobLimit_data();
    void settingChangedSetsJobLimit();
    void settingsTakeEffectAtTheirMoment_data();
    void settingsTakeEffectAtTheirMoment();
    void minimiseToTrayTickedThenCancelled();
    void headerTitlesShorten();
    void sitesAreAppliedAndShown_data();
    void sitesAreAppliedAndShown();
    void segmentsOfAStreamAreNotOffered();
    void offersLeaveTheKeyboardUnlessAsked_data();
    void offersLeaveTheKeyboardUnlessAsked();
    void protectedStreamIsSaid();
    void pastedLinks_data();
    void pastedLinks();
    void f6MovesBetweenPanes();
    void aWholeTaskByTheKeyboard();
    void rowMenuByKeyboard_data();
    void rowMenuByKeyboard();
    void rowsMoveByKeysMenuAndDrag();
    void manyLinks_data();
    void manyLinks();
    void aRowsOwnSpeedLimit();
    void aPageGoesToYtdlp_data();
    void aPageGoesToYtdlp();

private:
    // Points the settings' download path at the given folder, then builds m_window over m_options,
    // so the window's Load reads that folder.
    void makeWindow(const QString& downloadFolder);
    // The window, loaded, on its download page, shown and with the keyboard.
    bool openWithTheKeyboard()
    {
        // The folder ends with a slash, the form DownloadPath keeps (downloadFolderIsCreated
        // compares against it).
        makeWindow(m_dir.path() + u'/');
        // Load returns false when the download folder cannot be used; the caller turns that bool
        // into a QVERIFY.
        if (!m_window->Load())
            return false;
        m_window->ShowDownloadPage();
        m_window->show();
        m_window->activateWindow();
        // Keyboard tests need the window to be the active one; this returns false where it never
        // becomes active, and every caller runs SKIP_WITHOUT_SEAT first.
        return QTest::qWaitForWindowActive(m_window.get());
    }

    // The scratch root for the whole run: HOME, the XDG runtime and config folders, the app folder
    // and its setting.ini all live inside it and go with it.
    QTemporaryDir m_dir;
    // Ends with '/', so file names are appended directly, as in m_app + "setting.ini".
    QString m_app;
    // Rebuilt in init for every test and reset in cleanup only after the window, because the
    // window is handed its raw pointer.
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_window;
    bool m_quitCalled = false;
};

void tst_frmMain::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The instance lock lives under the runtime folder; secondInstanceLockIsRefused checks that
    // the lock path starts with m_dir.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    // The main window sets up browsers found in the home folder: use an empty one.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    // The "startup" setting case counts files in XDG_CONFIG_HOME/autostart, so pointing it here
    // keeps such entries inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
    // Shared app folder: frmOptions, SnifferVC and StartInitial::CheckRequisites all look for
    // their files here.
    m_app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(m_app));
    // Written once for the whole run: monitor engine on and one job at a time.
    // settingsTakeEffectAtTheirMoment puts these bytes back after each of its rows, and manyLinks
    // relies on the single job slot.
    QFile ini(m_app + u"setting.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nEnable video monitor engine=1\n[Download]\nMax simultaneous jobs=1\n");
}

void tst_frmMain::init()
{
    // Options are read afresh from setting.ini before each test, so a change one test makes in
    // memory does not leak into the next.
    m_options = std::make_unique<frmOptions>(m_app, m_app + u"setting.ini"_s, m_dir.path());
}

void tst_frmMain::cleanup()
{
    // Message boxes a failed test left open are closed first, so the next test's visibleBox cannot
    // find a stale one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w))
            w->close();
    }
    // The window goes before the options, since it holds a raw pointer to m_options.
    m_window.reset();
    m_options.reset();
}

void tst_frmMain::makeWindow(const QString& downloadFolder)
{
    // The folder is changed through the settings object before the window exists, so Load sees it
    // without an Apply.
    ChangeSettings(m_options->settings(), [&](Settings::Values& v) { v.downloadPath = downloadFolder; });
    // The bridge is given a Core.dll path in the app folder and a socket inside the temporary
    // folder; only refusesToRunWithoutCoreDll creates that file, and it removes it again.
    auto* bridge = new SnifferVC(m_app + u"Core.dll"_s, m_dir.filePath(u"ep.sock"_s));
    // The window receives the tray as a raw pointer; closeToTrayAndBack drives it by emitting its
    // LeftClick signal directly.
    auto* tray = new TaskBarIcon(std::make_unique<NullTray>());
    m_window = std::make_unique<frmMain>(m_options.get(), m_app, nullptr, bridge, tray);
}

void tst_frmMain::refusesToRunWithoutCoreDll()
{
    // No Core.dll exists in m_app yet, so the check fails and shows the box named startupMessage.
    QVERIFY(!StartInitial::CheckRequisites(m_app));
    QMessageBox* box = visibleBox(u"startupMessage"_s);
    QVERIFY(box);
    QCOMPARE(box->text(), u"Missed requisite file!"_s);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    // Closing the message ends the program: its event loop returns 1.
    QTimer::singleShot(0, box, &QMessageBox::close);
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 1);
    // An empty file is enough: the second check passes once the file merely exists.
    QFile dll(m_app + u"Core.dll"_s);
    QVERIFY(dll.open(QIODevice::WriteOnly));
    dll.close();
    QVERIFY(StartInitial::CheckRequisites(m_app));
    // Removed so the file does not remain in m_app for the tests that follow.
    QFile::remove(m_app + u"Core.dll"_s);
}

void tst_frmMain::secondInstanceLockIsRefused()
{
    const QString path = StartInitial::InstanceLockPath();
    // The lock path lies under the runtime folder set in initTestCase, so the run never touches a
    // real user's lock.
    QVERIFY(path.startsWith(m_dir.path()));
    // The caller owns the returned lock; wrapping it in unique_ptr releases it when reset.
    std::unique_ptr<QLockFile> first(StartInitial::TakeInstanceLock(path));
    QVERIFY(first);
    // A second take while the first is still held returns null.
    QVERIFY(!StartInitial::TakeInstanceLock(path));
    // Destroying the held lock frees the path, so the next take succeeds again.
    first.reset();
    std::unique_ptr<QLockFile> again(StartInitial::TakeInstanceLock(path));
    QVERIFY(again);
}

void tst_frmMain::downloadFolderIsCreated()
{
    const QString folder = m_dir.filePath(u"Downloads"_s);
    makeWindow(folder + u'/');
    // Load creates the missing Downloads folder because its parent, m_dir, exists.
    QVERIFY(m_window->Load());
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(m_window->DownloadPath, folder + u'/');
    QCOMPARE(m_window->size(), QSize(800, 570));
    QCOMPARE(m_window->windowTitle(), u"Quenby Ollisk Downloader"_s);
    // Load starts tmrStart with a 2000 ms interval.
    QVERIFY(m_window->tmrStart()->isActive());
    QCOMPARE(m_window->tmrStart()->interval(), 2000);
    QVERIFY(!m_window->picUACHint->isVisible());
}

void tst_frmMain::folderWithMissingParentIsRefused()
{
    const QString folder = m_dir.filePath(u"no/parent/here"_s);
    makeWindow(folder + u'/');
    // Two levels of the path are missing, so Load refuses and creates nothing: the last check
    // shows the folder still absent.
    QVERIFY(!m_window->Load());
    QMessageBox* box = visibleBox(u"loadMessage"_s);
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), u"Load"_s);
    // The message quotes the folder without its trailing slash, as passed to filePath above.
    QCOMPARE(box->text(), u"'"_s + folder + u"' is Invalid Save Directory!"_s);
    QVERIFY(!QFileInfo::exists(folder));
}

void tst_frmMain::browserPanelSaysWhereEachBrowserStands()
{
    BrowserPanel panel;
    // No browsers, no report time and no origin: the panel says so, and still gives the PAC
    // address built from the port string "8851".
    panel.refresh({}, {}, u"8851"_s);
    QVERIFY2(panel.text().contains(u"No supported browser found in your home folder."_s), qPrintable(panel.text()));
    QVERIFY(panel.text().contains(u"The extension has not connected yet."_s));
    QVERIFY(panel.text().contains(u"http://127.0.0.1:8851/tarvolo.pac (or its HTTP proxy to 127.0.0.1, port 8851)"_s));

    // Two browsers: one whose host manifest was written, one whose write failed with the reason
    // "read-only".
    NativeHostSetup::Browser chromium{u"Chromium"_s, u"/h/.config/chromium"_s, u"/h/m"_s, false, false};
    NativeHostSetup::Browser flatpak{u"Firefox <Flatpak>"_s, u"/h/.var"_s, u"/h/n"_s, true, true};
    panel.setResults({{chromium, u"/h/m/host.json"_s, NativeHostSetup::Result::Written, {}},
                      {flatpak, u"/h/n/host.json"_s, NativeHostSetup::Result::Failed, u"read-only"_s}});
    // Both results count as found browsers, the failed one too.
    QCOMPARE(panel.browsersFound().size(), 2);
    // A report time and origin are now given; the panel prints only the time of day, 10:11:12,
    // beside the origin.
    panel.refresh(QDateTime(QDate(2026, 1, 2), QTime(10, 11, 12)), u"chrome-extension://x"_s, u"8851"_s);
    QVERIFY(panel.text().contains(u"Chromium: host manifest ready at /h/m/host.json<br>"_s));
    // Names and reasons are text, never markup.
    QVERIFY2(panel.text().contains(u"Firefox &lt;Flatpak&gt;: cannot write /h/n/host.json: read-only (a sandboxed "
                                   "browser cannot start the host outside its sandbox)"_s),
             qPrintable(panel.text()));
    QVERIFY(panel.text().contains(u"The extension last reported at 10:11:12 (chrome-extension://x)."_s));
}

void tst_frmMain::pagesSwitch()
{
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    // After Load the download page is the current one, and its button is checked.
    QVERIFY(m_window->BtnDownload->Checked());
    QVERIFY(m_window->frameDownload->isVisible());
    QVERIFY(m_window->SpeedBtnStart->isVisible());
    m_window->BtnGUIDE->click();
    QVERIFY(m_window->BtnGUIDE->Checked() && !m_window->BtnDownload->Checked());
    QVERIFY(m_window->guidePage->isVisible() && !m_window->frameDownload->isVisible());
    // The speed start button belongs to the download page and is hidden with it.
    QVERIFY(!m_window->SpeedBtnStart->isVisible());
    m_window->BtnDownload->click();
    m_window->BtnDownload->click(); // pressed again: nothing changes
    // The two page buttons exclude each other: exactly one is checked.
    QVERIFY(m_window->BtnDownload->Checked() && !m_window->BtnGUIDE->Checked());
    QVERIFY(m_window->frameDownload->isVisible() && !m_window->guidePage->isVisible());
}

void tst_frmMain::closeToTrayAndBack()
{
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    // Set after Load, with no Apply: closeToTray takes effect at once (the "close" row of
    // settingsTakeEffectAtTheirMoment says the same).
    ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.closeToTray = true; });
    // With closeToTray on, Exit hides the window instead of closing it.
    m_window->btnExit->click();
    QVERIFY(!m_window->isVisible());
    // The tray's left click brings the window back in its normal state, not minimised.
    Q_EMIT m_window->TaskBarIcon1()->LeftClick();
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_window->windowState(), Qt::WindowNoState);

    // With both tray options off, minimise must leave the window visible.
    ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.closeToTray = v.minimizeToTray = false; });
    m_window->btnMinimize->click();
    QVERIFY(m_window->isVisible()); // minimised to the taskbar, not hidden
}

void tst_frmMain::exitQuestionWithPendingRow()
{
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    JobListModel* jobs = m_window->jobs();
    JobRecord waiting;
    waiting.name = waiting.spec.fileName = u"clip.flv"_s;
    waiting.state = JobState::Pending;
    // AddRow returns true for a key not yet in the list; the Pending row is what makes closing ask
    // first.
    QVERIFY(jobs->AddRow(u"K1"_s, waiting));
    // Closing with a pending job opens the box named exitQuestion instead of closing.
    m_window->close();
    QMessageBox* box = visibleBox(u"exitQuestion"_s);
    QVERIFY(box);
    // The question uses a \r\n line break, and the comparison needs it exactly.
    QCOMPARE(box->text(), u"Some jobs are running?\r\nAre you sure you want to exit?"_s);
    // Some platforms give a message box no title, others the application's display name; either is
    // accepted.
    QVERIFY(box->windowTitle().isEmpty() || box->windowTitle() == QGuiApplication::applicationDisplayName());
    // Answering No keeps the window open and leaves the pending row as it was.
    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    QVERIFY(m_window->isVisible());
    QCOMPARE(jobs->Count(), 1);
    QCOMPARE(jobs->CellAt(0, JobListModel::Status), JobStates::Pending);
}

// F6 moves the keyboard from pane to pane (the commands, the job list, the
// details, the status line's link) and round; Shift+F6 goes back; a focused
// command button shows where the keyboard is.
void tst_frmMain::f6MovesBetweenPanes()
{
    // Skipped where the keyboard focus cannot be had, since every step below reads
    // QApplication::focusWidget.
    SKIP_WITHOUT_SEAT();
    QVERIFY(openWithTheKeyboard());
    // Shows the details pane, so its label becomes one stop in the F6 order.
    m_window->mnuDetails->trigger();
    m_window->listviewDownload->setFocus();
    // Starting from the list, F6 goes details, status link, first command button, then back to the
    // list: four presses make one full round.
    const QList<QWidget*> order{m_window->detailsPane->lblInfo, m_window->findChild<QLabel*>(u"notOfferedLink"_s),
                                m_window->BtnGUIDE, m_window->listviewDownload};
    for (QWidget* expected : order) {
        // Each key goes to whatever has the focus now, as a real key press would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(m_window->BtnGUIDE));
    // The focused button is drawn with its ring; without focus, without.
    const QImage focused = m_window->BtnGUIDE->grab().toImage();
    m_window->listviewDownload->setFocus();
    QVERIFY(focused != m_window->BtnGUIDE->grab().toImage());
    // The link of the status line is followed with Enter.
    m_window->findChild<QLabel*>(u"notOfferedLink"_s)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // QTRY because the Not offered window may appear only after the key event has been handled.
    QTRY_VERIFY(m_window->notOfferedWindow() && m_window->notOfferedWindow()->isVisible());
}

// One whole task with the keyboard alone: a link pasted with Ctrl+V, its
// dialog's format chosen with the arrows and the download started with
// Enter; in the list, the job stopped from its menu (the Menu key and the
// entry's mnemonic), moved up with Ctrl+Up, and deleted from its menu.
void tst_frmMain::aWholeTaskByTheKeyboard()
{
    SKIP_WITHOUT_SEAT();
    MiniOrigin origin;
    // Port 0 lets the system choose a free port; the URL below uses serverPort.
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(openWithTheKeyboard());
    JobListModel* jobs = m_window->jobs();
    JobRecord waiting;
    waiting.name = waiting.spec.fileName = u"earlier.flv"_s;
    waiting.state = JobState::Cancelled;
    // A stopped job at row 0, so the new job lands at row 1 and Ctrl+Up has a row to pass.
    QVERIFY(jobs->AddRow(u"Kearlier"_s, waiting));
    // Offered carries the new dialog as its first argument, read back with value<frmDownload*>.
    QSignalSpy offers(m_window.get(), &frmMain::Offered);
    QGuiApplication::clipboard()->setText(u"http://127.0.0.1:%1/slow/3000000/clip.flv"_s.arg(origin.serverPort()));
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(offers.size(), 1);
    // A QPointer, because the dialog deletes itself once the download starts; isNull below proves
    // that it did.
    QPointer<frmDownload> dialog = offers.first().first().value<frmDownload*>();
    // Asked for, the dialog has the keyboard; its first box is the format.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->ComboConvertType));
    const QString format = dialog->ComboConvertType->currentText();
    // Down steps over the group's heading to the first preset.
    QTest::keyClick(dialog->ComboConvertType, Qt::Key_Down);
    // Down from index 0 lands on 2: index 1 is the group heading, which cannot be selected (the
    // separator test of the download dialog shows the same list).
    QCOMPARE(dialog->ComboConvertType->currentIndex(), 2);
    QVERIFY(dialog->ComboConvertType->currentText() != format);
    const QString chosen = dialog->ComboConvertType->currentText();
    // Tab reaches the folder, then its Browse, then the name.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // Tab order in the dialog: format, folder, Browse, name.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->ComboTargetPath));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->BtnBrowse));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->txtSaveName));
    // Enter is the Download button; the dialog closes.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Enter on the name field starts the download: one job beside the earlier one.
    QTRY_COMPARE(jobs->Count(), 2);
    QTRY_VERIFY(dialog.isNull());
    const QString key = jobs->KeyAt(1);
    // The new job is row 1 and carries the format picked with the arrow key.
    QCOMPARE(jobs->Record(key).spec.format, chosen);
    QTRY_VERIFY(JobStates::IsBusy(jobs->State(key)));

    // In the list: stopped, moved up above the earlier job (a running job
    // keeps its place), deleted.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    JobListView* list = m_window->listviewDownload;
    list->setFocus();
    // Row 1 is the new job, which is busy.
    list->selectRow(1);
    QTest::keyClick(list, Qt::Key_Menu);
    QTRY_VERIFY(m_window->mnuMain->isVisible());
    // S is the Stop entry's mnemonic in the row menu.
    QTest::keyClick(m_window->mnuMain, Qt::Key_S);
    QTRY_VERIFY(JobStates::IsStopped(jobs->State(key)));
    // Only now, stopped, does the job move above the earlier one to row 0.
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(jobs->RowOf(key), 0);
    QTest::keyClick(list, Qt::Key_Menu);
    QTRY_VERIFY(m_window->mnuMain->isVisible());
    // D is the Delete entry's mnemonic; afterwards RowOf gives -1 for the gone key.
    QTest::keyClick(m_window->mnuMain, Qt::Key_D);
    QTRY_COMPARE(jobs->RowOf(key), -1);
    QCOMPARE(jobs->Count(), 1);
}

// The row's menu opens from the keyboard (the Menu key, Shift+F10) for the
// row the keyboard is on, wherever that row is in the list, and its entries
// act on that row.
void tst_frmMain::rowMenuByKeyboard_data()
{
    // Keys and modifiers are kept as ints in the rows and cast back when sent.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void tst_frmMain::rowMenuByKeyboard()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    SKIP_WITHOUT_SEAT();
    QVERIFY(openWithTheKeyboard());
    JobListModel* jobs = m_window->jobs();
    // Thirty stopped rows, enough that the last needs scrolling.
    for (int i = 0; i < 30; ++i) {
        JobRecord waiting;
        waiting.name = waiting.spec.fileName = u"job%1.flv"_s.arg(i);
        waiting.state = JobState::Cancelled;
        QVERIFY(jobs->AddRow(u"K%1"_s.arg(i), waiting));
    }
    JobListView* list = m_window->listviewDownload;
    list->setFocus();
    // The last row, scrolled to: far below the middle of the list.
    list->selectRow(29);
    list->scrollToBottom();
    QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_VERIFY(m_window->mnuMain->isVisible());
    // The menu leaves the selection on row 29, the row the keyboard was on, not a row under the
    // menu's position.
    QCOMPARE(list->SelectedRow(), 29);
    // Delete from the menu, by its mnemonic: the row the keyboard was on goes.
    QTest::keyClick(m_window->mnuMain, Qt::Key_D);
    QTRY_COMPARE(jobs->Count(), 29);
    // Only K29 is gone; the other 29 rows remain.
    QCOMPARE(jobs->RowOf(u"K29"_s), -1);
}

void tst_frmMain::rowsMoveByKeysMenuAndDrag()
{
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    m_window->ShowDownloadPage();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    JobListModel* jobs = m_window->jobs();
    for (const QString& name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s}) {
        JobRecord waiting;
        waiting.name = waiting.spec.fileName = name + u".flv"_s;
        waiting.state = JobState::Cancelled;
        QVERIFY(jobs->AddRow(u"K"_s + name, waiting));
    }
    // Joins the first letter of each Name cell, so the start order reads "abcd".
    const auto order = [jobs] {
        QString out;
        for (int row = 0; row < jobs->Count(); ++row)
            out += jobs->CellAt(row, JobListModel::Name).left(1);
        return out;
    };
    SKIP_WITHOUT_SEAT(); // the list's keys need the keyboard focus
    JobListView* list = m_window->listviewDownload;
    list->setFocus();
    // Row 2 is c.
    list->selectRow(2); // c
    // The keys, on the list: the selection goes with the row.
    QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(order(), u"acbd"_s);
    QCOMPARE(list->SelectedRow(), 1);
    // Ctrl+Home takes c from row 1 to the top: "cabd".
    QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(order(), u"cabd"_s);
    // Ctrl+End takes c to the bottom: "abdc", selection at row 3.
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(order(), u"abdc"_s);
    QCOMPARE(list->SelectedRow(), 3);
    // The menu, which names the keys.
    QCOMPARE(m_window->mnuMoveUp->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Up));
    // a is selected; each menu entry below then moves a, because the selection follows the moved
    // row.
    list->selectRow(0);
    // Down: "badc"; then Bottom: "bdca"; then Top: "abdc" again.
    m_window->mnuMoveDown->trigger();
    QCOMPARE(order(), u"badc"_s);
    m_window->mnuMoveBottom->trigger();
    QCOMPARE(order(), u"bdca"_s);
    m_window->mnuMoveTop->trigger();
    QCOMPARE(order(), u"abdc"_s);
    // A drag of the last row onto the second.
    const QPoint from = list->visualRect(jobs->index(3, 0)).center();
    const QPoint to = list->visualRect(jobs->index(1, 0)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    // The move event carries LeftButton as held, so the view treats it as a drag in progress
    // between the press and the release.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), list->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(order(), u"acbd"_s);
    QCOMPARE(list->SelectedRow(), 1);
}

// Each row gives the Options value and the scheduler's AllowedProcess after Apply, always one
// less: 1 gives 0, 5 gives 4, 20 gives 19.
void tst_frmMain::settingChangedSetsJobLimit_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("allowed");
    QTest::newRow("1 job") << 1 << 0;
    QTest::newRow("5 jobs") << 5 << 4;
    QTest::newRow("20 jobs") << 20 << 19;
}

void tst_frmMain::settingChangedSetsJobLimit()
{
    QFETCH(int, jobs);
    QFETCH(int, allowed);
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    // The count is typed in the control, and Apply is enabled by hand before it is called.
    m_options->cboJobs->setText(QString::number(jobs));
    m_options->cmdApply->setEnabled(true);
    QVERIFY(m_options->Apply()); // Apply calls SettingChanged through its signal
    // For the "5 jobs" row: 5 typed, AllowedProcess 4.
    QCOMPARE(m_window->scheduler()->AllowedProcess(), allowed);
}

namespace {

// When a change in Options reaches the program.
enum class Moment { AtOnce, OnApply, NextStart };

// One setting of the Options dialog: how the test changes its control, and
// what the program uses of it, as the part that reads it sees it.
struct SettingCase
{
    // Gets the options dialog and m_dir's path, so the folder cases can build a path inside the
    // temporary folder.
    std::function<void(frmOptions*, const QString& dir)> change;
    // Returns the setting's current effect as text, so one QString comparison serves booleans,
    // numbers and paths alike.
    std::function<QString(frmMain*)> inForce;
};

// Booleans become "1" or "0" so they compare as text with the other cases.
QString flag(bool on)
{
    return on ? u"1"_s : u"0"_s;
}

// Built once, on first use; its keys are the first column of settingsTakeEffectAtTheirMoment_data.
const QHash<QString, SettingCase>& settingCases()
{
    static const QHash<QString, SettingCase> cases = {
        {u"engine"_s, {[](frmOptions* o, const QString&) { o->chkEnableEngine->setChecked(false); },
                       [](frmMain* w) { return flag(w->detector()->bEnableVideoMonitor); }}},
        {u"startup"_s, {[](frmOptions* o, const QString&) { o->chkStartStartUp->setChecked(true); },
                        [](frmMain*) {
                            // "On" means the autostart folder holds at least one file.
                            return flag(!QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s)
                                             .entryList(QDir::Files).isEmpty());
                        }}},
        {u"minimise"_s, {[](frmOptions* o, const QString&) { o->chkMinimizetoTray->setChecked(true); },
                         [](frmMain* w) {
                             // What the minimise button does now.
                             w->show();
                             // Minimise is tried for real: whether the window is hidden afterwards
                             // tells tray from taskbar.
                             w->btnMinimize->click();
                             const bool toTray = !w->isVisible();
                             // Brought back in normal state so the next call starts from a visible
                             // window.
                             w->showNormal();
                             return flag(toTray);
                         }}},
        {u"close"_s, {[](frmOptions* o, const QString&) { o->chkClosetoTray->setChecked(true); },
                      [](frmMain* w) { return flag(w->settings().closeToTray); }}},
        {u"update"_s, {[](frmOptions* o, const QString&) { o->cboUpdate->setListIndex(2); },
                       [](frmMain* w) { return QString::number(w->settings().updateChoice); }}},
        {u"adfilter"_s, {[](frmOptions* o, const QString&) { o->Check_adfilter->setChecked(false); },
                         [](frmMain* w) { return flag(w->acceptance()->sizeRule().adFilter); }}},
        {u"filesize"_s, {[](frmOptions* o, const QString&) { o->txtFileSize->setText(u"45"_s); },
                         [](frmMain* w) { return w->acceptance()->sizeRule().seconds; }}},
        {u"filetypes"_s, {[](frmOptions* o, const QString&) { o->txtFileTypes->setPlainText(u".mkv;"_s); },
                          [](frmMain* w) { return w->detector()->strFileTypes; }}},
        {u"folder, main window"_s,
         {[](frmOptions* o, const QString& dir) { o->txtDownloadPath->setText(dir + u"/elsewhere/"_s); },
          [](frmMain* w) { return w->DownloadPath; }}},
        {u"folder, convert dialog"_s,
         {[](frmOptions* o, const QString& dir) { o->txtDownloadPath->setText(dir + u"/elsewhere/"_s); },
          [](frmMain* w) {
              // The convert dialog is owned here and deleted once its output path has been read.
              std::unique_ptr<frmConvertnew> dialog(w->OpenConvertDialog());
              return dialog->txtOutputPath->text();
          }}},
        {u"exists"_s, {[](frmOptions* o, const QString&) { o->cboFileExistedAction->setListIndex(1); },
                       [](frmMain* w) { return QString::number(w->settings().fileExistsAction); }}},
        {u"delete"_s, {[](frmOptions* o, const QString&) { o->chkDeleteOriginalFile->setChecked(false); },
                       [](frmMain* w) { return flag(w->settings().deleteOriginal); }}},
        {u"jobs"_s, {[](frmOptions* o, const QString&) { o->cboJobs->setListIndex(4); },
                     [](frmMain* w) { return QString::number(w->scheduler()->AllowedProcess()); }}},
        {u"sites"_s, {[](frmOptions* o, const QString&) { o->txtSites->setText(u"tube"_s); },
                      [](frmMain* w) { return w->detector()->WatchedSites().join(u';'); }}},
    };
    return cases;
}

} // namespace

// Registers Moment with the metatype system, so addColumn<Moment> and QFETCH can carry it.
Q_DECLARE_METATYPE(Moment)

void tst_frmMain::settingsTakeEffectAtTheirMoment_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<Moment>("moment");
    // Each row pairs a key of settingCases with the moment its change must first be seen in the
    // program.
    QTest::newRow("Enable video monitor engine: on Apply") << u"engine"_s << Moment::OnApply;
    QTest::newRow("Start on system statup: on Apply") << u"startup"_s << Moment::OnApply;
    QTest::newRow("Minimise to system tray: at once") << u"minimise"_s << Moment::AtOnce;
    QTest::newRow("Close to system tray: at once") << u"close"_s << Moment::AtOnce;
    QTest::newRow("Check for update automatically: on Apply") << u"update"_s << Moment::OnApply;
    QTest::newRow("Enable Advertising Filter: at once") << u"adfilter"_s << Moment::AtOnce;
    QTest::newRow("FileSize: at once") << u"filesize"_s << Moment::AtOnce;
    QTest::newRow("Monitor file types: at the next start") << u"filetypes"_s << Moment::NextStart;
    QTest::newRow("Default location, the main window's folder: at the next start")
        << u"folder, main window"_s << Moment::NextStart;
    QTest::newRow("Default location, the convert dialog: at once") << u"folder, convert dialog"_s << Moment::AtOnce;
    QTest::newRow("If the file already exists: at once") << u"exists"_s << Moment::AtOnce;
    QTest::newRow("Delete the original file after conversion: at once") << u"delete"_s << Moment::AtOnce;
    QTest::newRow("Max simultaneous jobs: on Apply") << u"jobs"_s << Moment::OnApply;
    QTest::newRow("Sites: on Apply") << u"sites"_s << Moment::OnApply;
}

void tst_frmMain::settingsTakeEffectAtTheirMoment()
{
    QFETCH(QString, setting);
    QFETCH(Moment, moment);
    // Looked up by the row's setting key; the case holds both the change and the probe.
    const SettingCase& c = settingCases()[setting];
    const QString ini = m_app + u"setting.ini"_s;
    // The file as initTestCase left it; the guard writes these bytes back when the test returns,
    // even after a failed QVERIFY, so each row starts from the same file.
    const QByteArray first = fileBytes(ini);
    const auto restore = qScopeGuard([&] {
        QFile f(ini);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(first);
    });
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    // Read after Load, so whatever the start itself writes counts as the baseline.
    const QByteArray shipped = fileBytes(ini); // as the start left it
    // The value in force before anything is touched; every later stage is compared with it.
    const QString before = c.inForce(m_window.get());

    // Changed in the dialog, before Apply.
    m_options->show();
    c.change(m_options.get(), m_dir.path());
    const QString changed = c.inForce(m_window.get());
    // An AtOnce setting already differs before Apply; the others must still show the old value.
    if (moment == Moment::AtOnce)
        QVERIFY2(changed != before, qPrintable(changed));
    else
        QCOMPARE(changed, before);

    // Cancel: what acts at once stays in force, nothing is written.
    m_options->cmdCancel->click();
    QVERIFY(!m_options->isVisible());
    QCOMPARE(c.inForce(m_window.get()), changed);
    // Cancel writes nothing to the file.
    QCOMPARE(fileBytes(ini), shipped);

    // Apply (what the dialog still shows) writes it; the settings applied by
    // the program follow.
    QVERIFY(m_options->Apply());
    QVERIFY(fileBytes(ini) != shipped);
    const QString applied = c.inForce(m_window.get());
    // A NextStart setting is written by Apply but not yet used by the running program.
    if (moment == Moment::NextStart)
        QCOMPARE(applied, before);
    else
        QVERIFY2(applied != before, qPrintable(applied));

    // The next start reads it from the file.
    m_window.reset();
    m_options = std::make_unique<frmOptions>(m_app, ini, m_dir.path());
    // The folder read back from the file is passed in, so the "folder, main window" case sees
    // elsewhere/.
    makeWindow(m_options->settings()->values().downloadPath);
    QVERIFY(m_window->Load());
    const QString started = c.inForce(m_window.get());
    // After a restart every setting has taken effect, whatever its moment.
    QVERIFY2(started != before, qPrintable(started));
    // For AtOnce and OnApply, the restart brings back exactly what was already in force.
    if (moment != Moment::NextStart)
        QCOMPARE(started, applied);
}

void tst_frmMain::minimiseToTrayTickedThenCancelled()
{
    const QString ini = m_app + u"setting.ini"_s;
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    const QByteArray shipped = fileBytes(ini);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // BtnOptions shows the dialog the window was built with, m_options.
    m_window->BtnOptions->click();
    QVERIFY(m_options->isVisible());
    m_options->chkMinimizetoTray->setChecked(true);
    m_options->cmdCancel->click();
    // The box stays ticked, and the minimise button goes to the tray.
    QVERIFY(m_options->chkMinimizetoTray->isChecked());
    m_window->btnMinimize->click();
    QVERIFY(!m_window->isVisible());
    // Hidden but not minimised: the window went to the tray.
    QVERIFY(!m_window->isMinimized());
    // Nothing was written, since Apply was never pressed.
    QCOMPARE(fileBytes(ini), shipped);
}

void tst_frmMain::headerTitlesShorten()
{
    const QFontMetrics metrics(QApplication::font());
    const QString title = JobListModel::HeaderText(JobListModel::ConvertType);
    // A width of 1000 pixels fits the whole title, so Elided returns it unchanged.
    QCOMPARE(JobHeaderView::Elided(title, metrics, 1000), title);
    // Room for only "Conv..." forces shortening: the result ends with "..." and what precedes the
    // dots is a prefix of the title.
    const QString shortened = JobHeaderView::Elided(title, metrics, metrics.horizontalAdvance(u"Conv..."_s));
    QVERIFY(shortened.endsWith(u"..."_s));
    QVERIFY(title.startsWith(shortened.chopped(3)));
    QVERIFY(shortened.size() < title.size());
}

void tst_frmMain::sitesAreAppliedAndShown_data()
{
    QTest::addColumn<QString>("sites");
    QTest::addColumn<QString>("shown");
    // Whether a request for cdn.tube.example raises PopDownloadWindow: only the keyword lists
    // containing "tube", and "*", match that host.
    QTest::addColumn<bool>("watched"); // a request to cdn.tube.example
    QTest::newRow("the default") << u"ollisk"_s << u"Watching sites containing: ollisk."_s << false;
    QTest::newRow("two keywords") << u"ollisk;tube"_s << u"Watching sites containing: ollisk, tube."_s << true;
    QTest::newRow("every site") << u"*"_s << u"Watching every site."_s << true;
    QTest::newRow("none") << QString() << u"Watching no site: add sites in Options, Monitor."_s << false;
}

void tst_frmMain::sitesAreAppliedAndShown()
{
    QFETCH(QString, sites);
    QFETCH(QString, shown);
    QFETCH(bool, watched);
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    m_options->txtSites->setText(sites);
    QVERIFY(m_options->Apply());
    // The status line is refreshed by hand before it is read.
    m_window->RefreshCaptureStatus();
    QVERIFY2(m_window->statusText().endsWith(shown), qPrintable(m_window->statusText()));
    auto* guide = qobject_cast<GuidePage*>(m_window->guidePage);
    QVERIFY(guide);
    // The guide page shows the same sentence as the status line.
    QCOMPARE(guide->watchedSites(), shown);
    QSignalSpy detected(m_window->detector(), &VideoDetector::PopDownloadWindow);
    // A raw HTTP request handed to the detector as if captured; its Host contains "tube".
    m_window->detector()->OnPacket(u"GET /v/clip.flv HTTP/1.1\r\nHost: cdn.tube.example\r\n\r\n"_s);
    // Each row expects either exactly one detection or none.
    QCOMPARE(detected.size(), watched ? 1 : 0);
}

// A download window that comes by itself (a video found) opens without
// taking the keyboard from what the user types elsewhere; one the user asked
// for (the browser's Download, a link given) takes it, and so does every
// one when "Offers take the keyboard" is on.
void tst_frmMain::offersLeaveTheKeyboardUnlessAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("takesKeyboard");
    // Only an offer that was found by itself leaves the keyboard alone, and even that takes it
    // once the setting is on.
    QTest::newRow("found") << u"found"_s << false << false;
    QTest::newRow("the browser's Download") << u"browser"_s << false << true;
    QTest::newRow("a link given") << u"link"_s << false << true;
    QTest::newRow("found, the setting on") << u"found"_s << true << true;
}

void tst_frmMain::offersLeaveTheKeyboardUnlessAsked()
{
    QFETCH(QString, how);
    QFETCH(bool, setting);
    QFETCH(bool, takesKeyboard);
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    // Set through the settings after Load; the options checkbox follows at once.
    ChangeSettings(m_options->settings(), [setting](Settings::Values& v) { v.offersTakeKeyboard = setting; });
    QCOMPARE(m_options->chkOffersTakeKeyboard->isChecked(), setting);
    QSignalSpy offers(m_window.get(), &frmMain::Offered);
    const QString url = u"http://127.0.0.1:%1/len/2000000/clip.flv"_s.arg(origin.serverPort());
    // Three routes into the same offer: a capture, the browser's Download request, and a pasted
    // link.
    if (how == u"found"_s)
        m_window->acceptance()->PopDownloadWindow(url);
    else if (how == u"browser"_s)
        m_window->acceptance()->PopBrowserAsk(url, {}, false, false);
    else
        m_window->acceptance()->PopPastedUrl(url);
    QTRY_COMPARE(offers.size(), 1);
    auto* dialog = offers.first().first().value<frmDownload*>();
    QVERIFY(dialog->isVisible());
    // WA_ShowWithoutActivating set means the dialog opened without taking the keyboard, so its
    // negation must equal takesKeyboard.
    QCOMPARE(!dialog->testAttribute(Qt::WA_ShowWithoutActivating), takesKeyboard);
}

void tst_frmMain::segmentsOfAStreamAreNotOffered()
{
    // Serves files from m_dir; entries in generated answer a path with a body built on request.
    FolderOrigin origin(m_dir.path());
    // 1 << 20 bytes, one mebibyte, for every segment and for big.mp4.
    const QByteArray megabyte(1 << 20, 'x');
    origin.generated.insert(u"v/index.m3u8"_s, [] {
        // The playlist lists seg0 and seg1; seg2 comes from the same folder but is not listed.
        return QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\nseg1.ts\n#EXT-X-ENDLIST\n");
    });
    for (const QString& path : {u"v/seg0.ts"_s, u"v/seg1.ts"_s, u"v/seg2.ts"_s, u"films/big.mp4"_s})
        origin.generated.insert(path, [megabyte] { return megabyte; });
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    QSignalSpy offered(m_window.get(), &frmMain::Offered);
    m_window->acceptance()->PopStreamWindow(origin.url(u"v/index.m3u8"_s));
    // A segment captured while the playlist is read waits for that read.
    m_window->acceptance()->PopDownloadWindow(origin.url(u"v/seg0.ts"_s));
    QTRY_COMPARE(offered.size(), 1);
    // The single offer so far is the stream itself.
    QVERIFY(offered.first().first().value<frmDownload*>()->isStream());
    // Listed segments (whatever their query), and others from the stream's folder.
    m_window->acceptance()->PopDownloadWindow(origin.url(u"v/seg1.ts?range=0-100"_s));
    m_window->acceptance()->PopDownloadWindow(origin.url(u"v/seg2.ts"_s));
    // A second playlist request is not offered again, and the count below shows it was not fetched
    // again either.
    m_window->acceptance()->PopStreamWindow(origin.url(u"v/index.m3u8"_s)); // the player reads it again
    // A video elsewhere on the site is still offered, and proves the rest were not.
    m_window->acceptance()->PopDownloadWindow(origin.url(u"films/big.mp4"_s));
    // Only big.mp4 makes a second offer; had any segment been offered it would have been second,
    // and the URL check would fail.
    QTRY_COMPARE(offered.size(), 2);
    QCOMPARE(offered.at(1).first().value<frmDownload*>()->lblURL->text(), origin.url(u"films/big.mp4"_s));
    // None was asked for to be offered; the first is read once at most,
    // for the stream's frame.
    for (const QString& segment : {u"v/seg1.ts"_s, u"v/seg2.ts"_s})
        QCOMPARE(origin.count(segment), 0);
    // seg0 may be read once, for the stream's frame.
    QVERIFY(origin.count(u"v/seg0.ts"_s) <= 1);
    QCOMPARE(origin.count(u"v/index.m3u8"_s), 1);
}

void tst_frmMain::protectedStreamIsSaid()
{
    FolderOrigin origin(m_dir.path());
    origin.generated.insert(u"drm/index.m3u8"_s, [] {
        // An HLS playlist whose EXT-X-KEY uses METHOD=SAMPLE-AES.
        return QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
                          "#EXTINF:4,\nseg0.ts\n#EXT-X-ENDLIST\n");
    });
    origin.generated.insert(u"films/big.mp4"_s, [] { return QByteArray(1 << 20, 'x'); });
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    QSignalSpy offered(m_window.get(), &frmMain::Offered);
    m_window->acceptance()->PopStreamWindow(origin.url(u"drm/index.m3u8"_s));
    // The status line says the stream cannot be saved, and no offer is made for it.
    QTRY_COMPARE(m_window->statusText(), u"Protected stream: cannot be saved"_s);
    m_window->acceptance()->PopDownloadWindow(origin.url(u"films/big.mp4"_s));
    QTRY_COMPARE(offered.size(), 1);
    // An ordinary file found afterwards is still offered, as a file, not a stream.
    QVERIFY(!offered.first().first().value<frmDownload*>()->isStream());
}

void tst_frmMain::pastedLinks_data()
{
    // Where %1 appears, the test puts in the loopback origin's port before pasting.
    QTest::addColumn<QString>("text"); // %1: a loopback origin's port
    QTest::addColumn<bool>("offered");
    QTest::addColumn<QString>("status");
    QTest::newRow("a link, no file type the monitor knows")
        << u"  http://127.0.0.1:%1/len/2000000  "_s << true << QString();
    QTest::newRow("text that is not a link") << u"my holiday video"_s << false
                                             << u"Not a web address: only links that start with http:// or https://"_s;
    QTest::newRow("a file:// URL") << u"file:///etc/passwd"_s << false << u"Not a web address"_s;
    QTest::newRow("an empty clipboard") << QString() << false << u"Nothing to add"_s;
    QTest::newRow("a link whose probe fails") << u"http://127.0.0.1:%1/status/404/clip.mp4"_s << false
                                              << u"clip.mp4: HTTP 404"_s;
    QTest::newRow("a link to a small file") << u"http://127.0.0.1:%1/len/1000/clip.flv"_s << false
                                            << u"less than the shortest video worth offering"_s;
}

void tst_frmMain::pastedLinks()
{
    QFETCH(QString, text);
    QFETCH(bool, offered);
    QFETCH(QString, status);
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    // arg is applied only where the placeholder exists.
    if (text.contains(u"%1"_s))
        text = text.arg(origin.serverPort());
    SKIP_WITHOUT_SEAT();
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    QSignalSpy offers(m_window.get(), &frmMain::Offered);
    // Ctrl+V on the window takes the clipboard's text.
    QGuiApplication::clipboard()->setText(text);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);
    if (offered) {
        QTRY_COMPARE(offers.size(), 1);
        // The dialog gets the link without the surrounding spaces.
        QCOMPARE(offers.first().first().value<frmDownload*>()->lblURL->text(), text.trimmed());
        return;
    }
    // For rejected input the status line explains why, and no dialog is offered.
    QTRY_VERIFY2(m_window->statusText().contains(status), qPrintable(m_window->statusText()));
    QCOMPARE(offers.size(), 0);
}

void tst_frmMain::manyLinks_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pasted") << u"paste"_s;
    QTest::newRow("Add URL, one to a line") << u"add url"_s;
    QTest::newRow("a text file, imported") << u"import"_s;
    QTest::newRow("a text file, dropped") << u"drop file"_s;
    QTest::newRow("text, dropped") << u"drop text"_s;
}

void tst_frmMain::manyLinks()
{
    // Four links: one already in the list, one the server refuses; the rest
    // are added as waiting jobs, in one folder and one format.
    QFETCH(QString, how);
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    // The origin answers this path with 404, so one link fails its probe.
    origin.refused.insert("/len/404", 404);
    // Builds a loopback URL on the origin's port for a given path.
    const auto link = [&origin](const QString& path) { return u"http://127.0.0.1:%1%2"_s.arg(origin.serverPort()).arg(path); };
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    while (m_window->jobs()->Count() > 0) // rows an earlier case left
        m_window->scheduler()->Delete(m_window->jobs()->KeyAt(0));
    JobRecord known;
    known.name = known.spec.fileName = u"known.mp4"_s;
    // Same URL as the first link in the text, so that link is marked as already in the list.
    known.spec.url = link(u"/len/100/known.mp4"_s);
    known.state = JobState::Finished;
    QVERIFY(m_window->jobs()->AddRow(u"Kknown"_s, known));
    // Four links mixed into prose, one in angle brackets; their order gives batch rows 0 known, 1
    // one, 2 refused, 3 two.
    const QString text = u"Links: %1 and %2\n%3 <%4>\n"_s.arg(link(u"/len/100/known.mp4"_s), link(u"/len/2000/one.mp4"_s),
                                                         link(u"/len/404"_s), link(u"/len/3000/two.mp4"_s));
    QTemporaryDir dir;
    const QString file = dir.filePath(u"links.txt"_s);
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text.toUtf8());
    }
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (how == u"paste"_s) {
        // What Ctrl+V hands on (pastedLinks follows the key itself).
        SKIP_WITHOUT_SEAT();
        QGuiApplication::clipboard()->setText(text);
        m_window->AcceptPastedText(QGuiApplication::clipboard()->text());
    } else if (how == u"add url"_s) {
        m_window->AddUrlCommand();
        QInputDialog* box = nullptr;
        // The assignment inside QTRY keeps retrying until the input dialog exists and is shown.
        QTRY_VERIFY((box = m_window->findChild<QInputDialog*>()) && box->isVisible());
        box->setTextValue(text);
        box->accept();
    } else if (how == u"import"_s) {
        m_window->ImportLinksFrom(file);
    } else {
        QMimeData mime;
        if (how == u"drop file"_s)
            mime.setUrls({QUrl::fromLocalFile(file)});
        else
            mime.setText(text);
        QDragEnterEvent enter(QPoint(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        // The drop is sent only after the drag enter has been accepted, as a real drag would
        // require.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &drop);
    }
    frmLinks* list = nullptr;
    // If the list window never appears, the status line's text is printed to say why.
    QTRY_VERIFY2((list = m_window->findChild<frmLinks*>()) && list->isVisible(), qPrintable(m_window->statusText()));
    LinkBatch* batch = list->batch();
    QCOMPARE(batch->count(), 4);
    // Probes run over the network; up to 20 seconds are allowed for all of them to finish.
    QTRY_COMPARE_WITH_TIMEOUT(batch->probesRunning(), 0, 20000);
    QVERIFY(batch->row(0).duplicate);
    QVERIFY(!batch->row(0).checked);
    QVERIFY(batch->row(2).failure.contains(u"404"_s));
    QCOMPARE(batch->row(1).size, 2000);
    // Of 4 links, the duplicate and the refused one stay unchecked, leaving 2 checked.
    QCOMPARE(list->lblSummary->text(), u"4 links, 2 checked, 1 already in the list, 1 could not be reached."_s);
    const QString folder = dir.filePath(u"batch/"_s);
    list->txtFolder->setText(folder);
    // The MP3 entry is chosen by its text; the format is read back so the jobs are compared with
    // what the box really holds.
    list->cboFormat->setCurrentText(u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s);
    const QString format = list->cboFormat->currentText();
    list->cmdAdd->click();
    // Add closes and removes the links window.
    QTRY_VERIFY(!m_window->findChild<frmLinks*>());
    JobListModel* jobs = m_window->jobs();
    // Three rows: the known job plus the two checked links, added in their order in the text.
    QCOMPARE(jobs->Count(), 3);
    for (int row : {1, 2}) {
        const JobRecord r = jobs->Record(jobs->KeyAt(row));
        QCOMPARE(r.spec.folder, folder);
        QCOMPARE(r.spec.format, format);
    }
    QCOMPARE(jobs->Record(jobs->KeyAt(1)).spec.url, link(u"/len/2000/one.mp4"_s));
    QCOMPARE(jobs->Record(jobs->KeyAt(2)).spec.url, link(u"/len/3000/two.mp4"_s));
    // One place: the first runs (or has run), the second waits its turn.
    QTRY_VERIFY(JobStates::IsFinished(jobs->State(jobs->KeyAt(2))) || jobs->State(jobs->KeyAt(2)) == JobState::Pending ||
                m_window->scheduler()->IsRunning(jobs->KeyAt(2)));
}

void tst_frmMain::aRowsOwnSpeedLimit()
{
    makeWindow(m_dir.path() + u'/');
    QVERIFY(m_window->Load());
    while (m_window->jobs()->Count() > 0) // rows an earlier case left
        m_window->scheduler()->Delete(m_window->jobs()->KeyAt(0));
    m_window->ShowDownloadPage();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    JobRecord row;
    row.name = row.spec.fileName = u"a.flv"_s;
    row.spec.url = u"http://127.0.0.1:9/a.flv"_s;
    row.state = JobState::Cancelled;
    QVERIFY(m_window->jobs()->AddRow(u"Ka"_s, row));
    m_window->listviewDownload->selectRow(0);
    // The menu's enabled states follow the selection only once this is called.
    m_window->ReSetBtnState();
    QVERIFY(m_window->mnuLimitSpeed->isEnabled());
    m_window->mnuLimitSpeed->trigger();
    QInputDialog* ask = nullptr;
    // Found by its object name among the window's children.
    QTRY_VERIFY((ask = m_window->findChild<QInputDialog*>(u"dlgLimitSpeed"_s)) && ask->isVisible());
    // A row without a limit of its own starts the question at 0.
    QCOMPARE(ask->intValue(), 0);
    ask->setIntValue(1500);
    ask->accept();
    // The 1500 entered is stored times 1000: 1,500,000.
    QCOMPARE(m_window->jobs()->Record(u"Ka"_s).spec.speedLimit, qint64(1'500'000));
    // The global limit shows on the status line.
    ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.speedLimit = 800; });
    // Called directly after ChangeSettings, as Apply would through its signal.
    m_window->SettingChanged();
    QVERIFY2(m_window->statusText().contains(u"Speed limit for all downloads: 800 KB/s."_s), qPrintable(m_window->statusText()));
    // The global 800 is stored the same way: 800,000.
    QCOMPARE(m_window->jobs()->globalSpeedLimit(), qint64(800'000));
    ChangeSettings(m_options->settings(), [](Settings::Values& v) { v.speedLimit = 0; });
    m_window->SettingChanged();
    // A limit of 0 removes the sentence from the status line.
    QVERIFY(!m_window->statusText().contains(u"Speed limit"_s));
}

void tst_frmMain::aPageGoesToYtdlp_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a page's address pasted") << u"paste"_s;
    QTest::newRow("Download a page with yt-dlp") << u"menu"_s;
    QTest::newRow("a player's piece in the Not offered list") << u"not offered"_s;
    QTest::newRow("pieces only: the status line's link") << u"status line"_s;
    QTest::newRow("without yt-dlp") << u"missing"_s;
}

void tst_frmMain::aPageGoesToYtdlp()
{
    QFETCH(QString, how);
    QTemporaryDir www;
    QVERIFY(MakeClip(www.filePath(u"clip.mp4"_s), 2, false));
    FolderOrigin origin(www.path());
    origin.generated.insert(u"watch.html"_s, [] {
        return QByteArray("<html><head><title>My clip</title></head><body><video src=\"clip.mp4\"></video></body></html>");
    });
    // Served as text/html, so the address is handled as a web page.
    origin.contentTypes.insert(u"watch.html"_s, "text/html");
    const QString page = origin.url(u"watch.html"_s);
    // Only the "missing" row points the tool's variable at a file that does not exist.
    if (how == u"missing"_s)
        qputenv("TARVOLO_YTDLP", QFile::encodeName(www.filePath(u"no-such-tool"_s)));
    // Unset again for every row, so one row's tool path cannot reach the next.
    const auto restore = qScopeGuard([] { qunsetenv("TARVOLO_YTDLP"); });
    // The output folder lies inside www, so the saved file can be compared with the served clip.
    makeWindow(www.filePath(u"out/"_s));
    QVERIFY(m_window->Load());
    while (m_window->jobs()->Count() > 0) // rows an earlier case left
        m_window->scheduler()->Delete(m_window->jobs()->KeyAt(0));
    QSignalSpy offers(m_window.get(), &frmMain::Offered);
    if (how == u"not offered"_s) {
        // A piece of a player's stream, with the page it was played on.
        NotOfferedList* list = m_window->acceptance()->notOffered();
        // A stream piece with the page it was played on and the player's cookie, then an unrelated
        // failed probe.
        list->Add({{}, origin.url(u"seg-7.m4s"_s), NotOfferedList::Reason::StreamSegment, u"of a stream"_s, true,
                   {{"Referer", page.toUtf8()}, {"Cookie", "sid=PLAYER-3"}}});
        list->Add({{}, u"http://127.0.0.1:9/x.mp4"_s, NotOfferedList::Reason::ProbeFailed, u"refused"_s, false, {}});
        m_window->ShowNotOffered();
        frmNotOffered* window = m_window->notOfferedWindow();
        // The list is newest first: row 0 is the failed probe, which has no page, so its yt-dlp
        // button stays disabled.
        window->tblNotOffered->selectRow(0); // newest first: no page known
        QVERIFY(!window->cmdYtdlp->isEnabled());
        window->tblNotOffered->selectRow(1);
        QVERIFY(window->cmdYtdlp->isEnabled());
        // Requests seen so far are dropped, so the cookie check below sees only what the download
        // sent.
        origin.heads.clear();
        window->cmdYtdlp->click();
    } else if (how == u"status line"_s) {
        // A player on a watched page fetches pieces no playlist names.
        m_options->txtSites->setText(VideoDetector::AllSites);
        QVERIFY(m_options->Apply());
        // Exactly FragmentsToTell piece requests from a watched page, each with the page as
        // Referer and the player's cookie.
        for (int i = 1; i <= Acceptance::FragmentsToTell; ++i)
            m_window->acceptance()->OnPacket(
                u"GET /seg-%1.m4s HTTP/1.1\r\nHost: %2\r\nReferer: %3\r\nCookie: sid=PLAYER-3\r\n\r\n"_s.arg(i)
                    .arg(QUrl(page).authority(), page));
        auto* status = m_window->findChild<QLabel*>(u"statusLine"_s);
        QVERIFY(status);
        QVERIFY2(status->text().contains(u"comes only in pieces"_s), qPrintable(status->text()));
        QVERIFY(status->text().contains(u"<a href=\"ytdlp\">Download the page with yt-dlp</a>"_s));
        origin.heads.clear();
        // Emitting linkActivated with "ytdlp" stands for clicking the link in the status line.
        Q_EMIT status->linkActivated(u"ytdlp"_s);
    } else if (how == u"menu"_s) {
        m_window->PageWithYtdlpCommand();
        QInputDialog* box = nullptr;
        QTRY_VERIFY((box = m_window->findChild<QInputDialog*>(u"dlgPageWithYtdlp"_s)) && box->isVisible());
        box->setTextValue(page);
        box->accept();
    } else {
        m_window->AcceptPastedText(page);
    }
    if (how == u"missing"_s) {
        QTRY_VERIFY2(m_window->statusText().contains(u"install the yt-dlp package"_s), qPrintable(m_window->statusText()));
        // The message begins with the page's address and says it is a web page.
        QVERIFY(m_window->statusText().startsWith(page + u" is a web page."_s));
        QCOMPARE(offers.size(), 0);
        return;
    }
    // Up to 60 seconds, since yt-dlp reads the page before the offer appears.
    QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, 60000);
    frmDownload* dialog = offers.first().first().value<frmDownload*>();
    QVERIFY(dialog->isPage());
    QCOMPARE(dialog->ComboQuality->ListCount(), 2); // yt-dlp's pick, and the one file
    const QString name = dialog->txtSaveName->text(); // the page's title, as yt-dlp gives it
    QVERIFY2(name.startsWith(u"My clip"_s), qPrintable(name));
    // Index 1 is the one file the page plays, not yt-dlp's own pick.
    dialog->ComboQuality->setListIndex(1);
    dialog->Download();
    JobListModel* jobs = m_window->jobs();
    QCOMPARE(jobs->Count(), 1);
    const QString key = jobs->KeyAt(0);
    // The job is a page job, run through yt-dlp rather than a plain download.
    QCOMPARE(jobs->Record(key).spec.kind, JobSpec::Kind::Page);
    QTRY_COMPARE_WITH_TIMEOUT(jobs->State(key), JobState::Finished, 60000);
    // Saved as the title-based name plus .mp4 in out/, byte for byte the served clip.
    QCOMPARE(fileBytes(www.filePath(u"out/"_s + name + u".mp4"_s)), fileBytes(www.filePath(u"clip.mp4"_s)));
    // In both routes that knew the player's cookie, some request to the same host carried it.
    if (how == u"not offered"_s || how == u"status line"_s) // the player's cookie went with the page, of the same host
        QVERIFY(std::any_of(origin.heads.cbegin(), origin.heads.cend(),
                            [](const QByteArray& head) { return head.contains("sid=PLAYER-3"); }));
}

// QTEST_MAIN creates the QApplication the widgets need and runs every slot of tst_frmMain.
QTEST_MAIN(tst_frmMain)
#include "tst_frmmain.moc"
