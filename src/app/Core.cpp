/*
 * Builds and wires the application's parts, turning their signals into its own status, frame,
 * details and capture signals. These parts are settings, network, job scheduler, video detector,
 * acceptance of offered links, the capture bridge, frame grabbing, yt-dlp lookup and the browser
 * link. Text from the capture bridge enters through TakePacket, which handles extension hellos and
 * capture-test requests itself and hands the rest to acceptance. Start must follow construction:
 * it checks the download folder, starts the capture timer and the yt-dlp search, applies settings
 * and loads the saved job list. ApplySettings can run again later, and Exit saves the list and
 * stops capture.
 */
#include "Core.h"

#include "convert/EncoderCheck.h"
#include "convert/ProcessControl.h"
#include "desktop/NativeHostSetup.h"
#include "desktop/LauncherEntry.h"
#include "desktop/PowerControl.h"
#include "desktop/SystemIntegration.h"
#include "detection/BrowserLink.h"
#include "detection/BrowserMessages.h"
#include "detection/CaptureTest.h"
#include "detection/FoundMedia.h"
#include "detection/LinkBatch.h"
#include "detection/SnifferVC.h"
#include "detection/VideoDetector.h"
#include "detection/frmMessage.h"
#include "jobs/JobListModel.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "jobs/Schedule.h"
#include "settings/StringOperation.h"
#include "settings/cInifile.h"
#include "streams/FrameGrab.h"
#include "streams/Ytdlp.h"
#include "streams/YtdlpFinder.h"
#include "streams/YtdlpProbe.h"
#include "transfer/Network.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// What the frames of jobs' files are taken under, before the job's key.
const QString JobFrameKey = u"job:"_s;

// Types that carry sound only.
bool SoundOnly(const QString& format)
{
    // Matching ignores case, so "mp3" and "Mp3" both count as sound only.
    static const QStringList sound = {u"MP3"_s, u"M4A"_s, u"AAC"_s, u"OGG"_s, u"OGA"_s, u"OPUS"_s, u"WAV"_s,
                                      u"FLAC"_s, u"WMA"_s, u"WEBA"_s, u"AC3"_s, u"MKA"_s};
    return sound.contains(format, Qt::CaseInsensitive);
}

} // namespace

// Settings and the capture bridge come from Setup when it gives them; otherwise they are created
// here. Settings created here are then read from the settings file.
Core::Core(const Setup& setup, QObject* parent)
    : QObject(parent), m_appFolder(setup.appFolder), m_settingsFile(setup.settingsFile),
      m_settings(setup.settings ? setup.settings : new Settings(this)), m_network(new Network(this)),
      m_scheduler(new JobScheduler(this)), m_detector(new VideoDetector(this)),
      m_acceptance(new Acceptance(m_detector, this, {}, m_network)),
      m_sniffer(setup.bridge ? setup.bridge
                             : new SnifferVC(m_appFolder + u"Core.dll"_s,
                                             frmMessage::EndpointPathFor(QCoreApplication::applicationPid()),
                                             this)),
      m_captureTest(new CaptureTest(this)), m_encoders(new EncoderCheck(this)),
      m_schedule(new Schedule(m_scheduler, this)), m_pageProbe(new YtdlpProbe(this)),
      m_ytdlpFinder(new YtdlpFinder(this)), m_frames(new FrameGrabber(m_network->manager(), this)),
      m_home(setup.homeFolder.isEmpty() ? QDir::homePath() : setup.homeFolder),
      m_browserLink(new BrowserLink({}, this))
{
    // Reparenting makes this object own an injected bridge as well, so it is destroyed along with
    // it.
    m_sniffer->setParent(this);
    if (!setup.settings) {
        cInifile ini;
        ini.setPath(m_settingsFile);
        m_settings->read(ini, m_appFolder, m_home);
    }
    // The newest yt-dlp of this user reads the pages, once it is known.
    connect(m_ytdlpFinder, &YtdlpFinder::Found, this, [this] {
        // With no copy found, the message depends on whether Ytdlp::Program already names a
        // program. The scheduler and the page probe keep whatever they had.
        const std::optional<YtdlpFinder::Copy>& best = m_ytdlpFinder->best();
        if (!best) {
            Q_EMIT YtdlpFound(Ytdlp::Program().isEmpty() ? Ytdlp::MissingText
                                                         : u"yt-dlp: %1 (it did not say its version)"_s.arg(Ytdlp::Program()));
            return;
        }
        m_scheduler->setYtdlp(best->program, best->version, YtdlpFinder::StaleText(*best, QDate::currentDate()));
        m_pageProbe->setProgram(best->program);
        Q_EMIT YtdlpFound(u"yt-dlp %1: %2"_s.arg(best->version, best->program));
    });
    m_scheduler->setNetwork(m_network);
    m_scheduler->setAppFolder(m_appFolder);
    // What runs shows on the desktop's task bar or dock entry.
    setLauncherEntry(new LauncherEntry(this));
    JobListModel* rows = m_scheduler->model();
    // Together, these four model signals cover edits, insertions, removals and resets, so the
    // launcher entry follows every change to the list.
    connect(rows, &QAbstractItemModel::dataChanged, this, &Core::showActivity);
    connect(rows, &QAbstractItemModel::rowsInserted, this, &Core::showActivity);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &Core::showActivity);
    connect(rows, &QAbstractItemModel::modelReset, this, &Core::showActivity);
    // The scheduler gets lambdas instead of values, so it reads the current settings on every call
    // rather than a copy taken at construction.
    m_scheduler->setDeleteOriginal([this] { return settings().deleteOriginal; });
    m_scheduler->setConnections([this] { return settings().connections; });
    m_scheduler->setRetries([this] { return settings().retries; });
    m_scheduler->setSubtitlesBeside([this] { return settings().subtitlesBeside; });
    connect(m_scheduler, &JobScheduler::StartRefused, this,
            [this](const QString&, const QString& reason) { Q_EMIT Status(reason, 8000); });

    connect(m_sniffer, &SnifferVC::OnPacket, this, &Core::TakePacket);
    connect(m_detector, &VideoDetector::PopDownloadWindow, this, [this](const QString& url) {
        noteDetected(url, "detected");
        Q_EMIT PopDownloadWindow(url);
    });
    connect(m_detector, &VideoDetector::PopStreamWindow, this,
            [this](const QString& url) { noteDetected(url, "stream"); });
    m_acceptance->setSizeRule([this] { return Acceptance::SizeRule{settings().adFilter, settings().fileSizeSeconds}; });
    m_acceptance->setLinkRenewal([this](const QString& url, qint64 size, const QByteArray& validator,
                                        const RequestFields::Fields& fields) {
        return m_scheduler->RefreshLink(url, size, validator, fields);
    });
    connect(m_acceptance, &Acceptance::Renewed, this,
            [this] { Q_EMIT Status(u"Renewed the link of a download: it goes on."_s, 6000); });
    connect(m_acceptance, &Acceptance::NotOffered, this,
            [this](const QString&, const QString& text) { Q_EMIT Status(text, 8000); });
    // A page given where a file was expected: its videos are yt-dlp's to find.
    connect(m_acceptance, &Acceptance::PageGiven, this, &Core::ProbePage);
    connect(m_pageProbe, &YtdlpProbe::Found, this, [this](const QString& url, const Ytdlp::Info& info) {
        Q_EMIT PageFound(url, info);
        Q_EMIT Status(u"yt-dlp found %1 format(s) on %2."_s.arg(info.formats.size() - 1).arg(url), 8000);
    });
    connect(m_pageProbe, &YtdlpProbe::Failed, this,
            [this](const QString&, const QString& why) { Q_EMIT Status(why, 15000); });
    connect(m_schedule, &Schedule::StartedJobs, this,
            [this](int count) { Q_EMIT Status(u"The schedule started %1 job(s)."_s.arg(count), 10000); });
    connect(m_schedule, &Schedule::StoppedJobs, this, [this](int count) {
        Q_EMIT Status(u"The schedule stopped %1 job(s); they go on at its next start."_s.arg(count), 10000);
    });

    // What the browsers list: the media found, and the take-over settings.
    FoundMedia* found = m_acceptance->found();
    // Each new or changed item goes to every connected browser, and its frame is requested.
    // grabFoundFrame skips items it has already tried.
    connect(found, &FoundMedia::Changed, this, [this](const FoundMedia::Item& item) {
        m_browserLink->Broadcast(BrowserMessages::Media(item));
        grabFoundFrame(item);
    });
    // When an item goes, any frame still being taken for it is cancelled.
    connect(found, &FoundMedia::Gone, this, [this](const QString& url) {
        m_browserLink->Broadcast(BrowserMessages::Gone(url));
        m_frames->Cancel(url);
    });
    // Frames: of the videos found under their URL, of jobs' files under
    // the job's key; their reads count in the speed limit of all downloads.
    m_frames->setSpeedLimit(m_network->speedLimit());
    connect(m_frames, &FrameGrabber::Grabbed, this, [this](const QString& key, const QByteArray& jpeg) {
        if (key.startsWith(JobFrameKey)) {
            // A few are kept for the details pane; a job's frame is taken again when needed.
            if (m_jobFrames.size() >= 50)
                m_jobFrames.clear();
            // The cache is cleared whole once it reaches 50 entries; it does not evict just the
            // oldest. The prefix is stripped, so "job:42" is stored and emitted under "42".
            m_jobFrames.insert(key.mid(JobFrameKey.size()), jpeg);
            Q_EMIT JobFrame(key.mid(JobFrameKey.size()), jpeg);
        }
        else
            m_acceptance->found()->setFrame(key, jpeg);
    });
    // A missed job frame is still emitted, with an empty array. A missed frame for found media
    // emits nothing.
    connect(m_frames, &FrameGrabber::Missed, this, [this](const QString& key, const QString&) {
        if (key.startsWith(JobFrameKey))
            Q_EMIT JobFrame(key.mid(JobFrameKey.size()), {});
    });
    // A browser that joins gets the current settings and every item found so far, sent to it
    // alone.
    connect(m_browserLink, &BrowserLink::Joined, this, [this](int peer) {
        m_browserLink->Send(peer, settingsMessage());
        for (const FoundMedia::Item& item : m_acceptance->found()->items())
            m_browserLink->Send(peer, BrowserMessages::Media(item));
    });
    // The last broadcast message is kept so that a settings change is broadcast only when the
    // take-over part actually differs.
    m_settingsSent = settingsMessage();
    connect(m_settings, &Settings::Changed, this, [this] {
        const QByteArray now = settingsMessage();
        if (now != m_settingsSent)
            m_browserLink->Broadcast(m_settingsSent = now);
    });

    // The details shown follow their job's reports, a few times a second at most.
    m_detailsTimer.setSingleShot(true);
    m_detailsTimer.setInterval(250);
    // Only updates to the watched job start the timer, and only while it is idle. A burst of
    // updates therefore produces at most one DetailsChanged per 250 ms.
    connect(m_scheduler->details(), &DetailsBook::Updated, this, [this](const QString& key) {
        if (key == m_watched && !m_detailsTimer.isActive())
            m_detailsTimer.start();
    });
    connect(&m_detailsTimer, &QTimer::timeout, this, [this] {
        if (!m_watched.isEmpty())
            Q_EMIT DetailsChanged(DetailsOf(m_watched));
    });

    m_tmrStart.setSingleShot(true);
    m_tmrStart.setInterval(2000);
    // Fires once, two seconds after Start. It switches capture on if it is off, then starts the
    // three-second status refresh.
    connect(&m_tmrStart, &QTimer::timeout, this, [this] {
        m_tmrStart.stop();
        if (!m_sniffer->Sniffing())
            m_sniffer->setSniffing(true);
        Q_EMIT CaptureStatusChanged();
        m_statusTimer.start();
    });
    m_statusTimer.setInterval(3000);
    connect(&m_statusTimer, &QTimer::timeout, this, &Core::CaptureStatusChanged);
    m_encoders->Start();
}

// Acceptance and the scheduler were both handed the network. They are deleted here, before QObject
// deletes the remaining children, the network among them.
Core::~Core()
{
    // Everything that holds connections goes before the network.
    delete m_acceptance;
    delete m_scheduler;
}

JobListModel* Core::jobs() const
{
    return m_scheduler->model();
}

bool Core::Start(QString* error)
{
    // This value only lasts until ApplySettings, called later in Start, sets it from the settings.
    m_scheduler->setAllowedProcess(1);
    // The download folder: made when missing (one level).
    const QString folderText = settings().downloadPath;
    const QString folder = ExcludeBackSlash(folderText);
    // Only a text containing a slash is checked. mkdir creates the last level only, so a missing
    // parent makes Start fail with the error text.
    if (folder.contains(u'/') && !QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
        if (error)
            *error = u"'"_s + folder + u"' is Invalid Save Directory!"_s;
        return false;
    }
    // The stored path is the cleaned form of the original text, not the backslash-stripped string
    // checked above.
    m_downloadPath = CleanFolderPath(folderText);
    // The watched file types are read at start-up only.
    if (!settings().fileTypes.isEmpty())
        m_detector->strFileTypes = settings().fileTypes;
    m_tmrStart.start();
    m_ytdlpFinder->Look(m_home);
    ApplySettings();
    // The job list of the last run comes back, beside setting.ini.
    m_store = new JobListStore(m_scheduler, QFileInfo(m_settingsFile).absolutePath() + u'/' + JobListStore::FileName,
                               this);
    // A damaged list is reported for 30 seconds, but Start still returns true.
    QString damaged;
    if (!m_store->Load(settings().continueUnfinished, &damaged))
        Q_EMIT Status(damaged, 30000);
    return true;
}

void Core::ApplySettings()
{
    m_detector->strSites = settings().sites;
    m_detector->SetSites();
    m_detector->SetFileTypes();
    QString error;
    if (!SetRunAtStartup(settings().startUp, &error))
        Q_EMIT RunAtStartupFailed(error);
    m_detector->bEnableVideoMonitor = settings().enableEngine;
    m_detector->bMonitorMenuChecked = m_detector->bEnableVideoMonitor;
    // A job count the settings do not give counts as one job.
    m_scheduler->setAllowedProcess(settings().maxJobs - 1);
    m_network->budget()->setTotal(settings().connectionsTotal);
    // The value is widened to qint64 before the multiplication, so 500 becomes 500000 with no int
    // overflow.
    m_scheduler->SetGlobalSpeedLimit(qint64(settings().speedLimit) * 1000);
    Schedule::Plan plan;
    plan.start = settings().scheduleStart;
    plan.startAt = settings().startAt;
    plan.days = settings().startDays;
    plan.stop = settings().scheduleStop;
    plan.stopAt = settings().stopAt;
    // An out-of-range value is clamped: a negative one becomes 0, and a too-large one becomes
    // PowerOff.
    plan.whenDone = Schedule::WhenDone(qBound(0, settings().whenDone, int(Schedule::WhenDone::PowerOff)));
    m_schedule->setPlan(plan);
    Q_EMIT SettingsApplied();
}

void Core::SetMonitor(bool on)
{
    m_detector->bEnableVideoMonitor = on;
    // The setting follows (the Options dialog shows it), not the file.
    Settings::Values values = settings();
    values.enableEngine = on;
    m_settings->setValues(values);
    Q_EMIT CaptureStatusChanged();
}

void Core::Exit()
{
    m_exiting = true;
    // The job list is saved before the started processes are killed and capture is stopped.
    if (m_store)
        m_store->SaveNow();
    m_statusTimer.stop();
    m_tmrStart.stop();
    ProcessControl::KillStarted();
    m_sniffer->setSniffing(false);
}

void Core::setLauncherEntry(LauncherEntry* entry)
{
    // A replaced entry is deleted later, not at once. Passing the current entry again keeps it.
    if (m_launcher && m_launcher != entry)
        m_launcher->deleteLater();
    m_launcher = entry;
    m_launcher->setParent(this);
}

void Core::showActivity()
{
    const JobListModel::Activity activity = m_scheduler->model()->CurrentActivity();
    // This relies on m_launcher, which the constructor sets before it connects any model signal.
    m_launcher->Show(activity.running, activity.progress);
}

void Core::setPowerControl(PowerControl* power)
{
    if (m_power && m_power != power)
        m_power->deleteLater();
    m_power = power;
    m_power->setParent(this);
    // Each control set here gets its own connection. A replaced one loses its connection when it
    // is deleted.
    connect(m_power, &PowerControl::Failed, this, &Core::PowerFailed);
}

void Core::ActWhenDone(int action)
{
    const auto what = Schedule::WhenDone(action);
    // Only Suspend and PowerOff do anything; every other value returns at once.
    if (what != Schedule::WhenDone::Suspend && what != Schedule::WhenDone::PowerOff)
        return;
    if (!m_power)
        setPowerControl(new PowerControl(this));
    // The list is on disk before the machine goes down.
    if (m_store)
        m_store->SaveNow();
    if (what == Schedule::WhenDone::Suspend)
        m_power->Suspend();
    else
        m_power->PowerOff();
}

void Core::TakePacket(const QString& text)
{
    if (text.startsWith(NativeHostSetup::HelloMarker)) {
        // The host says hello with every message: what shows of it changes
        // when the second it was seen changes.
        const QString shown = extensionSeen.toString(u"HH:mm:ss"_s);
        // After the marker, the first word is the origin and the second the browser. A missing
        // word gives an empty string through value.
        const QStringList said = text.mid(NativeHostSetup::HelloMarker.size()).trimmed().split(u' ');
        const QString origin = said.value(0);
        extensionBrowser = said.value(1);
        extensionSeen = QDateTime::currentDateTime();
        const QString browser = CaptureTest::BrowserName(extensionBrowser);
        // first is true only the first time a browser name is seen in this run.
        const bool first = !m_connectedBrowsers.contains(browser);
        m_connectedBrowsers.insert(browser);
        // shown was taken before extensionSeen was updated. changed is therefore true when the
        // HH:mm:ss text or the origin differs from the last hello. Two hellos in the same second
        // from the same origin give false.
        const bool changed = shown != extensionSeen.toString(u"HH:mm:ss"_s) || origin != extensionOrigin;
        extensionOrigin = origin;
        Q_EMIT ExtensionSeen(first, changed);
        return;
    }
    // The capture test's requests are its own: never offered.
    if (m_captureTest->Take(text, extensionBrowser))
        return;
    // Everything that is neither a hello nor a capture-test request goes to acceptance.
    m_acceptance->OnPacket(text);
}

QByteArray Core::FoundFrame(const QString& url) const
{
    const FoundMedia::Item* item = m_acceptance->found()->find(url);
    return item ? item->frame : QByteArray();
}

void Core::GrabJobFrame(const QString& key, const QString& file)
{
    FrameSource source;
    source.file = file;
    m_frames->Grab(JobFrameKey + key, source);
}

QByteArray Core::JobFrameOf(const QString& key) const
{
    // A cached job frame is used first. Otherwise the frame of the found media with the job's URL
    // is used, or an empty array if there is none.
    if (const QByteArray taken = m_jobFrames.value(key); !taken.isEmpty())
        return taken;
    return FoundFrame(jobs()->Record(key).spec.url);
}

void Core::WatchDetails(const QString& key)
{
    // Stopping the timer means a throttled update for the previous job is never emitted. An empty
    // key stops watching altogether.
    m_watched = key;
    m_detailsTimer.stop();
    if (!key.isEmpty())
        Q_EMIT DetailsChanged(DetailsOf(key));
}

JobDetails Core::DetailsOf(const QString& key) const
{
    JobDetails details = m_scheduler->details()->Of(key);
    const JobRecord record = jobs()->Record(key);
    details.address = record.spec.url;
    // The page is safe to show; a cookie or a login never is.
    details.referer = RequestFields::Value(record.spec.fields, "Referer");
    const qint64 all = qint64(settings().speedLimit) * 1000;
    const qint64 own = record.spec.speedLimit;
    // When both limits are set, the smaller wins; otherwise the one that is set wins. For example,
    // own 200000 and all 500000 give 200000; own 0 and all 500000 give 500000; both 0 give 0.
    details.limit = own > 0 && all > 0 ? qMin(own, all) : qMax(own, all);
    return details;
}

void Core::grabFoundFrame(const FoundMedia::Item& item)
{
    // Skipped when frames are switched off, the item already has a frame, it cannot be downloaded,
    // it is sound only, or its URL was already tried.
    if (!settings().videoFrames || !item.frame.isEmpty() || !item.canDownload || SoundOnly(item.format) ||
        m_framesTried.contains(item.url))
        return;
    FrameSource source;
    // A stream's frame comes from its sample segment; any other item's frame comes from its own
    // URL.
    if (item.stream)
        source = item.sample;
    else
        source.url = item.url;
    if (source.isEmpty())
        return; // a stream whose first segment is not known yet
    source.headers = item.fields;
    // Each video is tried once in a run; the set is only ever as large as
    // the list of media found has been.
    if (m_framesTried.size() > 4 * FoundMedia::MaxItems)
        m_framesTried.clear();
    // The URL is recorded before the grab starts, so a grab that fails is not retried in this run.
    // The set is cleared once it grows past 4 * MaxItems.
    m_framesTried.insert(item.url);
    m_frames->Grab(item.url, source);
}

namespace {

// The text of a file of links; empty, with the reason, when it cannot be one.
QString linksFileText(const QString& path, QString* why)
{
    // A list of links is small; anything far larger is no such list.
    constexpr qint64 MostBytes = 16 * 1024 * 1024;
    QFile file(path);
    // why is set only on failure. A readable file returns its text even when it holds no links.
    if (!file.open(QIODevice::ReadOnly)) {
        *why = u"Cannot read %1: %2"_s.arg(path, file.errorString());
        return {};
    }
    // The size is checked before anything is read, so an oversized file is never loaded.
    if (file.size() > MostBytes) {
        *why = u"%1 is too large for a list of links (more than 16 MB)."_s.arg(path);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

void Core::TakeLinks(const QString& text)
{
    // More than one link goes to the chooser. One link or none goes through Acceptance::PastedUrl
    // as pasted text.
    if (const QStringList links = LinkBatch::Links(text); links.size() > 1) {
        Q_EMIT LinksToChoose(links);
        return;
    }
    QString why;
    const QString url = Acceptance::PastedUrl(text, &why);
    if (url.isEmpty()) {
        Q_EMIT Status(why, 8000);
        return;
    }
    Q_EMIT Status(u"Looking at "_s + url, 8000);
    m_acceptance->PopPastedUrl(url);
}

void Core::TakeLinksFile(const QString& path)
{
    QString why;
    const QString text = linksFileText(path, &why);
    const QStringList links = LinkBatch::Links(text);
    // An unreadable or oversized file gives empty text and so no links; its reason is then shown.
    // A readable file without links gets the general message instead.
    if (links.isEmpty()) {
        Q_EMIT Status(why.isEmpty() ? u"No http:// or https:// links in %1."_s.arg(path) : why, 10000);
        return;
    }
    Q_EMIT LinksToChoose(links);
}

void Core::TakeDropped(const QStringList& texts, const QStringList& files)
{
    // A single dropped file with no text takes the file path, which shows the file's own failure
    // reason. Otherwise texts and file contents are joined by newlines and handled as pasted text,
    // and the reasons of unreadable files are not shown.
    if (files.size() == 1 && texts.isEmpty()) {
        TakeLinksFile(files.first());
        return;
    }
    QStringList all = texts;
    QString why;
    for (const QString& path : files)
        all << linksFileText(path, &why);
    TakeLinks(all.join(u'\n'));
}

bool Core::ProbePage(const QString& url, const RequestFields::Fields& fields)
{
    // With no yt-dlp program known, nothing is probed and false is returned.
    if (Ytdlp::Program().isEmpty()) {
        Q_EMIT Status(url + u" is a web page. "_s + Ytdlp::MissingText, 15000);
        return false;
    }
    m_pageFields = fields;
    Q_EMIT Status(u"Asking yt-dlp what %1 holds..."_s.arg(url), 15000);
    m_pageProbe->Probe(url, fields);
    return true;
}

QString Core::RefreshCaptureStatus()
{
    QString message;
    const int state = m_sniffer->CaptureStatus(&message);
    QString text;
    // In state 1, the proxy address is everything in the message after its first "on ".
    if (state == 1)
        text = u"Capture is on: set your browser's HTTP proxy to "_s + message.section(u"on "_s, 1);
    else if (state == 2 || state == -1)
        text = u"Capture is not running: "_s + message;
    else
        text = u"Capture is off"_s;
    if (!m_detector->bEnableVideoMonitor && state == 1)
        text += u" (the video monitor is switched off)"_s;
    // Whole sentences, each with its full stop: a screen reader reads the
    // line as such, and the library's own message may end without one.
    text = text.trimmed();
    // For example, "Capture is off" becomes "Capture is off.".
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    text += u" "_s + WatchedSitesText();
    if (const qint64 limit = jobs()->globalSpeedLimit(); limit > 0)
        text += u" Speed limit for all downloads: %1."_s.arg(JobStates::RateText(limit));
    // The port is recorded only while capture is on. PacUrl uses the last port recorded this way.
    if (const int port = m_sniffer->CapturePort(); state == 1 && port > 0)
        m_capturePort = QString::number(port);
    return text;
}

bool Core::Capturing() const
{
    return m_sniffer->CaptureStatus(nullptr) == 1;
}

QString Core::PacUrl() const
{
    return u"http://127.0.0.1:%1/tarvolo.pac"_s.arg(m_capturePort);
}

QString Core::WatchedSitesText() const
{
    if (m_detector->WatchesAllSites())
        return u"Watching every site."_s;
    const QStringList sites = m_detector->WatchedSites();
    if (sites.isEmpty())
        return u"Watching no site: add sites in Options, Monitor."_s;
    return u"Watching sites containing: %1."_s.arg(sites.join(u", "_s));
}

QByteArray Core::settingsMessage() const
{
    // Only the take-over fields go to browsers, and they are what the constructor compares to
    // decide whether to broadcast.
    return BrowserMessages::Settings(settings().takeOver, settings().takeOverTypes);
}

void Core::noteDetected(const QString& url, const char* kind)
{
    // The last few are kept, for tests and tracing; the list never grows
    // for the whole run.
    m_detected << url;
    // Only the latest 100 URLs are kept, with the oldest removed first.
    if (m_detected.size() > 100)
        m_detected.removeFirst();
    // With the variable set, each detection is printed as its kind and URL on one line, and
    // flushed at once.
    if (qEnvironmentVariableIsSet("TARVOLO_TRACE_DETECTION"))
        std::fprintf(stdout, "%s %s\n", kind, qPrintable(url)), std::fflush(stdout);
}
