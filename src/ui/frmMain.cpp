/*
 * The main window: a frameless fixed-size form laid out in twips, with a Guide page and a job
 * list, the tray icon and menus, and the links to the Get started and Not offered windows. A Core
 * object does the work; this window connects to its signals and to the Acceptance object's offers,
 * turning each offer into a frmDownload dialog, each ended job into a desktop or tray
 * notification, and each status into the status line. Job commands from buttons, menus and keys
 * all read the selected row, ask JobCommands what is allowed and call the JobScheduler. Closing
 * asks for confirmation while jobs run, then finishExit stops the core and quits.
 */
#include "frmMain.h"

#include "app/Core.h"

#include "GuidePage.h"
#include "JobListView.h"
#include "TaskBarIcon.h"
#include "controls/ComboXP.h"
#include "controls/Skin.h"
#include "BrowserPanel.h"
#include "controls/Glyphs.h"
#include "controls/PictureButton.h"
#include "controls/TextEX.h"
#include "convert/EncoderCheck.h"
#include "frmConvertnew.h"
#include "desktop/NativeHostSetup.h"
#include "desktop/NativeHostWatch.h"
#include "detection/SnifferVC.h"
#include "detection/VideoDetector.h"
#include "convert/ConversionRequest.h"
#include "jobs/JobListModel.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "BrowserFace.h"
#include "frmDownload.h"
#include "jobs/JobStates.h"
#include "jobs/JobCommands.h"
#include "streams/StreamProbe.h"
#include "settings/Common.h"
#include "settings/SettingsRules.h"
#include "DesktopActions.h"
#include "desktop/DesktopNotifications.h"
#include "settings/StringOperation.h"
#include "desktop/SystemIntegration.h"
#include "frmOptions.h"
#include "frmGetStarted.h"
#include "frmCountdown.h"
#include "frmLinks.h"
#include "detection/NotOfferedList.h"
#include "jobs/Schedule.h"
#include "frmNotOffered.h"
#include "DetailsPane.h"
#include "desktop/TrayHostWatch.h"
#include "ipc/SettingsLocation.h"

#include <QAction>
#include <QInputDialog>
#include <QApplication>
#include <QShortcut>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// The key of the notification that counts down before the action when all
// jobs are done.
const QString CountdownKey = QStringLiteral("schedule-countdown");

// Converts twips to pixels with integer division by 15, dropping any remainder: tw(12000) is 800,
// tw(315) is 21, tw(1170) is 78.
constexpr int tw(int twips)
{
    return twips / 15;
}

} // namespace

// Builds a Core from the application folder, the options window's ini path, settings and home
// folder, and the given bridge, then parents it to this window so it is deleted with it.
frmMain::frmMain(frmOptions* options, const QString& appFolder, QWidget* parent, SnifferVC* bridge,
                 TaskBarIcon* tray)
    : frmMain(new Core({appFolder, options->mINI.path(), options->settings(), bridge, options->homeFolder()}), options,
              parent, tray)
{
    m_core->setParent(this);
}

// A tray icon passed in is reparented to this window; without one the window makes its own, so
// m_tray is never null.
frmMain::frmMain(Core* core, frmOptions* options, QWidget* parent, TaskBarIcon* tray)
    : QWidget(parent), appPath(core->appFolder()), m_core(core), m_options(options), m_scheduler(core->scheduler()),
      m_detector(core->detector()), m_acceptance(core->acceptance()), m_sniffer(core->sniffer()),
      m_tray(tray ? tray : new TaskBarIcon(this))
{
    m_captureTest = core->captureTest();
    // The capture test opens its page through this function object rather than calling
    // QDesktopServices directly; runCaptureTest reads its bool result to tell whether a browser
    // opened.
    m_openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (tray)
        tray->setParent(this);
    connect(m_scheduler, &JobScheduler::StateChanged, this, [this] { ReSetBtnState(); });
    // Finished jobs notify with a frame grabbed from the saved file, whose path is the Path cell
    // joined to the Name cell; failed jobs notify with the described error; other end states stay
    // silent.
    connect(m_scheduler, &JobScheduler::JobEnded, this, [this](const QString& key, JobState state) {
        const JobRecord record = jobs()->Record(key);
        const int row = jobs()->RowOf(key);
        if (state == JobState::Finished)
            notifyWithFrame(u"Finished: "_s + record.name, u"Saved in "_s + record.spec.folder, key,
                            jobs()->CellAt(row, JobListModel::Path) + jobs()->CellAt(row, JobListModel::Name));
        else if (state == JobState::Failed)
            notify(u"Failed: "_s + record.name, record.error.describe(), key);
    });
    // The notification is keyed by the dialog's PopKey, so clicking it reaches ShowJob, which
    // raises that offer dialog.
    connect(this, &frmMain::Offered, this, [this](frmDownload* dialog) {
        // Setting the environment variable prints each offered URL on standard output, flushed at
        // once.
        if (qEnvironmentVariableIsSet("TARVOLO_TRACE_DETECTION"))
            std::fprintf(stdout, "offered %s\n", qPrintable(dialog->lblURL->text())), std::fflush(stdout);
        notify(u"Found: "_s + dialog->txtSaveName->text() + u'.' + dialog->saveNameTag,
               dialog->lblFileSize->text(), dialog->PopKey());
    });
    // The widgets are made here; the connections that follow, and the lambdas run later, name
    // several of them.
    buildUi();

    connect(m_core, &Core::Status, this, &frmMain::ShowStatus);
    connect(m_core, &Core::JobFrame, this, [this](const QString& key, const QByteArray& jpeg) {
        // take removes the held notice, so whichever comes first, the frame or the three-second
        // timer in notifyWithFrame, sends it and the other finds nothing.
        if (const auto notice = m_waitingForFrame.take(key); !notice.summary.isEmpty())
            notify(notice.summary, notice.body, key, jpeg);
    });
    connect(m_core, &Core::CaptureStatusChanged, this, &frmMain::RefreshCaptureStatus);
    connect(m_core, &Core::SettingsApplied, this, &frmMain::showSettings);
    connect(m_core, &Core::RunAtStartupFailed, this, [this](const QString& error) { lblCapture->setToolTip(error); });
    connect(m_core, &Core::ExtensionSeen, this, [this](bool firstFromBrowser, bool changed) {
        if (firstFromBrowser && m_getStarted)
            QTimer::singleShot(0, this, &frmMain::refreshGetStarted);
        if (changed)
            refreshBrowserPanel();
    });
    connect(m_core, &Core::PopDownloadWindow, this, &frmMain::PopDownloadWindow);
    connect(m_core, &Core::LinksToChoose, this, [this](const QStringList& links) { ShowLinks(links); });
    connect(m_acceptance, &Acceptance::Offer, this, &frmMain::offerFile);
    connect(m_acceptance, &Acceptance::OfferStream, this, &frmMain::offerStream);
    connect(m_acceptance, &Acceptance::PageMayHelp, this, &frmMain::ShowStatusWithPage);
    connect(m_core, &Core::PowerFailed, this, [this](const QString& reason) {
        ShowStatus(reason, 30000);
        // Without desktop notifications, or when sending fails, the tray balloon says the reason
        // instead.
        if (!m_notifications || !m_notifications->Notify(reason, {}, u"power"_s))
            m_tray->ShowMessage(u"Tarvolo"_s, reason);
    });
    connect(m_core, &Core::YtdlpFound, m_options, &frmOptions::setYtdlpText);
    connect(m_core, &Core::PageFound, this, [this](const QString& url, const Ytdlp::Info& info) {
        // A page yt-dlp read becomes an offer dialog carrying the request fields of the page
        // probe.
        frmDownload* dialog = NewDownloadDialog();
        dialog->requestHeaders = m_core->pageFields();
        dialog->setPage(url, info);
        showOffer(dialog, url);
    });
    connect(m_options, &frmOptions::settingChanged, this, &frmMain::SettingChanged);
    NotOfferedList* notOffered = m_acceptance->notOffered();
    connect(notOffered, &QAbstractItemModel::rowsInserted, this, &frmMain::refreshNotOfferedCount);
    connect(notOffered, &QAbstractItemModel::rowsRemoved, this, &frmMain::refreshNotOfferedCount);
    // Both progress and the final result are shown the same way; Running() tells the window
    // whether to keep its test button disabled.
    const auto testSaid = [this](const CaptureTest::Result& result) {
        if (!m_getStarted)
            return;
        m_getStarted->setTestResult(CaptureTest::Describe(result, PacUrl(), m_core->Capturing()),
                                    m_captureTest->Running(), result.ok());
    };
    connect(m_captureTest, &CaptureTest::Progress, this, testSaid);
    connect(m_captureTest, &CaptureTest::Finished, this, testSaid);

    // While this single-shot timer runs, RefreshCaptureStatus leaves a shown message in place;
    // when it fires, the capture status text comes back.
    m_messageTimer.setSingleShot(true);
    connect(&m_messageTimer, &QTimer::timeout, this, &frmMain::RefreshCaptureStatus);

    setNotifications(new DesktopNotifications(this));
    setTrayHostWatch(new TrayHostWatch(this));
    m_encoders = core->encoders();
    m_face = new BrowserFace(this);
    m_schedule = core->schedule();
    m_countdown = new frmCountdown(m_schedule, this);
    connect(m_schedule, &Schedule::NextEventChanged, this, &frmMain::refreshTrayTip);
    // The countdown is said by a notification too, with its own Cancel.
    const auto notifyCountdown = [this](int left) {
        if (m_notifications)
            m_notifications->Notify(frmCountdown::Text(m_schedule->CountdownAction(), left),
                                    u"All jobs are done."_s, CountdownKey, {u"cancel"_s, u"Cancel"_s});
    };
    connect(m_schedule, &Schedule::CountdownStarted, this,
            [notifyCountdown](Schedule::WhenDone, int seconds) { notifyCountdown(seconds); });
    connect(m_schedule, &Schedule::CountdownTick, this, [notifyCountdown](int left) {
        // Later ticks update the notification only on multiples of ten, so a 60 s countdown is
        // told at 60, 50, 40, 30, 20, 10 and 0 rather than every second.
        if (left % 10 == 0)
            notifyCountdown(left);
    });
    connect(m_schedule, &Schedule::CountdownCancelled, this, [this] {
        if (m_notifications)
            m_notifications->Close(CountdownKey);
    });
    // The countdown notification is closed before acting, so it does not remain after the action
    // runs.
    connect(m_schedule, &Schedule::Act, this, [this](Schedule::WhenDone action) {
        if (m_notifications)
            m_notifications->Close(CountdownKey);
        actWhenDone(int(action));
    });
    // A tray balloon carries no key, so clicking one shows the job of the last notification sent.
    connect(m_tray, &TaskBarIcon::MessageClicked, this, [this] { ShowJob(m_lastNotified); });
    connect(m_tray, &TaskBarIcon::LeftClick, this, &frmMain::TrayLeftClick);
    connect(m_tray, &TaskBarIcon::RightClick, this, [this] {
        activateWindow();
        // The window is activated first so the popup menu gets the keyboard and closes when focus
        // moves away.
        mnuTray->popup(QCursor::pos());
    });
}

frmMain::~frmMain() = default;

const Settings::Values& frmMain::settings() const
{
    return m_core->settings();
}

JobListModel* frmMain::jobs() const
{
    return m_scheduler->model();
}

JobListStore* frmMain::store() const
{
    return m_core->store();
}

QTimer* frmMain::tmrStart()
{
    return m_core->tmrStart();
}

QStringList frmMain::detectedUrls() const
{
    return m_core->detectedUrls();
}

bool frmMain::exiting() const
{
    return m_core->exiting();
}

void frmMain::buildUi()
{
    // Frameless, so the title labels and mouse presses on the window start a system move, and the
    // drawn buttons replace minimize and close.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(u"Quenby Ollisk Downloader"_s);
    setWindowIcon(Glyphs::TrayIcon(true));
    // 12000 by 8550 twips is 800 by 570 pixels; resizeEvent forces this size back once Load has
    // recorded it.
    setFixedSize(tw(12000), tw(8550));
    setMouseTracking(true);
    // Links, text or a text file of links may be dropped on the window.
    setAcceptDrops(true);

    // Navigation buttons sit at y 21 and are 69 px tall; the first four are tagged "Navigator",
    // About and Sites are not.
    const auto nav = [this](const QString& glyph, const QString& caption, int x, int width,
                            bool navigator) {
        auto* b = new PictureButton(glyph, caption, PictureButton::Style::Navigation, this);
        b->setGeometry(tw(x), tw(315), tw(width), tw(1035));
        if (navigator)
            b->Tag = u"Navigator"_s;
        return b;
    };
    BtnGUIDE = nav(u"guide"_s, u"Guide"_s, 15, 1170, true);
    BtnDownload = nav(u"download"_s, u"Download"_s, 1185, 1200, true);
    BtnConvert = nav(u"convert"_s, u"Convert"_s, 2385, 1200, true);
    BtnOptions = nav(u"options"_s, u"Options"_s, 3585, 1200, true);
    BtnAbout = nav(u"about"_s, u"About"_s, 4785, 1200, false);
    BtnSites = nav(u"sites"_s, u"Sites"_s, 5985, 1200, false);

    btnMinimize = new PictureButton(u"minimize"_s, u"Minimize"_s, PictureButton::Style::Window, this);
    // At 756 and 778 px with width 22, the close button ends at 800, the window's right edge.
    btnMinimize->setGeometry(tw(11340), 0, tw(330), tw(315));
    btnExit = new PictureButton(u"close"_s, u"Close"_s, PictureButton::Style::Window, this);
    btnExit->setGeometry(tw(11670), 0, tw(330), tw(315));

    lblTitle = new QLabel(u"Quenby Ollisk Downloader"_s, this);
    lblTitle->setGeometry(tw(450), tw(60), tw(5610), tw(330) - 4);
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(8.25);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblTitle->setStyleSheet(u"QLabel { color: white; background: transparent; }"_s + Skin::ToolTipRule);
    lblTitle2 = new QLabel(this);
    lblTitle2->setGeometry(tw(240), 0, tw(1815), tw(255));
    lblTitle2->setStyleSheet(u"QLabel { background: transparent; }"_s + Skin::ToolTipRule);
    // The second title label is lowered beneath the first; both are watched by eventFilter so a
    // press on either drags the window.
    lblTitle2->lower();
    for (QLabel* handle : {lblTitle, lblTitle2})
        handle->installEventFilter(this);

    auto* guide = new GuidePage(this);
    // The Guide page starts at y 130 and is 406 px tall (286 plus 120).
    guide->setGeometry(0, tw(1950), tw(12000), tw(4290) + 120);
    lblBrowsers = new BrowserPanel(guide);
    // The browser panel fills the page's bottom 146 px, and the link line sits 22 px above its
    // top, leaving a 2 px gap.
    lblBrowsers->setGeometry(60, guide->height() - 150, guide->width() - 120, 146);
    lblGuideLinks = new QLabel(guide);
    lblGuideLinks->setObjectName(u"guideLinks"_s);
    lblGuideLinks->setGeometry(60, guide->height() - 172, guide->width() - 120, 20);
    lblGuideLinks->setText(u"<a href=\"get-started\">Get started\u2026</a> (what to watch, a capture test)"
                           " &nbsp;&middot;&nbsp; <a href=\"not-offered\">Not offered\u2026</a> (and why)"
                           " &nbsp;&middot;&nbsp; <a href=\"browser-button\">The Tarvolo button in your browser\u2026</a>"_s);
    lblGuideLinks->setStyleSheet(u"QLabel { background: transparent; }"_s + Skin::ToolTipRule);
    // Any link other than the two named ones, "not-offered" included, opens the Not offered
    // window.
    connect(lblGuideLinks, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == u"get-started"_s)
            ShowGetStarted();
        else if (link == u"browser-button"_s)
            openShippedPage(u"guide.html"_s, u"browser-button"_s);
        else
            ShowNotOffered();
    });
    guide->hide();
    guidePage = guide;

    frameDownload = new QWidget(this);
    frameDownload->setGeometry(tw(315), tw(2250), tw(11400), tw(6000));
    // Only the frame itself: a rule without a selector would reach every
    // child, tool tips included, and draw them as black boxes.
    frameDownload->setObjectName(u"frameDownload"_s);
    frameDownload->setStyleSheet(u"#frameDownload { background: transparent; }"_s + Skin::ToolTipRule);
    listviewDownload = new JobListView(frameDownload);
    // The list is inset by one pixel inside the frame, leaving room for the border paintEvent
    // draws around the frame.
    listviewDownload->setGeometry(1, 1, frameDownload->width() - 2, frameDownload->height() - 2);
    listviewDownload->setModel(jobs());
    listviewDownload->SetupColumns();
    detailsPane = new DetailsPane(frameDownload);
    detailsPane->hide();
    frameDownload->hide();

    // Job command buttons are 44 px squares tagged "speed"; setSpeedButtonsVisible finds them by
    // that tag.
    const auto speed = [this](const QString& glyph, const QString& caption, int x) {
        auto* b = new PictureButton(glyph, caption, PictureButton::Style::Command, this);
        b->setGeometry(tw(x), tw(1380), 44, 44);
        b->Tag = u"speed"_s;
        b->hide();
        return b;
    };
    SpeedBtnStart = speed(u"start"_s, u"Start"_s, 8805);
    SpeedBtnStop = speed(u"stop"_s, u"Stop"_s, 9570);
    SpeedBtnDelete = speed(u"delete"_s, u"Delete"_s, 10350);
    SpeedBtnLocation = speed(u"location"_s, u"Location"_s, 11055);

    lblCapture = new QLabel(this);
    // height() is already 570 here, so the status line sits at y 551; its width of 630 px stops 4
    // px before the Not offered link.
    lblCapture->setGeometry(tw(315), height() - 19, tw(11400) - 130, 17);
    lblCapture->setStyleSheet(u"QLabel { color: #52606d; background: transparent; }"_s + Skin::ToolTipRule);
    lblCapture->setText(u"Capture starts in a moment..."_s);
    lblCapture->setObjectName(u"statusLine"_s);
    // The "ytdlp" link in a status message probes the page remembered by ShowStatusWithPage, with
    // its request fields.
    connect(lblCapture, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == u"ytdlp"_s)
            OfferPage(m_statusPage, m_statusPageFields);
    });
    lblNotOffered = new QLabel(this);
    lblNotOffered->setObjectName(u"notOfferedLink"_s);
    // 21 + 760 − 126 puts the 126 px link flush with the right edge of the job list frame, at x
    // 781.
    lblNotOffered->setGeometry(tw(315) + tw(11400) - 126, height() - 19, 126, 17);
    lblNotOffered->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblNotOffered->setStyleSheet(u"QLabel { color: #52606d; background: transparent; }"_s + Skin::ToolTipRule);
    lblNotOffered->setToolTip(u"Videos and music seen but not offered, and why"_s);
    // The link is reached and followed from the keyboard too (F6, Enter).
    lblNotOffered->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lblNotOffered->setFocusPolicy(Qt::StrongFocus);
    // A QLabel does not follow its link on a key press; eventFilter turns Enter, Return and Space
    // into ShowNotOffered.
    lblNotOffered->installEventFilter(this); // Enter or Space on it follows the link
    connect(lblNotOffered, &QLabel::linkActivated, this, &frmMain::ShowNotOffered);
    refreshNotOfferedCount();
    // F6 and Shift+F6 move between the window's panes.
    for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::Key_F6), 1},
                                     std::pair{QKeySequence(Qt::SHIFT | Qt::Key_F6), -1}}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, step] { MovePane(step); });
    }

    // The elevation hint exists but has nothing to say on Linux.
    picUACHint = new QWidget(this);
    picUACHint->setGeometry(tw(2250), tw(1800), tw(7185), tw(3525));
    auto* skip = new QPushButton(u"If you use Firefox/Opera/Chrome, you can skip this hint"_s, picUACHint);
    skip->setGeometry(tw(900), tw(1500), tw(5000), tw(500));
    auto* run = new QPushButton(u"If you use IE, Please run RIZAzav to disable UAC"_s, picUACHint);
    run->setGeometry(tw(900), tw(2200), tw(5000), tw(500));
    connect(skip, &QPushButton::clicked, picUACHint, &QWidget::hide);
    connect(run, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(appPath + u"RIZ-Azav"_s));
        close();
    });
    picUACHint->hide();

    mnuTray = new QMenu(this);
    mnuShowHideMainWindow = mnuTray->addAction(u"Show/Hide Main Window"_s);
    mnuEnableSniffer = mnuTray->addAction(u"Enable video monitor engine"_s);
    mnuEnableSniffer->setCheckable(true);
    // Starts checked; showSettings and ToggleMonitor later set it from the detector's flag.
    mnuEnableSniffer->setChecked(true);
    mnuOptions = mnuTray->addAction(u"Options\u2026"_s);
    mnuGetStarted = mnuTray->addAction(u"Get started\u2026"_s);
    connect(mnuGetStarted, &QAction::triggered, this, &frmMain::ShowGetStarted);
    // These actions are owned by the window rather than a menu, so the same action object appears
    // in the tray menu, the list's context menu and the empty-area menu.
    mnuAddURL = new QAction(u"Add URL\u2026"_s, this);
    connect(mnuAddURL, &QAction::triggered, this, &frmMain::AddUrlCommand);
    mnuTray->addAction(mnuAddURL);
    mnuPageWithYtdlp = new QAction(u"Download a page with yt-dlp\u2026"_s, this);
    connect(mnuPageWithYtdlp, &QAction::triggered, this, &frmMain::PageWithYtdlpCommand);
    mnuTray->addAction(mnuPageWithYtdlp);
    mnuImportLinks = new QAction(u"Import links\u2026"_s, this);
    connect(mnuImportLinks, &QAction::triggered, this, &frmMain::ImportLinksCommand);
    mnuTray->addAction(mnuImportLinks);
    mnuExit = mnuTray->addAction(u"Exit"_s);
    // Ctrl+V on the window takes a link from the clipboard.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this,
            [this] { AcceptPastedText(QGuiApplication::clipboard()->text()); });
    connect(mnuShowHideMainWindow, &QAction::triggered, this, &frmMain::ShowHideMainWindow);
    connect(mnuEnableSniffer, &QAction::triggered, this, &frmMain::ToggleMonitor);
    connect(mnuOptions, &QAction::triggered, this, [this] { m_options->show(); m_options->raise(); });
    // The tray icon is turned off before closing; if the user then declines to exit, closeEvent's
    // answer handler turns it on again.
    connect(mnuExit, &QAction::triggered, this, [this] {
        m_tray->setEnabled(false);
        close();
    });

    connect(BtnGUIDE, &PictureButton::Click, this, &frmMain::ShowGuidePage);
    connect(BtnDownload, &PictureButton::Click, this, &frmMain::ShowDownloadPage);
    connect(BtnConvert, &PictureButton::Click, this, [this] { OpenConvertDialog(); });
    connect(listviewDownload, &QAbstractItemView::clicked, this, [this] { ReSetBtnState(); });
    // A selection moved with the keyboard counts as a click.
    connect(listviewDownload->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ReSetBtnState(); });
    connect(listviewDownload->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &frmMain::followSelection);
    connect(m_core, &Core::DetailsChanged, this, [this](const JobDetails& details) {
        if (detailsPane->isVisible() && details.key == detailsPane->key())
            detailsPane->showDetails(details);
    });
    connect(m_core, &Core::JobFrame, this, [this](const QString& key, const QByteArray& jpeg) {
        if (detailsPane->isVisible() && key == detailsPane->key() && !jpeg.isEmpty())
            detailsPane->showFrame(jpeg);
    });
    connect(m_acceptance->found(), &FoundMedia::Changed, this, [this](const FoundMedia::Item& item) {
        if (detailsPane->isVisible() && !item.frame.isEmpty() && !detailsPane->key().isEmpty() &&
            jobs()->Record(detailsPane->key()).spec.url == item.url)
            detailsPane->showFrame(item.frame);
    });
    connect(listviewDownload, &QAbstractItemView::doubleClicked, this, &frmMain::RowDoubleClicked);
    listviewDownload->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listviewDownload, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = listviewDownload->indexAt(at);
        // A click below the rows shows a throwaway menu, deleted when it closes, with only the
        // commands that need no selected job.
        if (!index.isValid()) {
            // Below the rows: only what needs no row.
            auto* menu = new QMenu(this);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addAction(mnuAddURL);
            menu->addAction(mnuImportLinks);
            menu->addAction(mnuPageWithYtdlp);
            menu->popup(listviewDownload->viewport()->mapToGlobal(at));
            return;
        }
        // The row under the pointer is selected and the commands re-evaluated before the menu
        // opens, so its enabled items match that row.
        listviewDownload->selectRow(index.row());
        ReSetBtnState();
        mnuMain->popup(listviewDownload->viewport()->mapToGlobal(at));
    });
    // The context menu lambda above names mnuMain; it runs only on a later click, after this line
    // has made the menu.
    mnuMain = new QMenu(this);
    mnuResume = mnuMain->addAction(u"&Resume"_s);
    mnuStop = mnuMain->addAction(u"&Stop"_s);
    mnuPlay = mnuMain->addAction(u"&Play"_s);
    mnuConvert = mnuMain->addAction(u"Convert Selected Item"_s);
    mnuCopyURL = mnuMain->addAction(u"&Copy URL to Clipboard    "_s);
    mnuDelete = mnuMain->addAction(u"&Delete"_s);
    mnuLocation = mnuMain->addAction(u"&Location"_s);
    mnuLimitSpeed = mnuMain->addAction(u"Limit speed\u2026"_s);
    connect(mnuLimitSpeed, &QAction::triggered, this, &frmMain::LimitSpeedCommand);
    mnuDetails = mnuMain->addAction(u"Det&ails"_s);
    mnuDetails->setCheckable(true);
    mnuDetails->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    mnuDetails->setShortcutContext(Qt::WindowShortcut);
    addAction(mnuDetails); // the key works anywhere in the window
    connect(mnuDetails, &QAction::toggled, this, &frmMain::ShowDetails);
    mnuMain->addSeparator();
    // The list's order is the order waiting jobs start in.
    const auto moveAction = [this](const QString& text, const QKeySequence& keys, JobScheduler::Move how) {
        QAction* action = mnuMain->addAction(text);
        action->setShortcut(keys);
        // With a widget shortcut context the move keys act only while the job list has focus.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The keys work on the list itself, the menu shows them.
        listviewDownload->addAction(action);
        connect(action, &QAction::triggered, this, [this, how] { MoveCommand(how); });
        return action;
    };
    mnuMoveTop = moveAction(u"Move to &top"_s, QKeySequence(Qt::CTRL | Qt::Key_Home), JobScheduler::Move::Top);
    mnuMoveUp = moveAction(u"Move &up"_s, QKeySequence(Qt::CTRL | Qt::Key_Up), JobScheduler::Move::Up);
    mnuMoveDown = moveAction(u"Move do&wn"_s, QKeySequence(Qt::CTRL | Qt::Key_Down), JobScheduler::Move::Down);
    mnuMoveBottom = moveAction(u"Move to &bottom"_s, QKeySequence(Qt::CTRL | Qt::Key_End), JobScheduler::Move::Bottom);
    connect(listviewDownload, &JobListView::RowDragged, this, [this](int from, int to) {
        // The row is reselected at its new place only when the scheduler accepted the move.
        if (m_scheduler->MoveJobTo(jobs()->KeyAt(from), to))
            listviewDownload->selectRow(to);
    });
    mnuMain->addSeparator();
    mnuMain->addAction(mnuAddURL);
    mnuMain->addAction(mnuImportLinks);
    mnuMain->addAction(mnuPageWithYtdlp);
    connect(mnuResume, &QAction::triggered, this, &frmMain::StartCommand);
    connect(mnuStop, &QAction::triggered, this, &frmMain::StopCommand);
    connect(mnuPlay, &QAction::triggered, this, &frmMain::PlayCommand);
    connect(mnuConvert, &QAction::triggered, this, [this] {
        const int row = listviewDownload->SelectedRow();
        const QString file = fileOfRow(row);
        // Convert is offered only for a row whose file exists on disk as a regular file.
        if (row >= 0 && QFileInfo(file).isFile())
            OpenConvertDialog(file);
    });
    connect(mnuCopyURL, &QAction::triggered, this, &frmMain::CopyUrlCommand);
    connect(mnuDelete, &QAction::triggered, this, &frmMain::DeleteCommand);
    connect(mnuLocation, &QAction::triggered, this, &frmMain::LocationCommand);
    connect(SpeedBtnStart, &PictureButton::Click, this, &frmMain::StartCommand);
    connect(SpeedBtnStop, &PictureButton::Click, this, &frmMain::StopCommand);
    connect(SpeedBtnDelete, &PictureButton::Click, this, &frmMain::DeleteCommand);
    connect(SpeedBtnLocation, &PictureButton::Click, this, &frmMain::LocationCommand);
    connect(BtnOptions, &PictureButton::Click, this, [this] { m_options->show(); m_options->raise(); });
    connect(BtnAbout, &PictureButton::Click, this, [this] { openShippedPage(u"guide.html"_s); });
    connect(BtnSites, &PictureButton::Click, this, [this] { openShippedPage(u"about.html"_s); });
    connect(btnMinimize, &PictureButton::Click, this, &frmMain::MinimizeClicked);
    connect(btnExit, &PictureButton::Click, this, &frmMain::ExitClicked);
}

bool frmMain::Load()
{
    m_tray->setBaseIcon(Glyphs::TrayIcon(true));
    // The tray icon is enabled only when a tray host is available; otherwise the user is told once
    // through the status line.
    m_tray->setEnabled(trayAvailable());
    if (!trayAvailable())
        sayNoTray();
    CenterForm(this);
    // Recording the size arms resizeEvent, which before this does nothing because FORMWIDTH is
    // still zero.
    FORMHEIGHT = height();
    FORMWIDTH = width();
    if (m_startHidden)
        hideToTray();
    else
        show();

    QString error;
    // The window is shown or hidden before the core starts, so a failure message has a visible
    // window or tray to appear over; the message box is non-modal and deletes itself.
    if (!m_core->Start(&error)) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, u"Load"_s, error, QMessageBox::Ok, this);
        box->setObjectName(u"loadMessage"_s);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return false;
    }
    DownloadPath = m_core->DownloadPath();
    // The recent-folder list restarts with the core's download path and "Clear" last; offer
    // dialogs copy it and send changes back through RecentFoldersChanged.
    ComboTargetPath = {DownloadPath, u"Clear"_s};
    ShowDownloadPage();
    setSpeedButtonsVisible(true);
    picUACHint->setVisible(IsVistaOrLater() && IsUACEnabled());
    SetUpBrowsers(QDir::homePath());
    // The first start shows Get started, once: also when the browser made
    // it (the main window stays in the tray), since the first video of a
    // site not watched would otherwise bring nothing to see.
    if (!settings().getStartedShown) {
        ShowGetStarted();
        // Marked as shown right after showing, so the window appears only at the first start.
        m_options->MarkGetStartedShown();
    }
    return true;
}

void frmMain::ShowGetStarted()
{
    // One window is reused while held; it deletes itself on close, and the next call then makes a
    // new one.
    if (!m_getStarted) {
        m_getStarted = new frmGetStarted(this);
        m_getStarted->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_getStarted, &frmGetStarted::SitesChosen, this, [this](const QString& sites) {
            QString error;
            if (!m_options->ApplySites(sites, &error))
                m_getStarted->setSitesError(error);
            else
                m_getStarted->setSites(settings().sites);
        });
        connect(m_getStarted, &frmGetStarted::TestRequested, this, &frmMain::runCaptureTest);
        m_getStarted->setSites(settings().sites);
        CenterForm(m_getStarted);
    }
    refreshGetStarted();
    m_getStarted->show();
    m_getStarted->raise();
    m_getStarted->activateWindow();
}

void frmMain::refreshGetStarted()
{
    if (!m_getStarted)
        return;
    m_getStarted->setBrowsers(BrowserStatuses());
    m_getStarted->setPacUrl(PacUrl());
}

QString frmMain::PacUrl() const
{
    return m_core->PacUrl();
}

QList<ExtensionPresence::Status> frmMain::BrowserStatuses() const
{
    // The installed marker file beside the application decides how each browser's state is
    // described.
    const bool installedCopy = QFileInfo::exists(appPath + QString::fromLatin1(tarvolo::ipc::kInstalledMarker));
    QList<ExtensionPresence::Status> out;
    for (const NativeHostSetup::Browser& browser : lblBrowsers->browsersFound())
        out << ExtensionPresence::StatusOf(browser, m_core->connectedBrowsers().contains(browser.name), installedCopy,
                                           appPath);
    return out;
}

void frmMain::runCaptureTest()
{
    if (!m_getStarted)
        return;
    // Without capture running the test is not started; the window gets the described result at
    // once, marked ended and not ok.
    if (!m_core->Capturing()) {
        m_getStarted->setTestResult(CaptureTest::Describe({}, PacUrl(), false), false, false);
        return;
    }
    // The capture port is kept as text; it is converted to an unsigned number and narrowed to 16
    // bits for the test.
    const QUrl page = m_captureTest->Start(quint16(m_core->CapturePort().toUInt()));
    m_getStarted->setTestResult(u"Waiting for the test clip (%1 s at most)\u2026"_s.arg(CaptureTest::TimeAllowedMs / 1000),
                                true, false);
    // If no browser opens, the window stays in the running state and shows the test page's address
    // for the user to open by hand.
    if (!m_openUrl(page))
        m_getStarted->setTestResult(u"No browser could be opened. Open %1 in your browser yourself; the test "
                                    "waits for it."_s.arg(page.toString()),
                                    true, false);
}

void frmMain::ShowNotOffered()
{
    if (!m_notOfferedWindow) {
        m_notOfferedWindow = new frmNotOffered(m_acceptance->notOffered(), this);
        m_notOfferedWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_notOfferedWindow, &frmNotOffered::OfferIt, m_acceptance, &Acceptance::OfferAnyway);
        connect(m_notOfferedWindow, &frmNotOffered::PageWithYtdlp, this, [this](int row) {
            const NotOfferedList::Entry entry = m_acceptance->notOffered()->at(row);
            RequestFields::Fields fields;
            // The page behind a not-offered entry is taken from its URL and fields; when none is
            // found the entry's Referer field is probed instead.
            const QString page = Acceptance::PageOf(entry.url, entry.fields, &fields);
            OfferPage(page.isEmpty() ? RequestFields::Value(entry.fields, "Referer") : page, fields);
        });
        CenterForm(m_notOfferedWindow);
    }
    m_notOfferedWindow->show();
    m_notOfferedWindow->raise();
    m_notOfferedWindow->activateWindow();
}

void frmMain::refreshNotOfferedCount()
{
    lblNotOffered->setText(u"<a href=\"not-offered\">Not offered: %1</a>"_s.arg(m_acceptance->notOffered()->count()));
}

void frmMain::SettingChanged()
{
    m_core->ApplySettings();
}

void frmMain::showSettings()
{
    if (auto* guide = qobject_cast<GuidePage*>(guidePage))
        guide->setWatchedSites(m_core->WatchedSitesText());
    // The tray icon's look and the menu check both follow the detector's monitor flag after
    // settings are applied.
    const bool on = m_detector->bEnableVideoMonitor;
    m_tray->setBaseIcon(Glyphs::TrayIcon(on));
    mnuEnableSniffer->setChecked(on);
    refreshTrayTip();
    RefreshCaptureStatus();
}

void frmMain::ShowGuidePage()
{
    // Returns at once if the Guide page is already shown, so repeated clicks do not redo the
    // switch.
    if (BtnGUIDE->Checked())
        return;
    BtnGUIDE->setChecked(true);
    guidePage->show();
    BtnDownload->setChecked(false);
    BtnAbout->setChecked(false);
    frameDownload->hide();
    setSpeedButtonsVisible(false);
}

void frmMain::ShowDownloadPage()
{
    if (BtnDownload->Checked())
        return;
    BtnDownload->setChecked(true);
    BtnGUIDE->setChecked(false);
    BtnAbout->setChecked(false);
    guidePage->hide();
    frameDownload->show();
    setSpeedButtonsVisible(true);
}

void frmMain::setSpeedButtonsVisible(bool visible)
{
    // Shows or hides every button tagged "speed", that is the four job command buttons.
    for (PictureButton* b : findChildren<PictureButton*>()) {
        if (b->Tag == u"speed"_s)
            b->setVisible(visible);
    }
}

void frmMain::hideToTray()
{
    // Without a notification area a hidden window could not come back.
    if (m_tray->Enabled() && trayAvailable()) {
        hide();
        return;
    }
    showMinimized();
    sayNoTray();
}

bool frmMain::trayAvailable() const
{
    // Once the host watch has ever seen a tray host, its present state decides; before that the
    // tray icon's own check does.
    return m_trayHost && m_trayHost->everSeen() ? m_trayHost->present() : m_tray->hostAvailable();
}

void frmMain::sayNoTray()
{
    // The no-tray message is said at most once per run, shown for 20 seconds.
    if (m_saidNoTray)
        return;
    m_saidNoTray = true;
    ShowStatus(u"There is no system tray on this desktop, so Tarvolo's window stays in the task bar: "
               "minimising or closing it to the tray minimises it."_s,
               20000);
}

void frmMain::setTrayHostWatch(TrayHostWatch* watch)
{
    // A previous, different watch is deleted later, not at once, in case it is still delivering a
    // signal.
    if (m_trayHost && m_trayHost != watch)
        m_trayHost->deleteLater();
    m_trayHost = watch;
    m_trayHost->setParent(this);
    // A tray host that comes, or comes back after a restart, knows no icon:
    // it is shown anew.
    connect(m_trayHost, &TrayHostWatch::Appeared, this, [this] {
        // Turning the icon off and on again makes it show in the new host.
        if (m_tray->Enabled())
            m_tray->setEnabled(false);
        m_tray->setEnabled(true);
    });
    // A window hidden in a tray that went away comes back, or nothing could bring it.
    connect(m_trayHost, &TrayHostWatch::Gone, this, [this] {
        // Only a hidden window is brought back, minimised; a visible one is left as it is.
        if (isHidden())
            showMinimized();
        sayNoTray();
    });
}

void frmMain::MinimizeClicked()
{
    // Each of the window's own buttons follows its own tray setting; either way hideToTray may
    // still only minimise when no tray exists.
    if (settings().minimizeToTray)
        hideToTray();
    else
        showMinimized();
}

void frmMain::ExitClicked()
{
    if (settings().closeToTray)
        hideToTray();
    else
        close();
}

void frmMain::TrayLeftClick()
{
    // show, restore state, raise and activate bring the window back from hidden or minimised and
    // to the front.
    show();
    setWindowState(Qt::WindowNoState);
    raise();
    activateWindow();
}

void frmMain::setPowerControl(PowerControl* power)
{
    m_core->setPowerControl(power);
}

void frmMain::actWhenDone(int action)
{
    // Quitting is the window's exit; the machine's sleep or power-off the core's.
    if (Schedule::WhenDone(action) == Schedule::WhenDone::Quit)
        ExitNow();
    else
        m_core->ActWhenDone(action);
}

void frmMain::refreshTrayTip()
{
    // An empty next-event text clears the tray tip instead of showing the prefix alone.
    const QString next = m_schedule->NextEventText();
    m_tray->setTip(next.isEmpty() ? QString() : u"Tarvolo - "_s + next);
}

void frmMain::setNotifications(DesktopNotifications* notifications)
{
    // The previous, different notifier is deleted later, and the new one is parented to this
    // window.
    if (m_notifications && m_notifications != notifications)
        m_notifications->deleteLater();
    m_notifications = notifications;
    m_notifications->setParent(this);
    connect(m_notifications, &DesktopNotifications::Activated, this, &frmMain::ShowJob);
    connect(m_notifications, &DesktopNotifications::ActionChosen, this,
            [this](const QString& key, const QString& action) {
                // Only the Cancel action on the countdown notification is handled; other actions
                // on other keys are ignored.
                if (key == CountdownKey && action == u"cancel"_s)
                    m_schedule->CancelCountdown();
            });
}

bool frmMain::mayNotify() const
{
    // Notifies only when notifications are on and the window is not shown normally: hidden or
    // minimised qualifies, visible and restored does not.
    return settings().notifications && !(isVisible() && !isMinimized());
}

void frmMain::notify(const QString& summary, const QString& body, const QString& key, const QByteArray& frame)
{
    if (!mayNotify())
        return;
    m_lastNotified = key;
    NotificationImage image;
    // The frame is decoded as JPEG and converted to 8-bit RGB; an empty or undecodable frame
    // yields a null image and the notification goes without a picture.
    if (const QImage picture = QImage::fromData(frame, "JPEG").convertToFormat(QImage::Format_RGB888);
        !picture.isNull()) {
        image.width = picture.width();
        image.height = picture.height();
        // The row stride comes from bytesPerLine, which can exceed width times 3 when lines are
        // padded.
        image.rowstride = int(picture.bytesPerLine());
        image.data = QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    }
    // When desktop notifications fail the same text goes to a tray balloon.
    if (!m_notifications->Notify(summary, body, key, image))
        m_tray->ShowMessage(summary, body);
}

void frmMain::MovePane(int step)
{
    // The commands at the top, the page (the job list or the Guide), the
    // details when shown, the status line's link.
    QList<QWidget*> panes{BtnGUIDE, guidePage->isVisible() ? guidePage : listviewDownload};
    if (detailsPane->isVisible())
        panes << detailsPane->lblInfo;
    panes << lblNotOffered;
    const QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    for (qsizetype i = 0; i < panes.size(); ++i)
        if (focus && (focus == panes.at(i) || panes.at(i)->isAncestorOf(focus)))
            at = i;
    if (at < 0 && qobject_cast<const PictureButton*>(focus))
        at = 0; // any of the command buttons
    const qsizetype count = panes.size();
    // The double modulo keeps negative steps in range: with 4 panes, at 3 and step 1 gives 0; at 0
    // and step −1 gives (−1 % 4 + 4) % 4 = 3. With no current pane, forward starts at the first
    // and backward at the last.
    const qsizetype next = at < 0 ? (step > 0 ? 0 : count - 1) : ((at + step) % count + count) % count;
    QWidget* target = panes.at(next);
    // A page that takes no focus itself passes it to the next widget in the focus chain, its first
    // control.
    if (target->focusPolicy() == Qt::NoFocus)
        target = target->nextInFocusChain(); // a page: its first control
    target->setFocus(Qt::ShortcutFocusReason);
}

void frmMain::ShowDetails(bool on)
{
    // Setting the check emits toggled, which calls this method again with the same value; the
    // second call finds them equal and lays out once.
    if (mnuDetails->isChecked() != on)
        mnuDetails->setChecked(on); // comes back here through toggled
    constexpr int PaneHeight = 150;
    const int inner = frameDownload->height() - 2;
    // With the frame 400 px tall, inner is 398: the list shrinks to 248 px and the 150 px pane
    // starts at y 249, right under it.
    listviewDownload->setGeometry(1, 1, frameDownload->width() - 2, on ? inner - PaneHeight : inner);
    detailsPane->setGeometry(1, 1 + inner - PaneHeight, frameDownload->width() - 2, PaneHeight);
    detailsPane->setVisible(on);
    if (on) {
        followSelection();
    } else {
        // Hiding stops the core watching the job and clears the pane, so the next showing starts
        // from an empty pane.
        m_core->WatchDetails({});
        detailsPane->showDetails({}); // shown again, it starts afresh
    }
}

void frmMain::followSelection()
{
    if (!detailsPane->isVisible())
        return;
    const int row = listviewDownload->SelectedRow();
    const QString key = row >= 0 ? jobs()->KeyAt(row) : QString();
    // Nothing happens while the same job stays selected, so selection signals that do not change
    // the job cause no reload.
    if (key == detailsPane->key())
        return;
    detailsPane->showDetails(key.isEmpty() ? JobDetails() : m_core->DetailsOf(key));
    m_core->WatchDetails(key);
    if (key.isEmpty()) {
        detailsPane->showFrame({});
        return;
    }
    // With frames turned off the pane gets an empty frame even if the core holds one.
    const QByteArray frame = settings().videoFrames ? m_core->JobFrameOf(key) : QByteArray();
    detailsPane->showFrame(frame);
    // A finished file's frame comes from the file.
    if (frame.isEmpty() && settings().videoFrames && jobs()->StateAt(row) == JobState::Finished)
        m_core->GrabJobFrame(key, fileOfRow(row));
}

void frmMain::notifyWithFrame(const QString& summary, const QString& body, const QString& key, const QString& file)
{
    if (!mayNotify())
        return;
    if (!settings().videoFrames)
        return notify(summary, body, key);
    // The notice is held until the frame arrives through JobFrame, which then sends it with the
    // picture.
    m_waitingForFrame.insert(key, {summary, body});
    m_core->GrabJobFrame(key, file);
    // A frame that takes longer is not waited for.
    QTimer::singleShot(3000, this, [this, key] {
        if (const auto notice = m_waitingForFrame.take(key); !notice.summary.isEmpty())
            notify(notice.summary, notice.body, key);
    });
}

void frmMain::ShowJob(const QString& key)
{
    TrayLeftClick();
    // A visible offer dialog with this key is brought forward first; only when none matches is the
    // key looked up in the job list.
    for (frmDownload* dialog : findChildren<frmDownload*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->PopKey() == key && dialog->isVisible()) {
            dialog->raise();
            dialog->activateWindow();
            return;
        }
    }
    const int row = jobs()->RowOf(key);
    // A key in neither place, such as an offer whose dialog has closed, leaves just the window
    // shown.
    if (row < 0)
        return;
    ShowDownloadPage();
    listviewDownload->selectRow(row);
    ReSetBtnState();
}

void frmMain::ShowHideMainWindow()
{
    // Toggles between minimised and normal; a hidden window is then restored and shown whichever
    // way the toggle went.
    if (windowState() == Qt::WindowNoState)
        setWindowState(Qt::WindowMinimized);
    else
        setWindowState(Qt::WindowNoState);
    if (!isVisible()) {
        setWindowState(Qt::WindowNoState);
        show();
    }
}

void frmMain::ToggleMonitor()
{
    // The new state is the inverse of the detector's current flag; the menu, icon and core are all
    // set from it.
    const bool on = !m_detector->bEnableVideoMonitor;
    mnuEnableSniffer->setChecked(on);
    m_tray->setBaseIcon(Glyphs::TrayIcon(on));
    m_core->SetMonitor(on);
}

void frmMain::ShowStatus(const QString& text, int ms)
{
    lblCapture->setTextFormat(Qt::PlainText);
    lblCapture->setText(text);
    // The timer keeps this text until it fires, then RefreshCaptureStatus restores the capture
    // status; a new message restarts it.
    m_messageTimer.start(ms);
}

void frmMain::ShowStatusWithPage(const QString& page, const RequestFields::Fields& fields, const QString& text)
{
    // The page and fields are kept so the "ytdlp" link can probe them later; the message text is
    // escaped because the label switches to rich text.
    m_statusPage = page;
    m_statusPageFields = fields;
    lblCapture->setTextFormat(Qt::RichText);
    lblCapture->setText(text.toHtmlEscaped() + u" <a href=\"ytdlp\">"_s + PageWithYtdlpText + u"</a>"_s);
    lblCapture->setToolTip(page);
    m_messageTimer.start(30000);
}

QString frmMain::statusText() const
{
    return lblCapture->text();
}

void frmMain::RefreshCaptureStatus()
{
    const QString text = m_core->RefreshCaptureStatus();
    // The capture status is always recomputed, but shown only when no message is being held by the
    // timer.
    if (!m_messageTimer.isActive()) {
        lblCapture->setTextFormat(Qt::PlainText);
        lblCapture->setText(text);
    }
    if (auto* guide = qobject_cast<GuidePage*>(guidePage); guide && m_core->Capturing())
        guide->setProxyAddress(u"127.0.0.1:"_s + m_core->CapturePort());
    refreshBrowserPanel();
}

void frmMain::SetUpBrowsers(const QString& home)
{
    // A previous watcher is deleted before a new one is started for the given home folder.
    delete m_hostWatch;
    m_hostWatch = new NativeHostWatch(home, appPath + u"tarvolo-native-host"_s, this);
    connect(m_hostWatch, &NativeHostWatch::Updated, this, &frmMain::showBrowsers);
    m_hostWatch->Start();
}

void frmMain::showBrowsers(const QList<NativeHostSetup::Result>& results)
{
    lblBrowsers->setResults(results);
    // New native-host results refresh both the browser panel and, if open, the Get started window.
    refreshBrowserPanel();
    refreshGetStarted();
}

void frmMain::refreshBrowserPanel()
{
    lblBrowsers->refresh(m_core->extensionSeen, m_core->extensionOrigin, m_core->CapturePort());
}

void frmMain::openShippedPage(const QString& file, const QString& section)
{
    QUrl page = QUrl::fromLocalFile(appPath + file);
    // An empty section opens the page at its top; otherwise it is used as the URL fragment.
    if (!section.isEmpty())
        page.setFragment(section);
    QDesktopServices::openUrl(page);
}

void frmMain::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // A vertical gradient fills the top 140 px header; the rest is a flat light fill.
    QLinearGradient header(0, 0, 0, 140);
    header.setColorAt(0, QColor(0x1d, 0x3b, 0x5e));
    header.setColorAt(1, QColor(0x2c, 0x62, 0x98));
    p.fillRect(QRect(0, 0, width(), 140), header);
    p.fillRect(QRect(0, 140, width(), height() - 140), QColor(0xee, 0xf3, 0xf9));
    // The list's border lines.
    if (frameDownload->isVisible()) {
        p.setPen(QColor(0x7d, 0xa1, 0xda));
        // The border is drawn one pixel outside the frame's top and left, around the list inset
        // inside it.
        p.drawRect(frameDownload->geometry().adjusted(-1, -1, 0, 0));
    }
    p.setPen(QColor(0x10, 0x28, 0x40));
    // The window's one-pixel outline, shrunk by one so its right and bottom lines stay inside the
    // widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void frmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Any resize after Load snaps back to the recorded size; before Load FORMWIDTH is zero and
    // nothing is enforced.
    if (FORMWIDTH > 0 && (width() != FORMWIDTH || height() != FORMHEIGHT))
        resize(FORMWIDTH, FORMHEIGHT);
}

void frmMain::startMove()
{
    // Dragging is left to the window system; a window without a native handle is not moved.
    if (QWindow* window = windowHandle())
        window->startSystemMove();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == lblTitle || watched == lblTitle2) && event->type() == QEvent::MouseButtonPress) {
        startMove();
        // The press is consumed so the title labels do nothing else with it.
        return true;
    }
    if (watched == lblNotOffered && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            ShowNotOffered();
            return true;
        }
    }
    // Other events and objects go to the base class unchanged.
    return QWidget::eventFilter(watched, event);
}

void frmMain::mousePressEvent(QMouseEvent* event)
{
    // A press anywhere on the window's own background starts a window move; presses on child
    // widgets reach the children instead.
    startMove();
    QWidget::mousePressEvent(event);
}

void frmMain::mouseMoveEvent(QMouseEvent* event)
{
    // Over the navigation area the job commands wait for a job to be selected.
    const QPoint at = event->position().toPoint();
    if (at.x() < 360 && at.y() < 145) {
        // The Location button stays as it was, since it can act without a selected job; the other
        // three and the matching menu items are disabled.
        for (PictureButton* b : findChildren<PictureButton*>()) {
            if (b->Tag == u"speed"_s && b != SpeedBtnLocation)
                b->setEnabled(false);
        }
        for (QAction* a : {mnuResume, mnuStop, mnuPlay, mnuDelete, mnuLocation})
            a->setEnabled(false);
    }
    QWidget::mouseMoveEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event)
{
    // When the core is already exiting the window closes without asking.
    if (m_core->exiting()) {
        event->accept();
        return;
    }
    if (!m_exitConfirmed) {
        int running = 0;
        for (int row = 0; row < jobs()->Count(); ++row) {
            // Only states IsRunningForExit counts make the question appear; with none the window
            // exits at once.
            if (JobStates::IsRunningForExit(jobs()->StateAt(row)))
                ++running;
        }
        if (running > 0) {
            // The close is refused now; a Yes answer sets the confirmed flag and closes again,
            // passing this check.
            event->ignore();
            auto* box = new QMessageBox(QMessageBox::Question, QString(),
                                        u"Some jobs are running?\r\nAre you sure you want to exit?"_s,
                                        QMessageBox::Yes | QMessageBox::No, this);
            box->setObjectName(u"exitQuestion"_s);
            box->setAttribute(Qt::WA_DeleteOnClose);
            connect(box, &QMessageBox::finished, this, [this](int answer) {
                if (answer == QMessageBox::Yes) {
                    m_exitConfirmed = true;
                    close();
                } else if (!m_tray->Enabled()) {
                    // Staying open: the icon the tray menu's Exit removed comes back.
                    m_tray->setEnabled(true);
                }
            });
            box->open();
            return;
        }
    }
    event->accept();
    // Every accepted close that is not the core exiting ends the application through finishExit.
    finishExit();
}

frmConvertnew* frmMain::OpenConvertDialog(const QString& input)
{
    // Each call makes a new dialog; the file given is put in its input box, an empty one leaves it
    // blank.
    auto* dialog = new frmConvertnew(m_options->settings(), appPath, this);
    dialog->setEncoders(m_encoders);
    connect(dialog, &frmConvertnew::ConvertRequested, this, [this, dialog](const ConversionRequest& request) {
        ShowDownloadPage();
        const QString key = m_scheduler->AddConversion(request);
        // The dialog learns whether its conversion had to wait as Pending, and the new row is
        // selected in the list.
        dialog->Waitting = jobs()->State(key) == JobState::Pending;
        listviewDownload->selectRow(jobs()->RowOf(key));
        ReSetBtnState();
    });
    if (!input.isEmpty())
        dialog->txtInputFile->setText(input);
    dialog->show();
    return dialog;
}

void frmMain::ReSetBtnState()
{
    // An empty list gets the empty-list command set; with jobs but no selection the buttons keep
    // their last state.
    if (jobs()->Count() == 0) {
        applyCommands(JobCommands::ForEmptyList());
        return;
    }
    const int row = listviewDownload->SelectedRow();
    if (row >= 0)
        applyCommands(commandsFor(row));
}

JobCommands::Enabled frmMain::commandsFor(int row) const
{
    const QString key = jobs()->KeyAt(row);
    // A negative row or an unknown key gives a default-constructed set of commands.
    if (row < 0 || key.isEmpty())
        return {};
    const JobRecord record = jobs()->Record(key);
    // What is allowed depends on the job's state, its kind and whether the scheduler is running it
    // now.
    return JobCommands::For(record.state, record.spec.kind, m_scheduler->IsRunning(key));
}

void frmMain::applyCommands(const JobCommands::Enabled& e)
{
    // Each button and its menu item share one flag; Location has separate flags for the menu item
    // and the button.
    SpeedBtnStart->setEnabled(e.start);
    mnuResume->setEnabled(e.start);
    SpeedBtnStop->setEnabled(e.stop);
    mnuStop->setEnabled(e.stop);
    SpeedBtnDelete->setEnabled(e.remove);
    mnuDelete->setEnabled(e.remove);
    mnuPlay->setEnabled(e.play);
    mnuLocation->setEnabled(e.location);
    SpeedBtnLocation->setEnabled(e.locationButton);
    mnuConvert->setEnabled(e.convert);
    mnuLimitSpeed->setEnabled(e.limitSpeed);
    for (QAction* move : {mnuMoveTop, mnuMoveUp, mnuMoveDown, mnuMoveBottom})
        move->setEnabled(e.move);
}

void frmMain::offerStream(const StreamOffer& offer, const RequestFields::Fields& fields)
{
    showOffer(StreamDialog(offer, fields), offer.url);
}

frmDownload* frmMain::StreamDialog(const StreamOffer& offer, const RequestFields::Fields& fields)
{
    frmDownload* dialog = NewDownloadDialog();
    dialog->requestHeaders = fields;
    // The Referer of the capture's fields serves as the page URL the stream's name is taken from.
    dialog->setStream(offer, RequestFields::Value(fields, "Referer"));
    return dialog;
}

void frmMain::AcceptPastedText(const QString& text)
{
    m_core->TakeLinks(text);
}

void frmMain::AddUrlCommand()
{
    // A small box, not modal: its answer comes back as a signal.
    auto* box = new QInputDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(u"Add URL"_s);
    box->setLabelText(u"Address of the video or music (http:// or https://), or several, one to a line:"_s);
    box->setOption(QInputDialog::UsePlainTextEditForTextInput);
    const QString clip = QGuiApplication::clipboard()->text().trimmed();
    // The clipboard text is prefilled only when it holds a URL that PastedUrl accepts.
    if (!Acceptance::PastedUrl(clip).isEmpty())
        box->setTextValue(clip);
    connect(box, &QInputDialog::textValueSelected, this, &frmMain::AcceptPastedText);
    box->open();
}

void frmMain::OfferPage(const QString& url, const RequestFields::Fields& fields)
{
    m_core->ProbePage(url, fields);
}

void frmMain::PageWithYtdlpCommand()
{
    auto* box = new QInputDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(u"dlgPageWithYtdlp"_s);
    box->setWindowTitle(u"Download a page with yt-dlp"_s);
    box->setLabelText(u"Address of the page that plays the video (http:// or https://):"_s);
    // The address is only trimmed here; the core's page probe decides what to do with it, with no
    // request fields.
    connect(box, &QInputDialog::textValueSelected, this, [this](const QString& text) { OfferPage(text.trimmed(), {}); });
    box->open();
}

void frmMain::ImportLinksCommand()
{
    auto* pick = new QFileDialog(this, u"Import links"_s, QDir::homePath(), u"Text files (*.txt);;All files (*)"_s);
    pick->setAttribute(Qt::WA_DeleteOnClose);
    pick->setFileMode(QFileDialog::ExistingFile);
    connect(pick, &QFileDialog::fileSelected, this, &frmMain::ImportLinksFrom);
    pick->open();
}

void frmMain::ImportLinksFrom(const QString& path)
{
    m_core->TakeLinksFile(path);
}

frmLinks* frmMain::ShowLinks(const QStringList& links)
{
    // Each call makes a new links dialog, non-modal, which deletes itself on close.
    auto* dialog = new frmLinks({m_scheduler, m_options->settings(), m_encoders}, links, this);
    connect(dialog, &frmLinks::Added, this, [this](const QStringList& keys) {
        ShowStatus(u"%1 download(s) added to the list."_s.arg(keys.size()), 8000);
        ShowDownloadPage();
    });
    connect(dialog, &frmLinks::StreamsChosen, this, [this](const QStringList& urls) {
        // Each stream URL is offered one by one, as if pasted, so it gets its own quality dialog.
        for (const QString& url : urls)
            m_acceptance->PopPastedUrl(url);
    });
    dialog->show();
    dialog->raise();
    return dialog;
}

void frmMain::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void frmMain::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    QStringList texts;
    QStringList files;
    // Local files and other URLs are kept apart; both lists go to the core.
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files << url.toLocalFile();
        else
            texts << url.toString();
    }
    // Plain text is used only when the drop carried no URLs at all.
    if (texts.isEmpty() && files.isEmpty() && mime->hasText())
        texts << mime->text();
    event->acceptProposedAction();
    m_core->TakeDropped(texts, files);
}

void frmMain::offerFile(const QString& url, qint64 size, const ProbeInfo& info)
{
    showOffer(FileDialog(url, size, info), url);
}

frmDownload* frmMain::FileDialog(const QString& url, qint64 size, const ProbeInfo& info)
{
    frmDownload* dialog = NewDownloadDialog();
    // A file offer carries the capture's request fields and what the server said of the file's
    // name and type.
    dialog->requestHeaders = info.fields;
    dialog->offeredName = info.dispositionName;
    dialog->offeredType = info.contentType;
    dialog->lblURL->setText(url);
    // The size text is shown in the dialog, and the Offered notification later repeats it.
    dialog->lblFileSize->setText(u"File Size:"_s + JobStates::SizeText(size));
    return dialog;
}

frmDownload* frmMain::NewDownloadDialog()
{
    // The dialog gets copies of the download path and recent folders; a changed folder list comes
    // back through RecentFoldersChanged, so the next dialog starts from it.
    frmDownload::Context context{m_options->settings(), &m_options->mINI, m_scheduler, appPath, DownloadPath,
                                 ComboTargetPath, m_encoders, settings().videoFrames};
    auto* dialog = new frmDownload(context, this);
    // The frame of the video offered, as soon as it is taken.
    connect(m_acceptance->found(), &FoundMedia::Changed, dialog, [dialog](const FoundMedia::Item& item) {
        if (!item.frame.isEmpty() && item.url == dialog->lblURL->text() && !dialog->hasFrame())
            dialog->setFrame(item.frame);
    });
    // The key is read once, before any signal, and every handler closes the offer under this same
    // key.
    const QString popKey = dialog->PopKey();
    connect(dialog, &frmDownload::Accepted, this, [this, popKey](const QString& key) {
        m_acceptance->OfferClosed(popKey);
        ShowDownloadPage();
        listviewDownload->selectRow(jobs()->RowOf(key));
        ReSetBtnState();
        listviewDownload->setFocus();
    });
    connect(dialog, &frmDownload::Dismissed, this, [this, popKey] { m_acceptance->OfferClosed(popKey); });
    connect(dialog, &frmDownload::RecentFoldersChanged, this,
            [this](const QStringList& folders) { ComboTargetPath = folders; });
    return dialog;
}

void frmMain::showOffer(frmDownload* dialog, const QString& url)
{
    // A frame the core already holds for the URL is shown at once; an empty one keeps the dialog's
    // type sign.
    dialog->setFrame(m_core->FoundFrame(url));
    // The offer is registered under the dialog's key before the dialog is shown.
    m_acceptance->Offering(dialog->PopKey(), url);
    placeOffer(dialog);
    // An offer that comes by itself does not take the keyboard from what the
    // user types elsewhere, unless the user wants it to.
    const bool asked = m_acceptance->TakeAsked(url);
    // The dialog takes the keyboard only when the user asked for this URL or the setting allows
    // offers to take it.
    dialog->setAttribute(Qt::WA_ShowWithoutActivating, !asked && !settings().offersTakeKeyboard);
    dialog->show();
    Q_EMIT Offered(dialog);
}

void frmMain::placeOffer(QWidget* dialog)
{
    // Offers that come in a burst step down and right from the first, so
    // none hides another.
    int open = 0;
    // Counts the other visible offer dialogs that are direct children of this window.
    for (frmDownload* other : findChildren<frmDownload*>(Qt::FindDirectChildrenOnly)) {
        if (other != dialog && other->isVisible())
            ++open;
    }
    const int step = 28;
    // Each open offer moves the new one 28 px down and right, wrapping every 8: with 3 open it
    // moves 84 px, with 9 open only 28.
    dialog->move(dialog->pos() + QPoint(step, step) * (open % 8));
}

void frmMain::StartCommand()
{
    const int row = listviewDownload->SelectedRow();
    // Start runs only when the command is allowed for the selected row.
    if (!commandsFor(row).start)
        return;
    m_scheduler->Start(jobs()->KeyAt(row));
    ReSetBtnState();
}

void frmMain::MoveCommand(JobScheduler::Move how)
{
    const int row = listviewDownload->SelectedRow();
    const QString key = jobs()->KeyAt(row);
    // The row is reselected at its new place only when the move is allowed and the scheduler made
    // it.
    if (!commandsFor(row).move || !m_scheduler->MoveJob(key, how))
        return;
    listviewDownload->selectRow(jobs()->RowOf(key));
    ReSetBtnState();
}

void frmMain::StopCommand()
{
    const int row = listviewDownload->SelectedRow();
    const QString key = jobs()->KeyAt(row);
    // Only a job the scheduler is running can be stopped; the buttons are then set directly rather
    // than through ReSetBtnState.
    if (row < 0 || !m_scheduler->IsRunning(key))
        return;
    m_scheduler->Stop(key);
    SpeedBtnStop->setEnabled(false);
    mnuStop->setEnabled(false);
    SpeedBtnStart->setEnabled(true);
    mnuResume->setEnabled(true);
}

void frmMain::DeleteCommand()
{
    const int row = listviewDownload->SelectedRow();
    if (row < 0)
        return;
    // After deleting, Start, Stop and Delete are disabled and Location stays enabled.
    m_scheduler->Delete(jobs()->KeyAt(row));
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

QString frmMain::fileOfRow(int row) const
{
    const JobRecord record = jobs()->Record(jobs()->KeyAt(row));
    QString folder = record.spec.folder;
    // A slash is added between folder and name when missing; an empty folder gives the name alone.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder + record.name;
}

void frmMain::PlayCommand()
{
    const int row = listviewDownload->SelectedRow();
    if (row < 0)
        return;
    const QString file = fileOfRow(row);
    // Play reports in the status line when the file is not there, and does not open anything.
    if (!QFileInfo(file).isFile()) {
        ShowStatus(u"Cannot play %1: the file is not there."_s.arg(file));
        return;
    }
    ShellOpen(file, this);
}

void frmMain::LocationCommand()
{
    QString folder;
    // With no jobs the default download folder is opened; otherwise the selected job's folder, and
    // nothing without a selection.
    if (jobs()->Count() == 0) {
        folder = DownloadPath;
    } else {
        const int row = listviewDownload->SelectedRow();
        if (row < 0)
            return;
        folder = jobs()->Record(jobs()->KeyAt(row)).spec.folder;
    }
    if (!QFileInfo(folder).isDir()) {
        ShowStatus(u"Cannot open %1: the folder is not there."_s.arg(folder));
        return;
    }
    // Failing to open the folder is reported in the status line rather than in a box.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        ShowStatus(u"Cannot open %1: no file manager answered."_s.arg(folder));
}

void frmMain::CopyUrlCommand()
{
    const int row = listviewDownload->SelectedRow();
    if (row >= 0)
        QGuiApplication::clipboard()->setText(jobs()->Record(jobs()->KeyAt(row)).spec.url);
}

void frmMain::LimitSpeedCommand()
{
    const int row = listviewDownload->SelectedRow();
    if (row < 0)
        return;
    if (!commandsFor(row).limitSpeed)
        return;
    const QString key = jobs()->KeyAt(row);
    const JobRecord record = jobs()->Record(key);
    auto* ask = new QInputDialog(this);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setObjectName(u"dlgLimitSpeed"_s);
    ask->setWindowTitle(u"Limit speed"_s);
    ask->setLabelText(u"Speed limit for %1 in KB/s (0 for none):"_s.arg(record.name));
    ask->setInputMode(QInputDialog::IntInput);
    // The range runs from 0, meaning no limit, to the settings' maximum, in steps of 100.
    ask->setIntRange(0, SettingsRules::MaxSpeedLimit);
    ask->setIntStep(100);
    // The limit is stored in bytes per second and shown in KB/s: 250000 shows as 250, and an
    // answer of 250 stores 250000 through a 64-bit multiply.
    ask->setIntValue(int(record.spec.speedLimit / 1000));
    connect(ask, &QInputDialog::intValueSelected, this, [this, key](int kilobytes) {
        m_scheduler->SetSpeedLimit(key, qint64(kilobytes) * 1000);
    });
    ask->open();
}

void frmMain::RowDoubleClicked()
{
    const int row = listviewDownload->SelectedRow();
    if (row < 0)
        return;
    // JobCommands picks the action from the row's state, and each command still checks what it may
    // do.
    switch (JobCommands::OnDoubleClick(jobs()->StateAt(row))) {
    case JobCommands::DoubleClick::Stop:
        StopCommand();
        break;
    case JobCommands::DoubleClick::Play:
        PlayCommand();
        break;
    case JobCommands::DoubleClick::Start:
        StartCommand();
        break;
    }
}

void frmMain::ExitNow()
{
    // Sets the confirmed flag so closeEvent skips the running-jobs question.
    m_exitConfirmed = true;
    close();
}

void frmMain::finishExit()
{
    // The core is stopped first, then the options window is hidden and the tray icon removed,
    // before the event loop quits.
    m_core->Exit();
    m_options->hide();
    m_tray->setEnabled(false);
    QCoreApplication::quit();
}
