/*
 * Builds a fixed-size options dialog with five pages and keeps its controls, a Settings object and
 * the settings file in step. The constructor builds the controls, wires their change rules,
 * listens for Settings changes and then calls Load, which fills the controls with defaults, reads
 * the file into Settings and shows every value. Some controls put their value into Settings at
 * once through putInForce, while Apply writes every control to the file and then copies all
 * controls into Settings with takeControls. The m_loading and m_taking flags, with m_shown holding
 * the values the controls were last known to show, keep these paths from echoing into one another.
 */
#include "frmOptions.h"

#include "settings/Common.h"
#include "settings/SettingsRules.h"
#include "settings/StringOperation.h"
#include "controls/ComboXP.h"
#include "controls/LumoCommonDialog.h"
#include "controls/TextEX.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <QGuiApplication>

#include <tuple>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Forms are laid out in twips; 15 twips make one pixel.
constexpr int tw(int twips)
{
    // Integer division truncates toward zero: tw(600) is 40, tw(375) is 25 and tw(-20000) is
    // -1333.
    return twips / 15;
}

// A shown page sits at (14, 40), just below the tab bar, which starts at y 10 and is 30 pixels
// tall.
constexpr int kPageLeft = tw(210);
constexpr int kPageTop = tw(600);
// Pages not shown are moved this far left, outside the dialog, instead of being hidden.
constexpr int kHiddenLeft = tw(-20000);

QString flagText(const QCheckBox* box)
{
    // Flags go to the file as "1" or "0".
    return box->isChecked() ? u"1"_s : u"0"_s;
}

} // namespace

// Passing no Settings makes the delegated constructor create one owned by this dialog.
frmOptions::frmOptions(const QString& appFolder, const QString& settingsPath,
                       const QString& homeFolder, QWidget* parent)
    : frmOptions(nullptr, appFolder, settingsPath, homeFolder, parent)
{
}

// A null settings gets a new Settings parented to the dialog; a given one is shared and not owned.
// buildUi has to run before connectChangeRules, which connects the controls it creates, and both
// have to run before Load, so the change rules already exist while Load sets the controls.
frmOptions::frmOptions(Settings* settings, const QString& appFolder, const QString& settingsPath,
                       const QString& homeFolder, QWidget* parent)
    : QDialog(parent), m_appFolder(appFolder), m_settingsPath(settingsPath),
      m_homeFolder(homeFolder), m_settings(settings ? settings : new Settings(this))
{
    buildUi();
    connectChangeRules();
    // A change made elsewhere is shown by diffing the values last shown against the new ones;
    // std::exchange stores the new values as shown and hands the old ones to showChanged. The
    // dialog's own writes set m_taking and are skipped here.
    connect(m_settings, &Settings::Changed, this, [this] {
        if (!m_taking)
            showChanged(std::exchange(m_shown, m_settings->values()), m_settings->values());
    });
    Load();
}

QString frmOptions::takeOverTypesText() const
{
    // The text of the types box goes through SettingsRules::TypesLine both for the Settings values
    // and for the file.
    return SettingsRules::TypesLine(txtTakeOverTypes->toPlainText());
}

void frmOptions::takeControls()
{
    // Starting from the current values keeps fields that have no control, such as getStartedShown,
    // as they are.
    Settings::Values v = m_settings->values();
    v.enableEngine = chkEnableEngine->isChecked();
    v.startUp = chkStartStartUp->isChecked();
    v.minimizeToTray = chkMinimizetoTray->isChecked();
    v.closeToTray = chkClosetoTray->isChecked();
    v.notifications = chkNotifications->isChecked();
    v.startFromBrowser = chkStartFromBrowser->isChecked();
    v.offersTakeKeyboard = chkOffersTakeKeyboard->isChecked();
    v.updateChoice = cboUpdate->ListIndex();
    v.adFilter = Check_adfilter->isChecked();
    v.fileSizeSeconds = txtFileSize->text();
    v.fileTypes = txtFileTypes->toPlainText();
    v.sites = txtSites->text();
    v.downloadPath = txtDownloadPath->text();
    v.fileExistsAction = cboFileExistedAction->ListIndex();
    v.deleteOriginal = chkDeleteOriginalFile->isChecked();
    v.subtitlesBeside = chkSubtitlesBeside->isChecked();
    v.videoFrames = chkVideoFrames->isChecked();
    // A job count the file does not give counts as one job.
    v.maxJobs = qMax(1, cboJobs->ListIndex() + 1);
    // The list items start at 1, so index 0 means one connection.
    v.connections = cboConnections->ListIndex() + 1;
    v.takeOver = chkTakeOver->isChecked();
    v.takeOverTypes = takeOverTypesText();
    v.speedLimit = spnSpeedLimit->value();
    v.scheduleStart = chkScheduleStart->isChecked();
    v.startAt = tmeStartAt->time();
    v.startDays = startDays();
    v.scheduleStop = chkScheduleStop->isChecked();
    v.stopAt = tmeStopAt->time();
    // No choice (-1) counts as index 0, the first item, Do nothing.
    v.whenDone = qMax(0, cboWhenDone->ListIndex());
    // m_taking makes the Changed handler skip this write, since the controls already show these
    // values.
    m_taking = true;
    m_settings->setValues(v);
    m_taking = false;
    // m_shown now matches the controls, so the next change from elsewhere is diffed against these
    // values.
    m_shown = m_settings->values();
}

// With all set, every control is set whatever the diff. Setting a control fires its change rules
// as a user edit would, which is why Apply is turned off again at the end.
void frmOptions::showChanged(const Settings::Values& before, const Settings::Values& now, bool all)
{
    // Only what changed is shown: edits not yet applied in other controls stay.
    bool shown = false;
    // Each helper sets its control only when all is set or the two values differ, and records that
    // something was shown.
    const auto check = [&shown, all](QCheckBox* box, bool was, bool is) {
        if (all || was != is) {
            box->setChecked(is);
            shown = true;
        }
    };
    const auto show = [&shown, all](bool differs, const auto& set) {
        if (all || differs) {
            set();
            shown = true;
        }
    };
    check(chkEnableEngine, before.enableEngine, now.enableEngine);
    check(chkStartStartUp, before.startUp, now.startUp);
    check(chkMinimizetoTray, before.minimizeToTray, now.minimizeToTray);
    check(chkClosetoTray, before.closeToTray, now.closeToTray);
    check(chkNotifications, before.notifications, now.notifications);
    check(chkStartFromBrowser, before.startFromBrowser, now.startFromBrowser);
    check(chkOffersTakeKeyboard, before.offersTakeKeyboard, now.offersTakeKeyboard);
    check(Check_adfilter, before.adFilter, now.adFilter);
    check(chkDeleteOriginalFile, before.deleteOriginal, now.deleteOriginal);
    check(chkSubtitlesBeside, before.subtitlesBeside, now.subtitlesBeside);
    check(chkVideoFrames, before.videoFrames, now.videoFrames);
    check(chkTakeOver, before.takeOver, now.takeOver);
    show(before.takeOverTypes != now.takeOverTypes, [&] { txtTakeOverTypes->setPlainText(now.takeOverTypes); });
    show(before.updateChoice != now.updateChoice, [&] { cboUpdate->setListIndex(now.updateChoice); });
    show(before.fileSizeSeconds != now.fileSizeSeconds, [&] { txtFileSize->setText(now.fileSizeSeconds); });
    show(before.fileTypes != now.fileTypes, [&] { txtFileTypes->setPlainText(now.fileTypes); });
    show(before.sites != now.sites, [&] { txtSites->setText(now.sites); });
    show(before.downloadPath != now.downloadPath, [&] { txtDownloadPath->setText(now.downloadPath); });
    show(before.fileExistsAction != now.fileExistsAction,
         [&] { cboFileExistedAction->setListIndex(now.fileExistsAction); });
    // Counts are stored from 1 and lists index from 0: maxJobs 4 selects index 3.
    show(before.maxJobs != now.maxJobs, [&] { cboJobs->setListIndex(now.maxJobs - 1); });
    show(before.connections != now.connections, [&] { cboConnections->setListIndex(now.connections - 1); });
    show(before.speedLimit != now.speedLimit, [&] { spnSpeedLimit->setValue(now.speedLimit); });
    check(chkScheduleStart, before.scheduleStart, now.scheduleStart);
    check(chkScheduleStop, before.scheduleStop, now.scheduleStop);
    show(before.startAt != now.startAt, [&] { tmeStartAt->setTime(now.startAt); });
    show(before.stopAt != now.stopAt, [&] { tmeStopAt->setTime(now.stopAt); });
    // The days go through the bit mask that showStartDays spreads over the seven boxes.
    show(before.startDays != now.startDays, [&] { showStartDays(now.startDays); });
    show(before.whenDone != now.whenDone, [&] { cboWhenDone->setListIndex(now.whenDone); });
    // What shows now is what the settings hold: nothing to apply for it.
    if (shown)
        cmdApply->setEnabled(false);
}

// Uses the application folder, the settings file path SettingsRules derives from it, and the
// user's home folder.
frmOptions::frmOptions(Settings* settings, QWidget* parent)
    : frmOptions(settings, AppFolder(), SettingsRules::SettingsFilePath(AppFolder()), QDir::homePath(), parent)
{
}

void frmOptions::buildUi()
{
    setWindowTitle(u"Options"_s);
    // A tool window with only a title and a close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    QFont formFont(u"Sans Serif"_s);
    formFont.setStyleHint(QFont::SansSerif);
    formFont.setPointSizeF(8.25);
    setFont(formFont);
    // 428 by 430 pixels, and not resizable; the tab bar, the pages and the buttons are placed at
    // fixed positions inside it.
    setFixedSize(tw(6420), tw(6450));

    tbsOptions = new QTabBar(this);
    tbsOptions->setObjectName(u"tbsOptions"_s);
    const QStringList tabs = {u"General"_s, u"Monitor"_s, u"Download"_s, u"Browser"_s, u"Schedule"_s};
    const QStringList tips = {u"Set Options for General"_s, u"Set Options for Video Monitor"_s,
                              u"Set Options for Download"_s, u"Set Options for the browser extension"_s,
                              u"Start and stop downloads at set times"_s};
    // Tab i matches page i and restore button i, which ShowPage and RestoreDefaults rely on.
    for (int i = 0; i < PageCount; ++i) {
        tbsOptions->addTab(tabs.at(i));
        tbsOptions->setTabToolTip(i, tips.at(i));
    }
    tbsOptions->setGeometry(tw(120), tw(150), tw(6180), tw(450));

    const QSize pageSize(tw(6000), tw(5000));
    for (int i = 0; i < PageCount; ++i) {
        auto* page = new QWidget(this);
        // Pages are children of the dialog, not of the tab bar; ShowPage moves them in and out of
        // view.
        page->setObjectName(u"picOptions%1"_s.arg(i));
        page->resize(pageSize);
        picOptions[i] = page;
        cmdRestore[i] = new QPushButton(u"Restore default settings"_s, page);
        cmdRestore[i]->setObjectName(u"cmdRestore%1"_s.arg(i));
    }

    // General
    {
        auto* layout = new QVBoxLayout(picOptions[0]);
        chkEnableEngine = new QCheckBox(u"Enable video monitor engine"_s);
        chkStartStartUp = new QCheckBox(u"Start on system statup"_s);
        chkMinimizetoTray = new QCheckBox(u"Minimise to system tray"_s);
        chkClosetoTray = new QCheckBox(u"Close to system tray"_s);
        chkNotifications = new QCheckBox(u"Show notifications"_s);
        chkNotifications->setToolTip(
            u"When a download finishes or fails, or a video is found, while the window is hidden."_s);
        chkStartFromBrowser = new QCheckBox(u"Start when the browser finds media"_s);
        chkStartFromBrowser->setToolTip(
            u"While Tarvolo is closed, the browser extension starts it in the tray when a video or music file "
            "passes, and the video is offered as usual."_s);
        chkOffersTakeKeyboard = new QCheckBox(u"Offers take the keyboard"_s);
        chkOffersTakeKeyboard->setObjectName(u"chkOffersTakeKeyboard"_s);
        chkOffersTakeKeyboard->setToolTip(u"A download window that opens by itself for a video found gets what you "
                                          "type. Off, it opens beside what you are typing in, and Alt+Tab or a click "
                                          "reaches it."_s);
        cmdCheckUpdate = new QPushButton(u"Check for update"_s);
        lblUpdate = new QLabel(u"Check for update automatically"_s);
        cboUpdate = new ComboXP;
        cboUpdate->setLocked(true);
        for (const QString& item : {u"Never"_s, u"1Week"_s, u"2Weeks"_s, u"1Month"_s, u"3Month"_s})
            cboUpdate->AddItem(item);
        for (QWidget* w : {static_cast<QWidget*>(chkEnableEngine), static_cast<QWidget*>(chkStartStartUp),
                           static_cast<QWidget*>(chkMinimizetoTray), static_cast<QWidget*>(chkClosetoTray),
                           static_cast<QWidget*>(chkNotifications), static_cast<QWidget*>(chkStartFromBrowser),
                           static_cast<QWidget*>(chkOffersTakeKeyboard)})
            layout->addWidget(w);
        for (QWidget* w : {static_cast<QWidget*>(cmdCheckUpdate), static_cast<QWidget*>(lblUpdate),
                           static_cast<QWidget*>(cboUpdate)}) {
            layout->addWidget(w);
            // The update controls are laid out but hidden; the value of cboUpdate is still loaded,
            // taken and written.
            w->hide();
        }
        layout->addStretch();
        layout->addWidget(cmdRestore[0], 0, Qt::AlignRight);
    }

    // Monitor
    {
        auto* layout = new QVBoxLayout(picOptions[1]);
        auto* sitesRow = new QHBoxLayout;
        txtSites = new TextEX;
        txtSites->setObjectName(u"txtSites"_s);
        sitesRow->addWidget(new QLabel(u"Sites:"_s));
        sitesRow->addWidget(txtSites, 1);
        layout->addLayout(sitesRow);
        auto* sitesHint = new QLabel(
            u"Only addresses containing one of these words are watched (separate with semicolons; * watches every site)."_s);
        sitesHint->setWordWrap(true);
        layout->addWidget(sitesHint);
        fraFileTypes = new QGroupBox(u"Monitor the following file types: "_s);
        auto* frameLayout = new QVBoxLayout(fraFileTypes);
        txtFileTypes = new QPlainTextEdit;
        txtFileTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtFileTypes->setTabChangesFocus(true);
        frameLayout->addWidget(txtFileTypes);
        frameLayout->addWidget(new QLabel(u"(separaate file types with semicolon)"_s));
        layout->addWidget(fraFileTypes);
        Check_adfilter = new QCheckBox(u"Enable Advertising Filter"_s);
        layout->addWidget(Check_adfilter);
        auto* secondsRow = new QHBoxLayout;
        txtFileSize = new TextEX;
        txtFileSize->setFixedWidth(tw(600));
        secondsRow->addWidget(new QLabel(u"Do not monitor the video which less than "_s));
        secondsRow->addWidget(txtFileSize);
        secondsRow->addWidget(new QLabel(u"seconds."_s));
        secondsRow->addStretch();
        layout->addLayout(secondsRow);
        chkVideoFrames = new QCheckBox(u"Show a frame of each video"_s);
        chkVideoFrames->setObjectName(u"chkVideoFrames"_s);
        chkVideoFrames->setToolTip(u"Takes a small picture a few seconds into each video found, for the browser's "
                                   "list, the download window and the details of a job. It reads the first "
                                   "megabytes of the video once more, as the browser did."_s);
        layout->addWidget(chkVideoFrames);
        layout->addStretch();
        layout->addWidget(cmdRestore[1], 0, Qt::AlignRight);
    }

    // Download
    {
        auto* layout = new QVBoxLayout(picOptions[2]);
        fraLocation = new QGroupBox(u"Default locationg of downloaded files"_s);
        auto* frameLayout = new QHBoxLayout(fraLocation);
        txtDownloadPath = new TextEX;
        cmdBrowse = new QPushButton(u"Browse..."_s);
        frameLayout->addWidget(txtDownloadPath, 1);
        frameLayout->addWidget(cmdBrowse);
        layout->addWidget(fraLocation);
        chkDeleteOriginalFile =
            new QCheckBox(u"Delete the original downloaded files after conversion is finish"_s);
        layout->addWidget(chkDeleteOriginalFile);
        chkSubtitlesBeside = new QCheckBox(u"Save subtitles beside the video"_s);
        chkSubtitlesBeside->setObjectName(u"chkSubtitlesBeside"_s);
        chkSubtitlesBeside->setToolTip(u"A stream's subtitles go into the saved file; this also keeps each "
                                       "as name.language.vtt in the same folder."_s);
        layout->addWidget(chkSubtitlesBeside);
        auto* grid = new QGridLayout;
        cboFileExistedAction = new ComboXP;
        cboFileExistedAction->setLocked(true);
        cboFileExistedAction->AddItem(u"Rename"_s);
        cboFileExistedAction->AddItem(u"Overwrite"_s);
        cboJobs = new ComboXP;
        cboJobs->setLocked(true);
        // Item n-1 reads n, up to SettingsRules::MaxJobs, which gives the index-to-count rule used
        // by takeControls and Apply.
        for (int n = 1; n <= SettingsRules::MaxJobs; ++n)
            cboJobs->AddItem(QString::number(n));
        grid->addWidget(new QLabel(u"If the file already exists:"_s), 0, 0);
        grid->addWidget(cboFileExistedAction, 0, 1);
        grid->addWidget(new QLabel(u"Max simultaneous jobs:  "_s), 1, 0);
        grid->addWidget(cboJobs, 1, 1);
        cboConnections = new ComboXP;
        cboConnections->setLocked(true);
        for (int n = 1; n <= SettingsRules::MaxConnections; ++n)
            cboConnections->AddItem(QString::number(n));
        grid->addWidget(new QLabel(u"Connections per download:"_s), 2, 0);
        grid->addWidget(cboConnections, 2, 1);
        auto* partsHint = new QLabel(u"(used when the server sends a file in parts)"_s);
        partsHint->setWordWrap(true);
        grid->addWidget(partsHint, 3, 0, 1, 3);
        spnSpeedLimit = new QSpinBox;
        spnSpeedLimit->setObjectName(u"spnSpeedLimit"_s);
        spnSpeedLimit->setRange(0, SettingsRules::MaxSpeedLimit);
        spnSpeedLimit->setSingleStep(100);
        spnSpeedLimit->setSuffix(u" KB/s"_s);
        // A value of 0 shows as this text in place of "0 KB/s".
        spnSpeedLimit->setSpecialValueText(u"No limit"_s);
        spnSpeedLimit->setToolTip(u"All downloads together read no faster than this; a download's own limit "
                                  "(Limit speed\u2026 in its menu) may be lower. 1 MB/s is 1000 KB/s."_s);
        grid->addWidget(new QLabel(u"Speed limit:"_s), 4, 0);
        grid->addWidget(spnSpeedLimit, 4, 1);
        grid->setColumnStretch(2, 1);
        layout->addLayout(grid);
        lblYtdlp = new QLabel(u"yt-dlp: looking for it\u2026"_s);
        lblYtdlp->setObjectName(u"lblYtdlp"_s);
        lblYtdlp->setWordWrap(true);
        lblYtdlp->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lblYtdlp->setToolTip(u"The newest yt-dlp found (PATH, ~/.local/bin, pipx) reads pages that play videos."_s);
        layout->addWidget(lblYtdlp);
        layout->addStretch();
        layout->addWidget(cmdRestore[2], 0, Qt::AlignRight);
    }

    // Browser
    {
        auto* layout = new QVBoxLayout(picOptions[3]);
        chkTakeOver = new QCheckBox(u"Take over browser downloads"_s);
        chkTakeOver->setObjectName(u"chkTakeOver"_s);
        chkTakeOver->setToolTip(u"Downloads of these types that start in the browser are downloaded by Tarvolo, "
                                "with the page's cookies, several connections and resume."_s);
        layout->addWidget(chkTakeOver);
        fraTakeOverTypes = new QGroupBox(u"Take over these types"_s);
        auto* frameLayout = new QVBoxLayout(fraTakeOverTypes);
        txtTakeOverTypes = new QPlainTextEdit;
        txtTakeOverTypes->setObjectName(u"txtTakeOverTypes"_s);
        txtTakeOverTypes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        txtTakeOverTypes->setTabChangesFocus(true);
        frameLayout->addWidget(txtTakeOverTypes);
        frameLayout->addWidget(new QLabel(u"(separate file types with semicolons)"_s));
        layout->addWidget(fraTakeOverTypes);
        auto* hint = new QLabel(u"Hold Shift while a download starts to leave it to the browser. When Tarvolo is "
                                "closed or does not answer within 2 seconds, the browser keeps its download."_s);
        hint->setWordWrap(true);
        layout->addWidget(hint);
        layout->addStretch();
        layout->addWidget(cmdRestore[3], 0, Qt::AlignRight);
    }

    // Schedule
    {
        auto* layout = new QVBoxLayout(picOptions[4]);
        auto* grid = new QGridLayout;
        chkScheduleStart = new QCheckBox(u"Start waiting jobs at"_s);
        chkScheduleStart->setObjectName(u"chkScheduleStart"_s);
        tmeStartAt = new QTimeEdit;
        tmeStartAt->setObjectName(u"tmeStartAt"_s);
        tmeStartAt->setDisplayFormat(u"HH:mm"_s);
        grid->addWidget(chkScheduleStart, 0, 0);
        grid->addWidget(tmeStartAt, 0, 1);
        auto* days = new QHBoxLayout;
        const QStringList dayNames = {u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s, u"Fri"_s, u"Sat"_s, u"Sun"_s};
        for (int day = 0; day < 7; ++day) {
            // Index 0 is Monday, and its bit in startDays is 1 << day.
            chkStartDay[size_t(day)] = new QCheckBox(dayNames.at(day));
            chkStartDay[size_t(day)]->setObjectName(u"chkStartDay%1"_s.arg(day + 1));
            days->addWidget(chkStartDay[size_t(day)]);
        }
        days->addStretch();
        grid->addLayout(days, 1, 0, 1, 3);
        chkScheduleStop = new QCheckBox(u"Stop running jobs at"_s);
        chkScheduleStop->setObjectName(u"chkScheduleStop"_s);
        chkScheduleStop->setToolTip(u"They stop as with Stop, and go on from where they were at the next start."_s);
        tmeStopAt = new QTimeEdit;
        tmeStopAt->setObjectName(u"tmeStopAt"_s);
        tmeStopAt->setDisplayFormat(u"HH:mm"_s);
        grid->addWidget(chkScheduleStop, 2, 0);
        grid->addWidget(tmeStopAt, 2, 1);
        cboWhenDone = new ComboXP;
        cboWhenDone->setObjectName(u"cboWhenDone"_s);
        cboWhenDone->setLocked(true);
        for (const QString& item : {u"Do nothing"_s, u"Quit Tarvolo"_s, u"Suspend"_s, u"Power off"_s})
            cboWhenDone->AddItem(item);
        grid->addWidget(new QLabel(u"When all jobs are done:"_s), 3, 0);
        grid->addWidget(cboWhenDone, 3, 1);
        grid->setColumnStretch(2, 1);
        layout->addLayout(grid);
        auto* hint = new QLabel(u"Before Tarvolo quits, suspends or powers off, a notice counts down 60 seconds; "
                                "Cancel in it keeps everything as it is."_s);
        hint->setWordWrap(true);
        layout->addWidget(hint);
        layout->addStretch();
        layout->addWidget(cmdRestore[4], 0, Qt::AlignRight);
    }

    cmdOK = new QPushButton(u"OK"_s, this);
    cmdCancel = new QPushButton(u"Cancel"_s, this);
    cmdApply = new QPushButton(u"Apply"_s, this);
    const int buttonTop = tw(5700);
    cmdOK->setGeometry(tw(2400), buttonTop, tw(1200), tw(375));
    cmdCancel->setGeometry(tw(3690), buttonTop, tw(1200), tw(375));
    cmdApply->setGeometry(tw(4980), buttonTop, tw(1200), tw(375));
    // With no auto-default button, Enter in a field does not press OK.
    cmdOK->setAutoDefault(false);
    cmdCancel->setAutoDefault(false);
    cmdApply->setAutoDefault(false);

    m_commonDialog = new LumoCommonDialog(this);

    // Keyboard events reach the form before its controls.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

void frmOptions::connectChangeRules()
{
    // Marking Apply is the rule these boxes share; the two tray boxes also have a putInForce rule
    // below.
    for (QCheckBox* box :
         {chkEnableEngine, chkStartStartUp, chkMinimizetoTray, chkClosetoTray, chkNotifications, chkStartFromBrowser,
          chkOffersTakeKeyboard,
          chkSubtitlesBeside, chkVideoFrames})
        connect(box, &QCheckBox::toggled, this, &frmOptions::enableApply);
    connect(cboUpdate, &ComboXP::Change, this, &frmOptions::enableApply);
    connect(cboFileExistedAction, &ComboXP::Change, this, &frmOptions::enableApply);
    connect(cboConnections, &ComboXP::Change, this, &frmOptions::enableApply);
    connect(txtFileTypes, &QPlainTextEdit::textChanged, this, &frmOptions::enableApply);
    // The types box can be used only while taking over is on.
    connect(chkTakeOver, &QCheckBox::toggled, this, [this](bool on) {
        fraTakeOverTypes->setEnabled(on);
        enableApply();
    });
    connect(txtTakeOverTypes, &QPlainTextEdit::textChanged, this, &frmOptions::enableApply);
    connect(spnSpeedLimit, &QSpinBox::valueChanged, this, &frmOptions::enableApply);
    // Each schedule box also enables or disables its own time and day controls.
    for (QCheckBox* box : {chkScheduleStart, chkScheduleStop})
        connect(box, &QCheckBox::toggled, this, [this] {
            enableSchedule();
            enableApply();
        });
    for (QCheckBox* box : chkStartDay)
        connect(box, &QCheckBox::toggled, this, &frmOptions::enableApply);
    for (QTimeEdit* edit : {tmeStartAt, tmeStopAt})
        connect(edit, &QTimeEdit::timeChanged, this, &frmOptions::enableApply);
    connect(cboWhenDone, &ComboXP::Change, this, &frmOptions::enableApply);
    connect(txtSites, &QLineEdit::textChanged, this, &frmOptions::enableApply);

    // The settings the program reads when it needs them are in force as the
    // user changes them, before Apply and after Cancel; Apply or OK writes
    // them to the file.
    connect(chkMinimizetoTray, &QCheckBox::toggled, this,
            [this](bool on) { putInForce([on](Settings::Values& v) { v.minimizeToTray = on; }); });
    connect(chkClosetoTray, &QCheckBox::toggled, this,
            [this](bool on) { putInForce([on](Settings::Values& v) { v.closeToTray = on; }); });
    // The index is read when the signal arrives and captured by value into the change.
    connect(cboFileExistedAction, &ComboXP::Change, this, [this] {
        putInForce([action = cboFileExistedAction->ListIndex()](Settings::Values& v) { v.fileExistsAction = action; });
    });
    connect(chkDeleteOriginalFile, &QCheckBox::toggled, this,
            [this](bool on) { putInForce([on](Settings::Values& v) { v.deleteOriginal = on; }); });
    connect(Check_adfilter, &QCheckBox::toggled, this, [this](bool on) {
        // The seconds field counts only while the ad filter is on.
        txtFileSize->setEnabled(on);
        putInForce([on](Settings::Values& v) { v.adFilter = on; });
        enableApply();
    });
    connect(txtFileSize, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A rejected entry is neither put in force nor marks Apply; setText fires this handler
        // again with the default.
        if (!SettingsRules::SecondsAcceptable(text)) {
            // The value put back is selected, so the next key typed replaces it.
            txtFileSize->setText(SettingsRules::DefaultSeconds);
            txtFileSize->selectAll();
        } else {
            putInForce([text](Settings::Values& v) { v.fileSizeSeconds = text; });
            enableApply();
        }
    });
    connect(txtDownloadPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Path macros are expanded as they are typed. Setting the expanded text fires this handler
        // again, and once expansion changes nothing the path goes into force.
        const QString expanded = SettingsRules::ExpandPathMacros(text, m_appFolder, m_homeFolder);
        if (expanded != text) {
            txtDownloadPath->setText(expanded);
        } else {
            putInForce([text](Settings::Values& v) { v.downloadPath = text; });
            enableApply();
        }
    });

    // A click on a tab and Ctrl+Tab both reach ShowPage through currentChanged.
    connect(tbsOptions, &QTabBar::currentChanged, this, &frmOptions::ShowPage);
    for (int i = 0; i < PageCount; ++i)
        connect(cmdRestore[i], &QPushButton::clicked, this, [this, i] { RestoreDefaults(i); });
    connect(cmdApply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::OK);
    connect(cmdCancel, &QPushButton::clicked, this, &frmOptions::Cancel);
    connect(cmdBrowse, &QPushButton::clicked, this, [this] {
        // The chosen folder comes back later through FolderChosen, which FolderBrowsed handles.
        m_commonDialog->ShowFolder(u"Default locationg of downloaded files"_s,
                                   txtDownloadPath->text());
    });
    connect(m_commonDialog, &LumoCommonDialog::FolderChosen, this, &frmOptions::FolderBrowsed);
}

void frmOptions::enableApply()
{
    cmdApply->setEnabled(true);
}

// The change goes into both the live values and m_shown, so neither the Changed handler nor a
// later diff sees a difference for this control. m_taking around setValues stops the handler from
// running for this write.
void frmOptions::putInForce(const std::function<void(Settings::Values&)>& change)
{
    // Loading takes every control at its end; a value shown from elsewhere
    // is in force already.
    if (m_loading || m_taking)
        return;
    Settings::Values values = m_settings->values();
    change(values);
    change(m_shown);
    m_taking = true;
    m_settings->setValues(values);
    m_taking = false;
}

// When the settings file is missing, these are the values takeControls stores. Unlike the Restore
// buttons, the file types start from InitialFileTypes and the job list starts with no choice (-1).
void frmOptions::setInitialValues()
{
    txtSites->setText(SettingsRules::DefaultSites);
    chkNotifications->setChecked(true);
    chkStartFromBrowser->setChecked(true);
    chkOffersTakeKeyboard->setChecked(false);
    chkEnableEngine->setChecked(true);
    chkStartStartUp->setChecked(false);
    chkMinimizetoTray->setChecked(false);
    chkClosetoTray->setChecked(false);
    Check_adfilter->setChecked(true);
    chkVideoFrames->setChecked(true);
    chkDeleteOriginalFile->setChecked(true);
    chkSubtitlesBeside->setChecked(false);
    // Set directly because the ad-filter toggle rule does not fire when the box is already
    // checked.
    txtFileSize->setEnabled(true);
    txtFileSize->setText(SettingsRules::DefaultSeconds);
    txtFileTypes->setPlainText(SettingsRules::InitialFileTypes);
    txtDownloadPath->setText(SettingsRules::ExpandPathMacros(SettingsRules::DefaultLocation, m_appFolder,
                                                        m_homeFolder));
    cboFileExistedAction->setListIndex(0);
    cboUpdate->setListIndex(0);
    cboJobs->setListIndex(-1);
    cboConnections->setListIndex(SettingsRules::DefaultConnections - 1);
    chkTakeOver->setChecked(false);
    // Set directly because toggled fires only on a change, and the box may already be unchecked.
    fraTakeOverTypes->setEnabled(false);
    txtTakeOverTypes->setPlainText(SettingsRules::DefaultTakeOverTypes);
    spnSpeedLimit->setValue(0);
    restoreSchedule();
}

void frmOptions::restoreSchedule()
{
    using namespace SettingsRules;
    chkScheduleStart->setChecked(false);
    // Each default is parsed with itself as the fallback.
    tmeStartAt->setTime(ParseTime(DefaultStartAt, DefaultStartAt));
    showStartDays(ParseDays(DefaultStartDays, DefaultStartDays));
    chkScheduleStop->setChecked(false);
    tmeStopAt->setTime(ParseTime(DefaultStopAt, DefaultStopAt));
    cboWhenDone->setListIndex(int(WhenDone::Nothing));
    // Brings the time and day controls in line with the boxes even when no toggle fired.
    enableSchedule();
}

int frmOptions::startDays() const
{
    // A bit is set for each checked box: Mon, Wed and Sun give 1 + 4 + 64 = 69.
    int days = 0;
    for (int day = 0; day < 7; ++day)
        if (chkStartDay[size_t(day)]->isChecked())
            days |= 1 << day;
    return days;
}

void frmOptions::showStartDays(int days)
{
    for (int day = 0; day < 7; ++day)
        chkStartDay[size_t(day)]->setChecked(days & (1 << day));
}

void frmOptions::enableSchedule()
{
    // The days follow the start box; stopping has only a time.
    tmeStartAt->setEnabled(chkScheduleStart->isChecked());
    for (QCheckBox* box : chkStartDay)
        box->setEnabled(chkScheduleStart->isChecked());
    tmeStopAt->setEnabled(chkScheduleStop->isChecked());
}

void frmOptions::Load()
{
    // Centre on the design size, then take the working size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Centres a 569 by 398 area: on a 1920 by 1080 screen at (0, 0) the dialog goes to (675,
        // 341).
        move(area.x() + (area.width() - tw(8535)) / 2, area.y() + (area.height() - tw(5970)) / 2);
    }
    // Each load opens on the General page.
    tbsOptions->setCurrentIndex(0);
    ShowPage(0);
    m_loading = true;
    // m_loading clears on every return from here, the missing-file return included.
    const auto loaded = qScopeGuard([this] { m_loading = false; });
    setInitialValues();

    mINI.setPath(m_settingsPath);
    // With no file, the defaults become the settings and the dialog hides itself with an error.
    // Apply later writes the file and clears this flag.
    m_settingsMissing = !QFileInfo::exists(m_settingsPath);
    if (m_settingsMissing) {
        cmdApply->setEnabled(false);
        takeControls();
        hide();
        showError(QString(), u"missed Setting file!"_s);
        return;
    }

    RunDays = SettingsRules::CountRunDay(mINI, QDate::currentDate(), &RunDay);
    // The settings as the file gives them, shown in every control (each
    // control's change rule runs as for a user's change).
    m_taking = true;
    m_settings->read(mINI, m_appFolder, m_homeFolder);
    m_taking = false;
    showChanged(m_settings->values(), m_settings->values(), true);
    // These enabled states are set directly, because a control whose value did not change fires no
    // toggle.
    fraTakeOverTypes->setEnabled(chkTakeOver->isChecked());
    txtFileSize->setEnabled(Check_adfilter->isChecked());
    enableSchedule();
    m_shown = m_settings->values();
    // Loading leaves nothing to apply.
    cmdApply->setEnabled(false);
}

bool frmOptions::Apply()
{
    using namespace SettingsRules;
    mINI.setPath(m_settingsPath);
    // One (section, key, text) entry per control, written in this order.
    const std::initializer_list<std::tuple<QString, QString, QString>> values = {
        {General, KeyEnableEngine, flagText(chkEnableEngine)},
        {General, KeyStartUp, flagText(chkStartStartUp)},
        {General, KeyMinimizeToTray, flagText(chkMinimizetoTray)},
        {General, KeyCloseToTray, flagText(chkClosetoTray)},
        {General, KeyNotifications, flagText(chkNotifications)},
        {General, KeyStartFromBrowser, flagText(chkStartFromBrowser)},
        {General, KeyOffersTakeKeyboard, flagText(chkOffersTakeKeyboard)},
        {General, KeyUpdate, QString::number(cboUpdate->ListIndex())},
        {Monitor, KeyAdFilter, flagText(Check_adfilter)},
        {Monitor, KeyFileSize, txtFileSize->text()},
        {Monitor, KeyFileTypes, txtFileTypes->toPlainText()},
        {Monitor, KeyVideoFrames, flagText(chkVideoFrames)},
        {Monitor, KeySites, txtSites->text().trimmed()},
        {Download, KeyLocation, CollapseAppFolder(txtDownloadPath->text(), m_appFolder)},
        {Download, KeyFileExists, QString::number(cboFileExistedAction->ListIndex())},
        {Download, KeyDeleteOriginal, flagText(chkDeleteOriginalFile)},
        {Download, KeySubtitlesBeside, flagText(chkSubtitlesBeside)},
        {Download, KeyMaxJobs, QString::number(cboJobs->ListIndex() + 1)},
        {Download, KeyConnections, QString::number(cboConnections->ListIndex() + 1)},
        {Browser, KeyTakeOver, flagText(chkTakeOver)},
        {Browser, KeyTakeOverTypes, takeOverTypesText()},
        {Download, KeySpeedLimit, QString::number(spnSpeedLimit->value())},
        {Schedule, KeyScheduleStart, flagText(chkScheduleStart)},
        {Schedule, KeyStartAt, tmeStartAt->time().toString(u"HH:mm"_s)},
        {Schedule, KeyStartDays, DaysText(startDays())},
        {Schedule, KeyScheduleStop, flagText(chkScheduleStop)},
        {Schedule, KeyStopAt, tmeStopAt->time().toString(u"HH:mm"_s)},
        {Schedule, KeyWhenDone, QString::number(qMax(0, cboWhenDone->ListIndex()))},
    };
    // The first failed write stops the loop: the entries after it are not written, Settings is not
    // updated and Apply stays enabled.
    for (const auto& [section, key, value] : values) {
        if (!mINI.write(section, key, value)) {
            showError(u"Error"_s, u"The settings could not be saved: %1"_s.arg(mINI.LastError()));
            return false;
        }
    }
    m_settingsMissing = false;
    // Settings take every control only after the file holds them all.
    takeControls();
    cmdApply->setEnabled(false);
    Q_EMIT settingChanged();
    return true;
}

// Writes only the sites key, without going through the controls. Because m_taking is not set, the
// Changed handler shows the new sites in txtSites. error may be null and is set only on failure.
bool frmOptions::ApplySites(const QString& sites, QString* error)
{
    mINI.setPath(m_settingsPath);
    if (!mINI.write(SettingsRules::Monitor, SettingsRules::KeySites, sites.trimmed())) {
        if (error)
            *error = u"The settings could not be saved: %1"_s.arg(mINI.LastError());
        return false;
    }
    Settings::Values v = m_settings->values();
    v.sites = sites.trimmed();
    m_settings->setValues(v);
    Q_EMIT settingChanged();
    return true;
}

// Records the flag in the file and then in Settings, and emits no settingChanged. If the write
// fails it returns false and Settings stays as it was.
bool frmOptions::MarkGetStartedShown()
{
    mINI.setPath(m_settingsPath);
    if (!mINI.write(SettingsRules::General, SettingsRules::KeyGetStartedShown, u"1"_s))
        return false;
    Settings::Values v = m_settings->values();
    v.getStartedShown = true;
    m_settings->setValues(v);
    return true;
}

void frmOptions::OK()
{
    // If the save fails, the dialog stays open behind the error.
    if (Apply())
        hide();
}

void frmOptions::Cancel()
{
    // Edits stay in the controls and values already put in force stay in Settings; only closing
    // through the title bar reloads from the file.
    cmdApply->setEnabled(false);
    hide();
}

void frmOptions::reject()
{
    // Escape reaches QDialog::reject, so it cancels the same way.
    Cancel();
}

void frmOptions::closeEvent(QCloseEvent* event)
{
    // Closing through the title bar unloads the form: unapplied edits are
    // dropped and the controls are read again from the file.
    event->accept();
    // Hiding first means an error raised by Load opens with no parent.
    hide();
    Load();
}

void frmOptions::RestoreDefaults(int page)
{
    using namespace SettingsRules;
    // Only the controls of the given page are reset, each through its change rules; the file
    // changes only on Apply.
    switch (page) {
    case 0:
        chkEnableEngine->setChecked(true);
        chkStartStartUp->setChecked(false);
        chkMinimizetoTray->setChecked(false);
        chkClosetoTray->setChecked(false);
        chkNotifications->setChecked(true);
        chkStartFromBrowser->setChecked(true);
        chkOffersTakeKeyboard->setChecked(false);
        cboUpdate->setListIndex(0);
        break;
    case 1:
        txtFileTypes->setPlainText(DefaultFileTypes);
        txtSites->setText(DefaultSites);
        txtFileSize->setText(DefaultSeconds);
        Check_adfilter->setChecked(true);
        chkVideoFrames->setChecked(true);
        break;
    case 2:
        // The path macros are expanded by the change rule of txtDownloadPath.
        txtDownloadPath->setText(DefaultLocation);
        cboFileExistedAction->setListIndex(0);
        chkDeleteOriginalFile->setChecked(true);
        chkSubtitlesBeside->setChecked(false);
        cboJobs->setListIndex(0);
        cboConnections->setListIndex(SettingsRules::DefaultConnections - 1);
        spnSpeedLimit->setValue(0);
        break;
    case 3:
        chkTakeOver->setChecked(false);
        txtTakeOverTypes->setPlainText(DefaultTakeOverTypes);
        break;
    case 4:
        restoreSchedule();
        break;
    // An unknown page changes nothing and leaves Apply as it was.
    default:
        return;
    }
    // Marks Apply even when the page already held its defaults.
    enableApply();
}

void frmOptions::ShowPage(int page)
{
    for (int i = 0; i < PageCount; ++i) {
        const bool current = i == page;
        // Example: for page 2, page 2 goes to (14, 40) and the others go to (-1333, 40). The pages
        // off to the side are disabled, so they take no focus or input.
        picOptions[i]->move(current ? kPageLeft : kHiddenLeft, kPageTop);
        picOptions[i]->setEnabled(current);
    }
}

void frmOptions::FolderBrowsed(const QString& folder)
{
    // An empty or blank choice leaves the path as it is.
    const QString trimmed = folder.trimmed();
    if (!trimmed.isEmpty())
        txtDownloadPath->setText(CleanFolderPath(trimmed));
}

bool frmOptions::handleKey(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
        // Wraps around: from the last of 5 tabs, (4 + 1) % 5 gives 0.
        tbsOptions->setCurrentIndex((tbsOptions->currentIndex() + 1) % tbsOptions->count());
        return true;
    }
    return false;
}

bool frmOptions::eventFilter(QObject* watched, QEvent* event)
{
    // A Ctrl+Tab that was handled is eaten, so the focused control never sees it.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void frmOptions::keyPressEvent(QKeyEvent* event)
{
    // Keys not handled here go on to QDialog, which handles Escape among others.
    if (!handleKey(event))
        QDialog::keyPressEvent(event);
}

void frmOptions::showError(const QString& title, const QString& text)
{
    // Parented to the dialog only while the dialog shows; otherwise the box is a window of its
    // own. An empty title uses the application's display name.
    auto* box = new QMessageBox(QMessageBox::Critical,
                                title.isEmpty() ? QGuiApplication::applicationDisplayName() : title,
                                text, QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"frmOptionsMessage"_s);
    // open() returns at once, and the box deletes itself when it closes.
    box->open();
}

void frmOptions::setYtdlpText(const QString& text)
{
    lblYtdlp->setText(text);
}
