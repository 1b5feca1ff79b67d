#pragma once

#include "detection/Acceptance.h"
#include "detection/FoundMedia.h"
#include "detection/RequestFields.h"
#include "jobs/JobDetails.h"
#include "settings/Settings.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class CaptureTest;
class EncoderCheck;
class FrameGrabber;
class Network;
class JobListModel;
class JobListStore;
class JobScheduler;
class Schedule;
class SnifferVC;
class VideoDetector;
class YtdlpProbe;
namespace Ytdlp { struct Info; }

// The program without a window: it makes the capture bridge, the detector and
// acceptance, the job scheduler and its saved list, the schedule and the
// checks of the installed tools, wires them, applies the settings, and runs
// start-up and exit. The main window is handed the core: it shows what the
// core reports and forwards the user's commands. A test can run the core on
// its own, with no window at all.
class Core : public QObject
{
    Q_OBJECT
public:
    struct Setup
    {
        QString appFolder;    // ends with "/"
        QString settingsFile; // setting.ini; the job list is kept beside it
        // Settings kept elsewhere (a test's Options dialog); null: the core's
        // own, read from settingsFile.
        Settings* settings = nullptr;
        SnifferVC* bridge = nullptr; // taken over; null makes the program's own
        QString homeFolder;          // what "<HomeDrive>/" stands for; empty: the user's home
    };

    Core(const Setup& setup, QObject* parent = nullptr);
    ~Core() override;

    const Settings::Values& settings() const { return m_settings->values(); }
    Settings* settingsObject() const { return m_settings; }
    QString appFolder() const { return m_appFolder; }

    SnifferVC* sniffer() const { return m_sniffer; }
    VideoDetector* detector() const { return m_detector; }
    Acceptance* acceptance() const { return m_acceptance; }
    JobScheduler* scheduler() const { return m_scheduler; }
    JobListModel* jobs() const;
    JobListStore* store() const { return m_store; }
    Schedule* schedule() const { return m_schedule; }
    CaptureTest* captureTest() const { return m_captureTest; }
    EncoderCheck* encoders() const { return m_encoders; }
    Network* network() const { return m_network; }
    // Takes the frames of the videos found (shown in the browser's list and
    // the download window) and of the jobs' files.
    FrameGrabber* frames() const { return m_frames; }
    // The frame of a video found, once taken; empty when none is.
    QByteArray FoundFrame(const QString& url) const;
    // Takes a frame of a job's file here: JobFrame follows.
    void GrabJobFrame(const QString& key, const QString& file);
    // The frame known of a job: its video's as found, or its file's as
    // taken; empty when none is.
    QByteArray JobFrameOf(const QString& key) const;
    // The job whose details are shown (empty: none): DetailsChanged tells
    // them at once and then, while they change, a few times a second.
    void WatchDetails(const QString& key);
    JobDetails DetailsOf(const QString& key) const;
    // The browsers' extensions: the core tells each the media found and the
    // take-over settings; their asks are the window's to answer.
    class BrowserLink* browserLink() const { return m_browserLink; }
    // Capture starts this long after start-up.
    QTimer* tmrStart() { return &m_tmrStart; }

    // Start-up: the download folder (made when missing, one level), the
    // watched file types, the settings, the job list of the last run and the
    // timer that starts capture. False, with the message, when the folder is
    // no usable one.
    bool Start(QString* error);
    // The folder downloads go to, as start-up found it.
    QString DownloadPath() const { return m_downloadPath; }
    // Applies the settings that need an action (Apply, OK, a start).
    void ApplySettings();
    // Switches the video monitor without writing the file; the setting follows.
    void SetMonitor(bool on);
    // Exit: the job list is saved, the converters this program started are
    // ended, capture stops. After it the core does nothing more.
    void Exit();
    bool exiting() const { return m_exiting; }

    // One captured text from the capture library (a head, or the browser
    // extension's hello).
    void TakePacket(const QString& text);
    // Suspend and power off go through this; tests give one on a private
    // bus. Made for the system bus only when first needed.
    void setPowerControl(class PowerControl* power);
    // The task bar or dock entry that shows what runs; tests give one on a
    // private bus.
    void setLauncherEntry(class LauncherEntry* entry);
    // What the schedule asks for when all jobs are done, but quitting (the
    // window's exit): the list is saved, then the machine sleeps or goes off.
    void ActWhenDone(int action);
    // Links the user gives: text with several links goes to LinksToChoose;
    // one http(s) address is looked at without the site and file-type
    // rules; anything else gets a clear message (Status).
    void TakeLinks(const QString& text);
    // A text file of links, as TakeLinks takes them.
    void TakeLinksFile(const QString& path);
    // What was dropped on the window: one file is a file of links; texts and
    // the links of files go together.
    void TakeDropped(const QStringList& texts, const QStringList& files);
    // A page whose video only yt-dlp can read: PageFound or PageFailed follow.
    // False, with the reason said by Status, when yt-dlp is missing.
    bool ProbePage(const QString& url, const RequestFields::Fields& fields);
    // The fields of the page last given to ProbePage, in memory only.
    const RequestFields::Fields& pageFields() const { return m_pageFields; }

    // Where capture stands, as the status line says it; the capture proxy's
    // port is taken from what the library says.
    QString RefreshCaptureStatus();
    // The capture proxy's port, as the capture library last said it.
    QString CapturePort() const { return m_capturePort; }
    QString PacUrl() const;
    bool Capturing() const;
    QString WatchedSitesText() const;

    // The browser extension's last hello.
    QDateTime extensionSeen;
    QString extensionOrigin;
    QString extensionBrowser; // the program name of the browser it runs in
    // Browser names whose host said hello in this run.
    const QSet<QString>& connectedBrowsers() const { return m_connectedBrowsers; }
    // The URLs the detector handed on, newest last.
    QStringList detectedUrls() const { return m_detected; }

Q_SIGNALS:
    // A short message for the status line, kept for ms.
    void Status(const QString& text, int ms);
    // Capture, the watched sites or the speed limit may read differently.
    void CaptureStatusChanged();
    // The settings that need an action were applied.
    void SettingsApplied();
    // Start with the session could not be set.
    void RunAtStartupFailed(const QString& error);
    // The extension said hello: firstFromBrowser when its browser is new in this run.
    void ExtensionSeen(bool firstFromBrowser, bool changed);
    // A candidate media URL from the detector.
    void PopDownloadWindow(const QString& url);
    void PageFound(const QString& url, const Ytdlp::Info& info);
    // The machine could not be put to sleep or off.
    void PowerFailed(const QString& reason);
    // Several links to choose from (the checklist).
    void LinksToChoose(const QStringList& links);
    // The frame of a job's file (GrabJobFrame), or empty when it has none.
    void JobFrame(const QString& key, const QByteArray& jpeg);
    void DetailsChanged(const JobDetails& details);
    // Which yt-dlp pages are read with, as Options shows it.
    void YtdlpFound(const QString& text);

private:
    void noteDetected(const QString& url, const char* kind);
    // Starts taking the frame of a video found, when one is wanted.
    void grabFoundFrame(const FoundMedia::Item& item);
    QByteArray settingsMessage() const;

    QString m_appFolder;
    QString m_settingsFile;
    Settings* m_settings;
    Network* m_network; // every connection of the program, and the limits they share
    JobScheduler* m_scheduler;
    VideoDetector* m_detector;
    Acceptance* m_acceptance;
    SnifferVC* m_sniffer;
    CaptureTest* m_captureTest;
    EncoderCheck* m_encoders;
    Schedule* m_schedule;
    YtdlpProbe* m_pageProbe;
    class YtdlpFinder* m_ytdlpFinder;
    FrameGrabber* m_frames;
    QSet<QString> m_framesTried; // the videos found whose frame was asked for
    QHash<QString, QByteArray> m_jobFrames; // the frames of jobs' files, by key, a few
    QString m_watched;                      // the job whose details are shown
    QTimer m_detailsTimer;
    QString m_home;
    JobListStore* m_store = nullptr;
    class PowerControl* m_power = nullptr;
    class LauncherEntry* m_launcher = nullptr;
    void showActivity();
    class BrowserLink* m_browserLink;
    QByteArray m_settingsSent; // the take-over settings the browsers were told
    RequestFields::Fields m_pageFields;
    QString m_downloadPath;
    QString m_capturePort = QStringLiteral("8849");
    QSet<QString> m_connectedBrowsers;
    QStringList m_detected;
    QTimer m_tmrStart;
    QTimer m_statusTimer;
    bool m_exiting = false;
};
