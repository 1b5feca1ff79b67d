#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "desktop/ExtensionPresence.h"
#include "desktop/NativeHostSetup.h"
#include "detection/Acceptance.h"
#include "detection/CaptureTest.h"
#include "jobs/JobCommands.h"
#include "jobs/JobScheduler.h"
#include "settings/Settings.h"
#include "frmGetStarted.h"
#include "frmNotOffered.h"

class BrowserPanel;
class JobListModel;
class JobListStore;
class JobScheduler;
class frmDownload;
class frmConvertnew;
class JobListView;
class PictureButton;
class QLabel;
class QMenu;
class QAction;
class SnifferVC;
class TaskBarIcon;
class VideoDetector;
class frmOptions;

// The main window: navigation, the Guide and Download pages, the job list,
// the tray icon and its menu, moving the frameless window, minimise and
// close to the tray, re-applying settings, and the orderly exit. It owns
// the detector and the bridge to the capture library.
class frmMain : public QWidget
{
    Q_OBJECT
public:
    // The window of a core: it shows the core and forwards the user's commands.
    frmMain(class Core* core, frmOptions* options, QWidget* parent = nullptr, TaskBarIcon* tray = nullptr);
    // A window with a core of its own on the options' settings (tests); a
    // bridge of the test's own may be given.
    frmMain(frmOptions* options, const QString& appFolder, QWidget* parent = nullptr,
            SnifferVC* bridge = nullptr, TaskBarIcon* tray = nullptr);
    ~frmMain() override;

    // The load handler: builds the window state, creates the download
    // folder. False (after its message) when the folder is no usable one.
    bool Load();
    void SettingChanged();
    // Started by the browser's host: the window stays in the tray.
    void setStartHidden(bool hidden) { m_startHidden = hidden; }

    // Get started: shown once at the first start, and from the tray menu
    // and the Guide page.
    void ShowGetStarted();
    frmGetStarted* getStarted() const { return m_getStarted; }
    // The list of what was not offered, from the status line and the Guide page.
    void ShowNotOffered();
    frmNotOffered* notOfferedWindow() const { return m_notOfferedWindow; }
    CaptureTest* captureTest() const { return m_captureTest; }
    // The extension's face: what the browser lists and asks.
    class BrowserFace* browserFace() const { return m_face; }
    // The timetable of the job list (Options, Schedule page).
    class Schedule* schedule() const { return m_schedule; }
    class frmCountdown* countdown() const { return m_countdown; }
    // Suspend and power off go through this; tests give one on a private bus.
    // Made for the system bus only when first needed.
    void setPowerControl(class PowerControl* power);
    // Whether the program is on its way out (its last save is made).
    bool exiting() const;
    class Core* core() const { return m_core; }
    // Opens the capture test's page: the desktop's default browser, or a
    // test's own.
    void setUrlOpener(std::function<bool(const QUrl&)> open) { m_openUrl = std::move(open); }
    // Where the extension stands in each browser found.
    QList<ExtensionPresence::Status> BrowserStatuses() const;
    QString PacUrl() const;

    // Fields other components use.
    QString appPath;
    QString DownloadPath;
    int FORMWIDTH = 0;
    int FORMHEIGHT = 0;

    // Refreshes the job buttons and menu entries for the selected row.
    void ReSetBtnState();
    // A short message on the status line, kept for a few seconds.
    void ShowStatus(const QString& text, int ms = 6000);
    // A sentence on the status line with a link that hands the page to yt-dlp.
    void ShowStatusWithPage(const QString& page, const RequestFields::Fields& fields, const QString& text);
    static inline const QString PageWithYtdlpText = QStringLiteral("Download the page with yt-dlp");
    QString statusText() const;

    // Detection acceptance: what becomes of each candidate until its offer.
    // The window shows its offers as new-download dialogs.
    Acceptance* acceptance() const { return m_acceptance; }
    // A new-download dialog wired to this window (the offer's PopURLS entry
    // is the caller's to make).
    frmDownload* NewDownloadDialog();
    // Such a dialog filled for a file or a stream as an offer shows it, not
    // yet shown: the offers show it, the browser's quick downloads and
    // take-overs run its Download command unseen.
    frmDownload* FileDialog(const QString& url, qint64 size, const ProbeInfo& info);
    frmDownload* StreamDialog(const StreamOffer& offer, const RequestFields::Fields& fields);
    // The shared list of recent download folders ("Clear" last).
    QStringList ComboTargetPath;

    // Job commands on the selected row.
    void StartCommand();
    void StopCommand();
    // Moves the selected job in the list (and so in the order of start).
    void MoveCommand(JobScheduler::Move how);
    void DeleteCommand();
    void PlayCommand();
    void LocationCommand();
    void CopyUrlCommand();
    // Asks for the selected download's own speed limit (without waiting for
    // the answer: it is applied when given).
    void LimitSpeedCommand();
    void RowDoubleClicked();
    QMenu* mnuMain = nullptr;
    QAction* mnuResume = nullptr;
    QAction* mnuStop = nullptr;
    QAction* mnuPlay = nullptr;
    QAction* mnuConvert = nullptr;
    QAction* mnuCopyURL = nullptr;
    QAction* mnuDelete = nullptr;
    QAction* mnuLocation = nullptr;
    QAction* mnuAddURL = nullptr;
    QAction* mnuLimitSpeed = nullptr;
    // Shows or hides the details of the selected job below the list.
    QAction* mnuDetails = nullptr;
    QAction* mnuMoveTop = nullptr;
    QAction* mnuMoveUp = nullptr;
    QAction* mnuMoveDown = nullptr;
    QAction* mnuMoveBottom = nullptr;
    // A link the user gives (Ctrl+V, "Add URL...", a drop): a clear message
    // for anything that is not an http(s) address, else the usual acceptance
    // without the site and file-type rules. Text with several links opens
    // the checklist of links instead.
    void AcceptPastedText(const QString& text);
    void AddUrlCommand();
    QAction* mnuImportLinks = nullptr;
    QAction* mnuPageWithYtdlp = nullptr;
    // A page whose video only yt-dlp can read: its formats in the download
    // dialog, or the reason there are none (yt-dlp missing, its error).
    void OfferPage(const QString& url, const RequestFields::Fields& fields);
    void PageWithYtdlpCommand();
    // "Import links...": a text file's links in the checklist.
    void ImportLinksCommand();
    void ImportLinksFrom(const QString& path);
    // The checklist of several links (not modal).
    class frmLinks* ShowLinks(const QStringList& links);
    // Opens a convert dialog, with the input given when there is one.
    frmConvertnew* OpenConvertDialog(const QString& input = {});

    JobScheduler* scheduler() const { return m_scheduler; }
    JobListStore* store() const;
    JobListModel* jobs() const;
    frmOptions* options() const { return m_options; }
    // The settings as the Options dialog last applied them.
    const Settings::Values& settings() const;
    JobListView* listviewDownload = nullptr;
    VideoDetector* detector() const { return m_detector; }
    SnifferVC* Sniffer1() const { return m_sniffer; }
    TaskBarIcon* TaskBarIcon1() const { return m_tray; }
    QTimer* tmrStart();

    PictureButton* BtnGUIDE = nullptr;
    PictureButton* BtnDownload = nullptr;
    PictureButton* BtnConvert = nullptr;
    PictureButton* BtnOptions = nullptr;
    PictureButton* BtnAbout = nullptr;
    PictureButton* BtnSites = nullptr;
    PictureButton* btnMinimize = nullptr;
    PictureButton* btnExit = nullptr;
    PictureButton* SpeedBtnStart = nullptr;
    PictureButton* SpeedBtnStop = nullptr;
    PictureButton* SpeedBtnDelete = nullptr;
    PictureButton* SpeedBtnLocation = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblTitle2 = nullptr;
    QLabel* lblCapture = nullptr;
    QWidget* guidePage = nullptr;
    QWidget* frameDownload = nullptr;
    class DetailsPane* detailsPane = nullptr; // below the list, hidden until asked for
    void ShowDetails(bool on);
    // Moves the keyboard to the next pane of the window (step 1, F6) or the
    // one before (-1, Shift+F6).
    void MovePane(int step);
    QWidget* picUACHint = nullptr;
    QMenu* mnuTray = nullptr;
    QAction* mnuShowHideMainWindow = nullptr;
    QAction* mnuEnableSniffer = nullptr;
    QAction* mnuOptions = nullptr;
    QAction* mnuExit = nullptr;

    // The URLs the detector handed on, newest last.
    QStringList detectedUrls() const;

    void ShowGuidePage();
    void ShowDownloadPage();
    void MinimizeClicked();
    void ExitClicked();
    // Ends the program without asking (the session is ending).
    void ExitNow();
    void TrayLeftClick();
    void ToggleMonitor();
    void ShowHideMainWindow();
    // Shows the capture library's state in the window.
    void RefreshCaptureStatus();
    // Writes the native host's manifests for the browsers found, shows the
    // browser connection panel, and keeps both true as browsers appear.
    void SetUpBrowsers(const QString& home);
    class NativeHostWatch* hostWatch() const { return m_hostWatch; }
    // Desktop notifications (tests give their own, on a private bus).
    class DesktopNotifications* notifications() const { return m_notifications; }
    // What the installed ffmpeg can make; checked once at start.
    class EncoderCheck* encoders() const { return m_encoders; }
    void setNotifications(class DesktopNotifications* notifications);
    // Where the desktop's tray host is looked for; tests give one on a private bus.
    void setTrayHostWatch(class TrayHostWatch* watch);
    // Whether a tray shows the icon now: once a tray host was on the bus,
    // its presence; before, the toolkit's own look.
    bool trayAvailable() const;
    // Shows the window with a job's row selected, or an offer's dialog.
    void ShowJob(const QString& key);
    BrowserPanel* lblBrowsers = nullptr;
    QLabel* lblNotOffered = nullptr;
    QLabel* lblGuideLinks = nullptr;
    QAction* mnuGetStarted = nullptr;

Q_SIGNALS:
    // A candidate media URL from the detector.
    void PopDownloadWindow(const QString& url);
    // A new-download dialog was opened for an accepted URL.
    void Offered(frmDownload* dialog);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Dropped links, text, or text files of links.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildUi();
    void setSpeedButtonsVisible(bool visible);
    void startMove();
    void hideToTray();
    void openShippedPage(const QString& file, const QString& section = {});
    void finishExit();
    // The offer's URL is on offer while its dialog shows.
    void showOffer(frmDownload* dialog, const QString& url);
    void placeOffer(QWidget* dialog);
    // What the job commands may do on a row, and the controls set so.
    JobCommands::Enabled commandsFor(int row) const;
    void applyCommands(const JobCommands::Enabled& enabled);
    // The file a row's job made, as the row names it.
    QString fileOfRow(int row) const;
    void offerFile(const QString& url, qint64 size, const ProbeInfo& info);
    void offerStream(const StreamOffer& offer, const RequestFields::Fields& fields);
    void refreshBrowserPanel();
    QString watchedSitesText() const;
    // Shows the settings the core applied.
    void showSettings();
    bool m_startHidden = false;
    CaptureTest* m_captureTest = nullptr;
    class BrowserFace* m_face = nullptr;
    class Schedule* m_schedule = nullptr;
    class frmCountdown* m_countdown = nullptr;
    QString m_statusPage;                     // the page the status line's link hands to yt-dlp
    RequestFields::Fields m_statusPageFields; // and its fields, in memory only
    // What the schedule's countdown ran out for.
    void actWhenDone(int action);
    void refreshTrayTip();
    QPointer<frmGetStarted> m_getStarted;
    QPointer<frmNotOffered> m_notOfferedWindow;
    std::function<bool(const QUrl&)> m_openUrl;
    void refreshGetStarted();
    void runCaptureTest();
    void refreshNotOfferedCount();
    class NativeHostWatch* m_hostWatch = nullptr;
    void showBrowsers(const QList<NativeHostSetup::Result>& results);
    // A notification, when the setting allows and the window is hidden,
    // with the picture of a frame (a JPEG) where one is given.
    void notify(const QString& summary, const QString& body, const QString& key, const QByteArray& frame = {});
    // The same for a finished job, with a frame of its file when one is
    // taken within a few seconds.
    void notifyWithFrame(const QString& summary, const QString& body, const QString& key, const QString& file);
    bool mayNotify() const;
    // The details pane follows the selected row.
    void followSelection();
    struct Notice
    {
        QString summary;
        QString body;
    };
    QHash<QString, Notice> m_waitingForFrame; // by job key
    class DesktopNotifications* m_notifications = nullptr;
    class EncoderCheck* m_encoders = nullptr;
    QString m_lastNotified; // the key of the last notice, for the tray's message

    class Core* m_core;
    frmOptions* m_options;
    JobScheduler* m_scheduler;
    VideoDetector* m_detector;
    Acceptance* m_acceptance;
    SnifferVC* m_sniffer;
    TaskBarIcon* m_tray;
    class TrayHostWatch* m_trayHost = nullptr;
    bool m_saidNoTray = false;
    // Says once in a run that there is no tray, and what that changes.
    void sayNoTray();
    QTimer m_messageTimer; // while it runs, the status line shows a message
    bool m_exitConfirmed = false;
};
