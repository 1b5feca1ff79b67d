/*
 * Tests the options dialog frmOptions against a settings file in a fresh temporary app folder,
 * seeded from the shipped setting.ini before each test. Each test builds a form with makeForm,
 * drives its controls by code, mouse or keyboard, then checks the controls, the settingChanged
 * signal, the in-memory Settings values and the file as read back from disk through cInifile. The
 * members m_dir, m_app and m_ini are set in init and shared by the helpers. cleanup closes any
 * message box a test left open, so openMessageBox in the next test starts from none.
 */
#include "Seat.h"
#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "desktop/SystemIntegration.h"
#include "settings/cInifile.h"
#include "settings/SettingsRules.h"
#include "ui/frmOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Passed to every form as the home folder. The <HomeDrive> macro and the default download path
// expand against it, which is why the expected paths below begin with it.
const QString kHome = u"/home/ann"_s;
// The file types text expected both from the shipped file and from restoring the Monitor page. It
// is compared verbatim and is a single line, unlike the built-in list the form falls back to when
// the file is missing.
const QString kDefaultTypes =
    u".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
    ".mp3;.wma;.mp3;.wav;"_s;

// Reads resources/setting.ini under the folder named by TARVOLO_SOURCE_DIR. qFatal aborts the
// whole run if the file cannot be opened, since init seeds every test with this content.
QByteArray shippedSettings()
{
    QFile f(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("shipped setting.ini not found");
    return f.readAll();
}

// Returns the first visible QMessageBox among the top-level widgets, or nullptr. The tests call it
// right after makeForm or a click, so any box the form shows must not block; otherwise the test
// would never reach this call.
QMessageBox* openMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Closes every message box, visible or not, so no box leaks into the next test.
void closeMessageBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
    }
    // Runs pending deleteLater requests now, so boxes marked to delete themselves are gone before
    // the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Each private slot is one test. QtTest runs init before and cleanup after every test, and each
// _data slot feeds rows to the test slot of the same name.
class tst_frmOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void captionsAndInitialValues();
    void missingFileKeepsInitialValues();
    void applyWritesMacros_data();
    void applyWritesMacros();
    void applyWritesEveryControl();
    void cancelWritesNothing();
    void restoreActsOnOwnPage_data();
    void restoreActsOnOwnPage();
    void secondsBox_data();
    void secondsBox();
    void adFilterDisablesSecondsAtOnce();
    void ctrlTabCycles();
    void aChangeByTheKeyboardAlone();
    void badFiles_data();
    void badFiles();
    void failedApplyIsReported();
    void autostartFollowsApply();
    void closeDropsUnappliedEdits();
    void browseCleansFolder();
    void aChangeElsewhereShowsAndKeepsEdits();

private:
    std::unique_ptr<frmOptions> makeForm();
    void writeSettings(const QByteArray& data);
    QByteArray settingsBytes() const;
    QString stored(const QString& section, const QString& key) const;

    // Owned temporary folder. It is replaced in each init, and destroying the old QTemporaryDir
    // removes the previous test's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // App folder with a trailing slash, passed to the form as its app path. The <app> macro
    // expands to it, so "<app>/Video/" is shown as m_app followed by "Video/".
    QString m_app;
    // Settings file inside m_app. Removing m_app, as failedApplyIsReported does, makes writing
    // this file fail.
    QString m_ini;
};

// A setting changed and applied with the keyboard alone: the page with
// Ctrl+Tab, the box with Tab (it is reached before the page is left), Space
// to untick it, Tab to Apply, Space to apply.
void tst_frmOptions::aChangeByTheKeyboardAlone()
{
    SKIP_WITHOUT_SEAT();
    auto form = makeForm();
    form->show();
    form->activateWindow();
    // Key events go to the focus widget, and focus only lands in an active window, so the test
    // waits for activation before pressing any key.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Start from the first box of the General page, so that one Ctrl+Tab should move to page 1.
    form->chkEnableEngine->setFocus();
    // The key is sent to whatever widget holds focus, so the page change comes from the form's own
    // handling of Ctrl+Tab, not from a particular control.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 1); // Monitor
    form->txtFileTypes->setFocus();
    // Presses Tab at most 30 times until target has focus and returns whether it got there. A
    // broken tab order therefore fails the check instead of looping forever.
    const auto tabTo = [](QWidget* target) {
        for (int i = 0; i < 30 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    };
    QVERIFY(tabTo(form->chkVideoFrames));
    QVERIFY(form->chkVideoFrames->isChecked()); // shipped on
    QTest::keyClick(form->chkVideoFrames, Qt::Key_Space);
    QVERIFY(!form->chkVideoFrames->isChecked());
    QVERIFY(tabTo(form->cmdApply));
    QTest::keyClick(form->cmdApply, Qt::Key_Space);
    // stored reads the file afresh, so this checks what Apply wrote to disk, while the next line
    // checks the in-memory values.
    QCOMPARE(stored(u"Monitor"_s, SettingsRules::KeyVideoFrames), u"0"_s);
    QVERIFY(!form->settings()->values().videoFrames);
}

// Every test gets a new temporary folder holding a copy of the shipped file, so each one starts
// from the shipped values regardless of what earlier tests wrote.
void tst_frmOptions::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_app = m_dir->path() + u"/app/"_s;
    QVERIFY(QDir().mkpath(m_app));
    m_ini = m_app + u"setting.ini"_s;
    writeSettings(shippedSettings());
}

void tst_frmOptions::cleanup()
{
    // Boxes left open by missingFileKeepsInitialValues or failedApplyIsReported would otherwise be
    // found by openMessageBox in later tests.
    closeMessageBoxes();
}

std::unique_ptr<frmOptions> tst_frmOptions::makeForm()
{
    // The constructor reads the settings file at once; tests check values straight after this
    // call, without showing the form.
    return std::make_unique<frmOptions>(m_app, m_ini, kHome);
}

// Truncate makes shorter contents replace the old file fully. A failed QVERIFY here records a
// failure and returns only from this helper.
void tst_frmOptions::writeSettings(const QByteArray& data)
{
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray tst_frmOptions::settingsBytes() const
{
    QFile f(m_ini);
    // A missing file yields an empty array, which still compares cleanly against a saved copy.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses a new cInifile per call so the result reflects the file on disk. The "<absent>" default
// tells a missing key apart from an empty value.
QString tst_frmOptions::stored(const QString& section, const QString& key) const
{
    cInifile ini;
    ini.setPath(m_ini);
    return ini.read(section, key, u"<absent>"_s);
}

void tst_frmOptions::captionsAndInitialValues()
{
    auto form = makeForm();
    QVERIFY(!form->isVisible());
    QCOMPARE(form->windowTitle(), u"Options"_s);
    // The dialog's fixed starting size.
    QCOMPARE(form->size(), QSize(428, 430));

    QCOMPARE(form->tbsOptions->count(), 5);
    const QStringList tabs = {u"General"_s, u"Monitor"_s, u"Download"_s, u"Browser"_s, u"Schedule"_s};
    const QStringList tips = {u"Set Options for General"_s, u"Set Options for Video Monitor"_s,
                              u"Set Options for Download"_s, u"Set Options for the browser extension"_s,
                              u"Start and stop downloads at set times"_s};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(form->tbsOptions->tabText(i), tabs.at(i));
        QCOMPARE(form->tbsOptions->tabToolTip(i), tips.at(i));
        QCOMPARE(form->cmdRestore[i]->text(), u"Restore default settings"_s);
    }
    // Only the current page sits at (14, 40) and is enabled. The other pages are moved far off to
    // the left (x below -1000) and disabled.
    QCOMPARE(form->picOptions[0]->pos(), QPoint(14, 40));
    QVERIFY(form->picOptions[0]->isEnabled());
    for (int i : {1, 2, 3, 4}) {
        QVERIFY(form->picOptions[i]->x() < -1000);
        QVERIFY(!form->picOptions[i]->isEnabled());
    }

    QCOMPARE(form->chkEnableEngine->text(), u"Enable video monitor engine"_s);
    QCOMPARE(form->chkStartStartUp->text(), u"Start on system statup"_s);
    QCOMPARE(form->chkMinimizetoTray->text(), u"Minimise to system tray"_s);
    QCOMPARE(form->chkClosetoTray->text(), u"Close to system tray"_s);
    QCOMPARE(form->Check_adfilter->text(), u"Enable Advertising Filter"_s);
    QCOMPARE(form->fraFileTypes->title(), u"Monitor the following file types: "_s);
    QCOMPARE(form->fraLocation->title(), u"Default locationg of downloaded files"_s);
    QCOMPARE(form->cmdBrowse->text(), u"Browse..."_s);
    QCOMPARE(form->chkDeleteOriginalFile->text(),
             u"Delete the original downloaded files after conversion is finish"_s);
    QCOMPARE(form->cmdOK->text(), u"OK"_s);
    QCOMPARE(form->cmdCancel->text(), u"Cancel"_s);
    QCOMPARE(form->cmdApply->text(), u"Apply"_s);
    // These captions are checked by looking for their text among all label children, rather than
    // through members of the form.
    QStringList labels;
    for (QLabel* label : form->findChildren<QLabel*>())
        labels << label->text();
    for (const QString& caption :
         {u"(separaate file types with semicolon)"_s, u"Do not monitor the video which less than "_s,
          u"seconds."_s, u"If the file already exists:"_s, u"Max simultaneous jobs:  "_s})
        QVERIFY2(labels.contains(caption), qPrintable(caption));
    // The update controls exist and are filled (five periods), but they stay hidden.
    QVERIFY(form->cmdCheckUpdate->isHidden());
    QVERIFY(form->lblUpdate->isHidden());
    QVERIFY(form->cboUpdate->isHidden());
    QCOMPARE(form->cboUpdate->ListCount(), 5);
    QCOMPARE(form->cboUpdate->List(4), u"3Month"_s);
    QCOMPARE(form->cboFileExistedAction->List(1), u"Overwrite"_s);
    QCOMPARE(form->cboJobs->ListCount(), 20);

    // Values of the shipped file.
    QVERIFY(form->chkEnableEngine->isChecked());
    QVERIFY(!form->chkStartStartUp->isChecked());
    QVERIFY(!form->chkMinimizetoTray->isChecked());
    QVERIFY(!form->chkClosetoTray->isChecked());
    QVERIFY(form->Check_adfilter->isChecked());
    // isEnabledTo is relative to the Monitor page, because that page is itself disabled while
    // another page is current.
    QVERIFY(form->txtFileSize->isEnabledTo(form->picOptions[1]));
    QCOMPARE(form->txtFileSize->text(), u"10"_s);
    QCOMPARE(form->txtFileTypes->toPlainText(), kDefaultTypes);
    QCOMPARE(form->txtDownloadPath->text(), u"/home/ann/Downloads/"_s);
    QCOMPARE(form->cboFileExistedAction->ListIndex(), 0);
    QVERIFY(form->chkDeleteOriginalFile->isChecked());
    QVERIFY(!form->chkSubtitlesBeside->isChecked()); // the shipped 0
    QCOMPARE(form->cboJobs->ListIndex(), 0);
    QCOMPARE(form->cboJobs->Text(), u"1"_s);
    QCOMPARE(form->cboConnections->ListCount(), 16);
    QCOMPARE(form->cboConnections->Text(), u"8"_s); // the shipped file's 8
    QCOMPARE(form->txtSites->text(), u"ollisk"_s);
    // Loading values into the controls does not count as an edit, so Apply starts disabled.
    QVERIFY(!form->cmdApply->isEnabled());
    // A freshly built form reports one run day, with today's date written month-day-year.
    QCOMPARE(form->RunDays, 1);
    QCOMPARE(form->RunDay, QDate::currentDate().toString(u"MM-dd-yyyy"_s));
    // The shipped file loads without raising any message box.
    QVERIFY(!openMessageBox());
}

void tst_frmOptions::missingFileKeepsInitialValues()
{
    QFile::remove(m_ini);
    auto form = makeForm();
    // With no file, the constructor shows a critical box but still returns, leaving the form
    // hidden and filled from built-in values.
    QVERIFY(form->settingsMissing());
    QMessageBox* box = openMessageBox();
    QVERIFY(box);
    QCOMPARE(box->text(), u"missed Setting file!"_s);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QVERIFY(!form->isVisible());
    QCOMPARE(form->txtDownloadPath->text(), u"/home/ann/Downloads/"_s);
    // The built-in file types list differs from the shipped one and contains line breaks.
    QCOMPARE(form->txtFileTypes->toPlainText(),
             u".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;\n"
             ".mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n"_s);
    // The jobs box has no selection at all here, unlike the index 0 that the shipped file gives.
    QCOMPARE(form->cboJobs->ListIndex(), -1);
    QVERIFY(form->chkEnableEngine->isChecked());
    QVERIFY(form->chkDeleteOriginalFile->isChecked());
    QVERIFY(!form->cmdApply->isEnabled());
    QVERIFY(!QFile::exists(m_ini)); // the run-day counter did not create it
}

// Columns: the value stored in the file, the text the form shows, and what Apply writes back.
// <app> is shown expanded and written back as the macro. <HomeDrive> is shown expanded and also
// written back expanded. A plain absolute path passes through unchanged.
void tst_frmOptions::applyWritesMacros_data()
{
    QTest::addColumn<QString>("storedLocation");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("writtenBack");
    QTest::newRow("app macro") << u"<app>/Video/"_s << u"%app%Video/"_s << u"<app>/Video/"_s;
    QTest::newRow("home macro") << u"<HomeDrive>/Downloads/"_s << u"/home/ann/Downloads/"_s
                                << u"/home/ann/Downloads/"_s;
    QTest::newRow("absolute path outside") << u"/srv/films/"_s << u"/srv/films/"_s
                                           << u"/srv/films/"_s;
}

void tst_frmOptions::applyWritesMacros()
{
    QFETCH(QString, storedLocation);
    QFETCH(QString, shown);
    QFETCH(QString, writtenBack);
    // The expected text holds a %app% marker, swapped here for this test's app folder.
    shown.replace(u"%app%"_s, m_app);
    {
        cInifile ini;
        ini.setPath(m_ini);
        QVERIFY(ini.write(u"Download"_s, u"Default location"_s, storedLocation));
    }
    auto form = makeForm();
    QCOMPARE(form->txtDownloadPath->text(), shown);
    QSignalSpy changed(form.get(), &frmOptions::settingChanged);
    // Apply returns true on success and emits settingChanged exactly once, even though no control
    // was edited.
    QVERIFY(form->Apply());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stored(u"Download"_s, u"Default location"_s), writtenBack);
}

void tst_frmOptions::applyWritesEveryControl()
{
    auto form = makeForm();
    form->show();
    QSignalSpy changed(form.get(), &frmOptions::settingChanged);
    form->chkStartStartUp->setChecked(true);
    // A single edit is enough to enable Apply.
    QVERIFY(form->cmdApply->isEnabled());
    form->chkEnableEngine->setChecked(false);
    form->chkClosetoTray->setChecked(true);
    form->Check_adfilter->setChecked(false);
    form->txtFileSize->setText(u"45"_s);
    form->txtFileTypes->setPlainText(u".mp4;\n.webm;"_s);
    form->cboFileExistedAction->setListIndex(1);
    form->chkDeleteOriginalFile->setChecked(false);
    // The jobs list runs from 1 to 20 with index 0 showing "1", so setting the text "5" selects
    // index 4.
    form->cboJobs->setText(u"5"_s);
    QCOMPARE(form->cboJobs->ListIndex(), 4);
    form->cboConnections->setText(u"3"_s);
    // The surrounding spaces are dropped when stored, giving "ollisk;tube".
    form->txtSites->setText(u" ollisk;tube "_s);
    form->chkNotifications->setChecked(false);
    QVERIFY(form->chkStartFromBrowser->isChecked()); // on unless the file says otherwise
    form->chkStartFromBrowser->setChecked(false);
    form->chkTakeOver->setChecked(true);
    QVERIFY(form->fraTakeOverTypes->isEnabledTo(form->picOptions[3]));
    // The line break and the space are removed on save, giving the single line ".zip;.iso;.7z;" in
    // the file and in the values.
    form->txtTakeOverTypes->setPlainText(u".zip;\n.iso; .7z;"_s);
    form->spnSpeedLimit->setValue(1500);
    form->chkSubtitlesBeside->setChecked(true);
    form->chkScheduleStart->setChecked(true);
    form->tmeStartAt->setTime(QTime(23, 30));
    // Unticking Monday and Sunday stores the days as "23456", Tuesday to Saturday as digits 2 to
    // 6, and as the bit mask 0b0111110 with bit 0 (Monday) and bit 6 (Sunday) clear.
    form->chkStartDay[0]->setChecked(false); // Monday
    form->chkStartDay[6]->setChecked(false); // Sunday
    form->chkScheduleStop->setChecked(true);
    form->tmeStopAt->setTime(QTime(6, 15));
    // Suspend is stored as its number, "2".
    form->cboWhenDone->setListIndex(int(SettingsRules::WhenDone::Suspend));

    // OK applies the edits, emits the signal once, hides the form and disables Apply again.
    QTest::mouseClick(form->cmdOK, Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!form->isVisible());
    QVERIFY(!form->cmdApply->isEnabled());
    QCOMPARE(stored(u"General"_s, u"Start on system statup"_s), u"1"_s);
    QCOMPARE(stored(u"General"_s, u"Enable video monitor engine"_s), u"0"_s);
    QCOMPARE(stored(u"General"_s, u"Close to system tray"_s), u"1"_s);
    QCOMPARE(stored(u"General"_s, u"Minimise to system tray"_s), u"0"_s);
    // The update setting was never touched and is written as "0".
    QCOMPARE(stored(u"General"_s, u"Check for update automatically"_s), u"0"_s);
    QCOMPARE(stored(u"Monitor"_s, u"Enable Advertising Filter"_s), u"0"_s);
    QCOMPARE(stored(u"Monitor"_s, u"FileSize"_s), u"45"_s);
    QCOMPARE(stored(u"Monitor"_s, u"Monitor file types"_s), u".mp4;\n.webm;"_s);
    QCOMPARE(stored(u"Download"_s, u"If the file already exists"_s), u"1"_s);
    QCOMPARE(stored(u"Download"_s, u"Delete the original file after conversion"_s), u"0"_s);
    QCOMPARE(stored(u"Download"_s, u"Max simultaneous jobs"_s), u"5"_s);
    QCOMPARE(stored(u"Download"_s, u"Connections per download"_s), u"3"_s);
    QCOMPARE(stored(u"Monitor"_s, u"Sites"_s), u"ollisk;tube"_s);
    QCOMPARE(stored(u"General"_s, u"Show notifications"_s), u"0"_s);
    // The browser's host reads this key itself, by this name.
    QCOMPARE(stored(u"General"_s, u"Start when the browser finds media"_s), u"0"_s);
    QVERIFY(!form->settings()->values().startFromBrowser);
    // The take-over settings, one line in the file whatever the box shows.
    QCOMPARE(stored(u"Browser"_s, u"Take over browser downloads"_s), u"1"_s);
    QCOMPARE(stored(u"Browser"_s, u"Take over these types"_s), u".zip;.iso;.7z;"_s);
    QVERIFY(form->settings()->values().takeOver);
    QCOMPARE(form->settings()->values().takeOverTypes, u".zip;.iso;.7z;"_s);
    QCOMPARE(stored(u"Download"_s, u"Speed limit"_s), u"1500"_s);
    QCOMPARE(form->settings()->values().speedLimit, 1500);
    QCOMPARE(stored(u"Download"_s, u"Save subtitles beside the video"_s), u"1"_s);
    QVERIFY(form->settings()->values().subtitlesBeside);
    QCOMPARE(stored(u"Schedule"_s, u"Start waiting jobs"_s), u"1"_s);
    // Times are stored as zero-padded HH:mm, so 6:15 becomes "06:15".
    QCOMPARE(stored(u"Schedule"_s, u"Start at"_s), u"23:30"_s);
    QCOMPARE(stored(u"Schedule"_s, u"Start on days"_s), u"23456"_s);
    QCOMPARE(stored(u"Schedule"_s, u"Stop running jobs"_s), u"1"_s);
    QCOMPARE(stored(u"Schedule"_s, u"Stop at"_s), u"06:15"_s);
    QCOMPARE(stored(u"Schedule"_s, u"When all jobs are done"_s), u"2"_s);
    QCOMPARE(form->settings()->values().startDays, 0b0111110);
    QCOMPARE(form->settings()->values().stopAt, QTime(6, 15));
    // The check box says the setting's own name, as the README does.
    QCOMPARE(form->chkNotifications->text(), u"Show notifications"_s);

    // The written file loads back into the same controls.
    auto again = makeForm();
    QVERIFY(!again->chkEnableEngine->isChecked());
    // The seconds box follows the advertising filter, which was unticked, so it loads disabled.
    QVERIFY(!again->txtFileSize->isEnabledTo(again->picOptions[1]));
    QCOMPARE(again->txtFileTypes->toPlainText(), u".mp4;\n.webm;"_s);
    QCOMPARE(again->cboJobs->ListIndex(), 4);
    QCOMPARE(again->cboConnections->Text(), u"3"_s);
    QCOMPARE(again->txtSites->text(), u"ollisk;tube"_s);
    QVERIFY(!again->chkNotifications->isChecked());
    QVERIFY(!again->chkStartFromBrowser->isChecked());
    QCOMPARE(again->cboFileExistedAction->ListIndex(), 1);
    QVERIFY(again->chkTakeOver->isChecked());
    QCOMPARE(again->txtTakeOverTypes->toPlainText(), u".zip;.iso;.7z;"_s);
    QCOMPARE(again->spnSpeedLimit->value(), 1500);
    QVERIFY(again->chkSubtitlesBeside->isChecked());
    QVERIFY(again->chkScheduleStart->isChecked());
    QCOMPARE(again->tmeStartAt->time(), QTime(23, 30));
    QVERIFY(!again->chkStartDay[0]->isChecked());
    QVERIFY(again->chkStartDay[1]->isChecked());
    QCOMPARE(again->tmeStopAt->time(), QTime(6, 15));
    QCOMPARE(again->cboWhenDone->ListIndex(), int(SettingsRules::WhenDone::Suspend));
}

void tst_frmOptions::cancelWritesNothing()
{
    auto form = makeForm();
    const QByteArray before = settingsBytes();
    form->show();
    // Clicking at (8, 8) lands on the check box's indicator, which toggles it like a user click.
    QTest::mouseClick(form->chkClosetoTray, Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(form->chkClosetoTray->isChecked());
    QVERIFY(form->cmdApply->isEnabled());
    QSignalSpy changed(form.get(), &frmOptions::settingChanged);
    // Escape cancels the dialog. The box keeps its ticked state, but Apply is disabled, no signal
    // is sent and the file bytes are unchanged; close() in closeDropsUnappliedEdits reverts the
    // controls instead.
    QTest::keyClick(form->chkClosetoTray, Qt::Key_Escape);
    QVERIFY(!form->isVisible());
    QVERIFY(form->chkClosetoTray->isChecked()); // read at once by the main window
    QVERIFY(!form->cmdApply->isEnabled());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(settingsBytes(), before);
}

// One row per page index, 0 to 4, in tab order.
void tst_frmOptions::restoreActsOnOwnPage_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("General") << 0;
    QTest::newRow("Monitor") << 1;
    QTest::newRow("Download") << 2;
    QTest::newRow("Browser") << 3;
    QTest::newRow("Schedule") << 4;
}

void tst_frmOptions::restoreActsOnOwnPage()
{
    QFETCH(int, page);
    auto form = makeForm();
    const QByteArray before = settingsBytes();
    // Move every control away from its default.
    form->chkEnableEngine->setChecked(false);
    form->chkStartStartUp->setChecked(true);
    form->chkMinimizetoTray->setChecked(true);
    form->chkClosetoTray->setChecked(true);
    form->cboUpdate->setListIndex(3);
    form->txtFileTypes->setPlainText(u".mkv;"_s);
    form->txtSites->setText(u"*"_s);
    form->txtFileSize->setText(u"30"_s);
    form->Check_adfilter->setChecked(false);
    form->txtDownloadPath->setText(u"/srv/x/"_s);
    form->cboFileExistedAction->setListIndex(1);
    form->chkDeleteOriginalFile->setChecked(false);
    form->cboJobs->setListIndex(7);
    form->chkTakeOver->setChecked(true);
    form->txtTakeOverTypes->setPlainText(u".iso;"_s);
    form->spnSpeedLimit->setValue(700);
    form->chkSubtitlesBeside->setChecked(true);
    form->chkScheduleStart->setChecked(true);
    form->cboWhenDone->setListIndex(3);
    // Apply is disabled by hand after the edits, so the check after the click proves Restore
    // itself enables it.
    form->cmdApply->setEnabled(false);

    form->tbsOptions->setCurrentIndex(page);
    QVERIFY(form->picOptions[page]->isEnabled());
    // Restore acts on the controls of its own page only and writes nothing to the file.
    form->cmdRestore[page]->click();
    QVERIFY(form->cmdApply->isEnabled());
    QCOMPARE(settingsBytes(), before);

    // Each control is compared with its default when it lives on the restored page and with the
    // edited value otherwise. For example, restoring page 2 sets the speed limit back to 0 and the
    // jobs box to index 0, while the Monitor page keeps ".mkv;" and "30".
    const bool general = page == 0, monitor = page == 1, download = page == 2, browser = page == 3,
               schedule = page == 4;
    QCOMPARE(form->spnSpeedLimit->value(), download ? 0 : 700);
    QCOMPARE(form->chkSubtitlesBeside->isChecked(), !download);
    QCOMPARE(form->chkScheduleStart->isChecked(), !schedule);
    QCOMPARE(form->cboWhenDone->ListIndex(), schedule ? 0 : 3);
    QCOMPARE(form->chkTakeOver->isChecked(), !browser);
    QCOMPARE(form->txtTakeOverTypes->toPlainText(), browser ? SettingsRules::DefaultTakeOverTypes : u".iso;"_s);
    QCOMPARE(form->chkEnableEngine->isChecked(), general);
    QCOMPARE(form->chkStartStartUp->isChecked(), !general);
    QCOMPARE(form->chkMinimizetoTray->isChecked(), !general);
    QCOMPARE(form->chkClosetoTray->isChecked(), !general);
    QCOMPARE(form->cboUpdate->ListIndex(), general ? 0 : 3);
    QCOMPARE(form->txtFileTypes->toPlainText(), monitor ? kDefaultTypes : u".mkv;"_s);
    QCOMPARE(form->txtFileSize->text(), monitor ? u"10"_s : u"30"_s);
    QCOMPARE(form->txtSites->text(), monitor ? u"ollisk"_s : u"*"_s);
    QCOMPARE(form->Check_adfilter->isChecked(), monitor);
    QCOMPARE(form->txtDownloadPath->text(), download ? u"/home/ann/Downloads/"_s : u"/srv/x/"_s);
    QCOMPARE(form->cboFileExistedAction->ListIndex(), download ? 0 : 1);
    QCOMPARE(form->chkDeleteOriginalFile->isChecked(), download);
    QCOMPARE(form->cboJobs->ListIndex(), download ? 0 : 7);
}

// Rows pair the typed text with what the seconds box then shows. 0 and 61 fall back to 10, as does
// text with no digits, while 45 and the digit-led "12abc" stay as typed.
void tst_frmOptions::secondsBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("0 turns back into 10") << u"0"_s << u"10"_s;
    QTest::newRow("61 turns back into 10") << u"61"_s << u"10"_s;
    QTest::newRow("abc turns back into 10") << u"abc"_s << u"10"_s;
    QTest::newRow("45 stays") << u"45"_s << u"45"_s;
    QTest::newRow("12abc stays as typed") << u"12abc"_s << u"12abc"_s;
}

void tst_frmOptions::secondsBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto form = makeForm();
    form->show();
    form->tbsOptions->setCurrentIndex(1);
    // Selecting all first makes the typed keys replace the loaded "10" instead of adding to it.
    form->txtFileSize->selectAll();
    QTest::keyClicks(form->txtFileSize, typed);
    QCOMPARE(form->txtFileSize->text(), shown);
}

void tst_frmOptions::adFilterDisablesSecondsAtOnce()
{
    auto form = makeForm();
    form->show();
    form->tbsOptions->setCurrentIndex(1);
    // Unticking the filter disables the seconds box at once and enables Apply, but nothing reaches
    // the file until Apply.
    QTest::mouseClick(form->Check_adfilter, Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(!form->Check_adfilter->isChecked());
    QVERIFY(!form->txtFileSize->isEnabled());
    QVERIFY(form->cmdApply->isEnabled());
    QCOMPARE(stored(u"Monitor"_s, u"Enable Advertising Filter"_s), u"1"_s);
    QTest::mouseClick(form->Check_adfilter, Qt::LeftButton, {}, QPoint(8, 8));
    QVERIFY(form->txtFileSize->isEnabled());
    // Browser downloads stay with the browser unless the user says otherwise.
    QVERIFY(!form->chkTakeOver->isChecked());
    QVERIFY(!form->fraTakeOverTypes->isEnabledTo(form->picOptions[3]));
    for (const QString& type : {u".mp4;"_s, u".zip;"_s, u".tar.gz;"_s, u".iso;"_s, u".pdf;"_s, u".deb;"_s})
        QVERIFY2(form->txtTakeOverTypes->toPlainText().contains(type), qPrintable(type));
}

// Ctrl+Tab steps through pages 0, 1, 2, 3, 4 and back to 0. Each key is sent to a control on the
// page that is current at that moment.
void tst_frmOptions::ctrlTabCycles()
{
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QTest::keyClick(form->chkEnableEngine, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 1);
    QVERIFY(form->picOptions[1]->isEnabled());
    // The newly shown page takes the on-screen slot at (14, 40) and is enabled, while the page
    // just left is disabled.
    QCOMPARE(form->picOptions[1]->pos(), QPoint(14, 40));
    QVERIFY(!form->picOptions[0]->isEnabled());
    QTest::keyClick(form->txtFileTypes, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 2);
    QTest::keyClick(form->txtDownloadPath, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 3);
    QTest::keyClick(form->chkTakeOver, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 4);
    QTest::keyClick(form->chkScheduleStart, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 0);
    // After Ctrl+Shift+Tab on the first page, the expected page is still the first.
    QTest::keyClick(form->chkEnableEngine, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form->tbsOptions->currentIndex(), 0);
    // Switching pages leaves the content of the controls untouched.
    QCOMPARE(form->txtFileTypes->toPlainText(), kDefaultTypes);
}

void tst_frmOptions::badFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty file") << QByteArray();
    // The byte count is given explicitly, so the embedded zero bytes stay in the 21-byte array.
    QTest::newRow("not INI at all") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR garbage", 21);
    QTest::newRow("values that are no numbers")
        << QByteArray("[General]\nEnable video monitor engine=yes\nStart on system statup=\n"
                      "Minimise to system tray=2\nClose to system tray=-1\n"
                      "Check for update automatically=x\nRunDays=lots\n"
                      "[Monitor]\nEnable Advertising Filter=maybe\nFileSize=abc\n"
                      "[Download]\nIf the file already exists=7\n"
                      "Delete the original file after conversion=\nMax simultaneous jobs=0\nSpeed limit=fast\n"
                      "[Schedule]\nStart waiting jobs=yes\nStart at=25:99\nStart on days=Monday\n"
                      "Stop at=noon\nWhen all jobs are done=shutdown\n");
    QTest::newRow("out of range")
        << QByteArray("[General]\nCheck for update automatically=99\n[Monitor]\nFileSize=600\n"
                      "[Download]\nIf the file already exists=-1\nMax simultaneous jobs=21\nSpeed limit=-5\n"
                      "[Schedule]\nStart on days=0189\nWhen all jobs are done=4\n");
    // Two 10 KiB values, one of them a huge run of digits for the jobs count.
    QTest::newRow("a 10 kB value")
        << QByteArray("[Download]\nDefault location=" + QByteArray(10 * 1024, 'x') +
                      "\nMax simultaneous jobs=" + QByteArray(10 * 1024, '9') + "\n");
    // Section headers only, ending with an unterminated "[".
    QTest::newRow("only section lines") << QByteArray("[General]\n[Monitor]\n[Download]\n[");
}

// Whatever the file holds, the form loads it without a message box and every checked control falls
// back to its default. The download path is held to at most 254 characters, and the start days
// come back as all seven bits (0x7f).
void tst_frmOptions::badFiles()
{
    QFETCH(QByteArray, contents);
    writeSettings(contents);
    auto form = makeForm();
    QVERIFY(!openMessageBox());
    QVERIFY(form->chkEnableEngine->isChecked());
    QVERIFY(!form->chkStartStartUp->isChecked());
    QVERIFY(!form->chkMinimizetoTray->isChecked());
    QVERIFY(!form->chkClosetoTray->isChecked());
    QCOMPARE(form->cboUpdate->ListIndex(), 0);
    QVERIFY(form->Check_adfilter->isChecked());
    QCOMPARE(form->txtFileSize->text(), u"10"_s);
    QVERIFY(!form->txtFileTypes->toPlainText().isEmpty());
    QCOMPARE(form->cboFileExistedAction->ListIndex(), 0);
    QVERIFY(form->chkDeleteOriginalFile->isChecked());
    QCOMPARE(form->cboJobs->ListIndex(), 0);
    QVERIFY(form->RunDays >= 1);
    QVERIFY(form->txtDownloadPath->text().size() <= 254);
    QCOMPARE(form->spnSpeedLimit->value(), 0);
    QVERIFY(!form->chkScheduleStart->isChecked());
    QCOMPARE(form->tmeStartAt->time(), QTime(2, 0));
    QCOMPARE(form->tmeStopAt->time(), QTime(7, 0));
    QCOMPARE(form->settings()->values().startDays, 0x7f);
    QCOMPARE(form->cboWhenDone->ListIndex(), 0);
    // The repaired values can be saved.
    QVERIFY(form->Apply());
    QCOMPARE(stored(u"Download"_s, u"Max simultaneous jobs"_s), u"1"_s);
}

void tst_frmOptions::failedApplyIsReported()
{
    auto form = makeForm();
    form->show();
    QSignalSpy changed(form.get(), &frmOptions::settingChanged);
    form->chkStartStartUp->setChecked(true);
    // Deleting the app folder removes the settings file's directory, so the following write cannot
    // succeed.
    QVERIFY(QDir(m_app).removeRecursively());

    // A failed apply on OK sends no signal, keeps the form open with Apply still enabled, shows an
    // "Error" box naming the file, and creates no file.
    QTest::mouseClick(form->cmdOK, Qt::LeftButton);
    QCOMPARE(changed.count(), 0);
    QVERIFY(form->isVisible()); // the edits are not lost with the window
    QVERIFY(form->cmdApply->isEnabled());
    QMessageBox* box = openMessageBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), u"Error"_s);
    QVERIFY(box->text().contains(m_ini));
    QVERIFY(!QFile::exists(m_ini));
}

void tst_frmOptions::autostartFollowsApply()
{
    QTemporaryDir config;
    // XDG_CONFIG_HOME is pointed at a temporary folder, so the autostart entry is written there
    // and not into the real config folder. The old value is put back at the end.
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString entry = config.path() + u"/autostart/tst_frmoptions.desktop"_s;

    auto form = makeForm();
    // Acts as the caller of the form would, calling SetRunAtStartup with the box's state each time
    // settingChanged fires.
    connect(form.get(), &frmOptions::settingChanged, form.get(),
            [&form] { SetRunAtStartup(form->chkStartStartUp->isChecked()); });
    form->chkStartStartUp->setChecked(true);
    // Ticking the box alone creates nothing. The entry appears only once Apply emits the signal,
    // and it is removed only after the next Apply.
    QVERIFY(!QFile::exists(entry));
    form->cmdApply->click();
    QVERIFY(QFile::exists(entry));
    form->chkStartStartUp->setChecked(false);
    QVERIFY(QFile::exists(entry));
    form->cmdApply->click();
    QVERIFY(!QFile::exists(entry));
    qputenv("XDG_CONFIG_HOME", oldConfig);
}

void tst_frmOptions::closeDropsUnappliedEdits()
{
    auto form = makeForm();
    form->show();
    form->chkMinimizetoTray->setChecked(true);
    form->txtFileSize->setText(u"20"_s);
    // close() throws away edits that were not applied: the controls return to the loaded values,
    // Apply is disabled again, and the file still holds "0".
    form->close();
    QVERIFY(!form->isVisible());
    QVERIFY(!form->chkMinimizetoTray->isChecked());
    QCOMPARE(form->txtFileSize->text(), u"10"_s);
    QVERIFY(!form->cmdApply->isEnabled());
    QCOMPARE(stored(u"General"_s, u"Minimise to system tray"_s), u"0"_s);
}

void tst_frmOptions::browseCleansFolder()
{
    auto form = makeForm();
    form->show();
    form->tbsOptions->setCurrentIndex(2);
    // Browse opens a QFileDialog as a child of the form, found here through findChild.
    form->cmdBrowse->click();
    QFileDialog* dialog = form->findChild<QFileDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    dialog->reject(); // a cancelled browser changes nothing
    QCOMPARE(form->txtDownloadPath->text(), u"/home/ann/Downloads/"_s);

    // A chosen folder is trimmed, has ? and * replaced with _, and gets a trailing slash, so "
    // /srv/a?b*c  " becomes "/srv/a_b_c/". It also enables Apply.
    form->FolderBrowsed(u"  /srv/a?b*c  "_s);
    QCOMPARE(form->txtDownloadPath->text(), u"/srv/a_b_c/"_s);
    QVERIFY(form->cmdApply->isEnabled());
}

void tst_frmOptions::aChangeElsewhereShowsAndKeepsEdits()
{
    // The tray's monitor switch changes one setting: its box follows, and an
    // edit not yet applied elsewhere in the dialog stays as typed.
    auto form = makeForm();
    form->show();
    form->txtSites->setText(u"typed"_s);
    QVERIFY(form->chkEnableEngine->isChecked());
    // Copies the current values, changes one of them and pushes the set back. The matching box
    // follows, while the unapplied text in txtSites stays.
    Settings::Values values = form->settings()->values();
    values.enableEngine = false;
    form->settings()->setValues(values);
    QVERIFY(!form->chkEnableEngine->isChecked());
    QCOMPARE(form->txtSites->text(), u"typed"_s);
    QCOMPARE(stored(u"General"_s, u"Enable video monitor engine"_s), u"1"_s); // the file waits for Apply
}

// Creates the application object and runs every test slot. The moc include below is needed because
// the Q_OBJECT class is declared in this file.
QTEST_MAIN(tst_frmOptions)
#include "tst_frmoptions.moc"
