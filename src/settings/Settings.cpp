/*
 * Holds the settings as one Values struct and refreshes it from the settings file. read starts
 * from a default Values, replaces each field for which the file holds a valid value, and passes
 * the result to setValues. setValues stores it and emits Changed only when some field differs, so
 * reading an unchanged file raises no signal. Parsing and range checks come from SettingsRules,
 * and the cInifile is only read here.
 */
#include "Settings.h"

#include "SettingsRules.h"
#include "cInifile.h"

Settings::Settings(QObject* parent) : QObject(parent) {}

void Settings::setValues(const Values& values)
{
    // Values has a defaulted ==, which compares every field, so identical values change nothing
    // and emit nothing.
    if (values == m_values)
        return;
    m_values = values;
    Q_EMIT Changed();
}

void Settings::read(cInifile& ini, const QString& appFolder, const QString& homeFolder)
{
    using namespace SettingsRules;
    // A flag missing or stored as anything but a whole number 0 or 1 takes the fallback; "yes" or
    // "2" gives the fallback.
    const auto flag = [&ini](const QString& section, const QString& key, bool fallback) {
        return ParseFlag(ini.read(section, key), fallback);
    };
    Values v;
    v.enableEngine = flag(General, KeyEnableEngine, true);
    v.startUp = flag(General, KeyStartUp, false);
    v.minimizeToTray = flag(General, KeyMinimizeToTray, false);
    v.closeToTray = flag(General, KeyCloseToTray, false);
    v.notifications = flag(General, KeyNotifications, true);
    v.startFromBrowser = flag(General, KeyStartFromBrowser, true);
    v.offersTakeKeyboard = flag(General, KeyOffersTakeKeyboard, false);
    v.getStartedShown = flag(General, KeyGetStartedShown, false);
    // The update choices are indexes 0..4, so a stored "7" falls back to 0.
    v.updateChoice = ParseInt(ini.read(General, KeyUpdate), 0, UpdateChoices - 1, 0);

    v.adFilter = flag(Monitor, KeyAdFilter, true);
    // The seconds stay as text, the way the box shows them; "90" lies outside 1..60 and becomes
    // "10", while "12abc" passes because only its leading number 12 is checked.
    v.fileSizeSeconds = ini.read(Monitor, KeyFileSize, DefaultSeconds);
    if (!SecondsAcceptable(v.fileSizeSeconds))
        v.fileSizeSeconds = DefaultSeconds;
    v.fileTypes = ini.read(Monitor, KeyFileTypes, DefaultFileTypes);
    v.sites = ini.read(Monitor, KeySites, DefaultSites);

    // With the default, "<HomeDrive>/Downloads/" becomes the home folder followed by "Downloads/".
    v.downloadPath = ExpandPathMacros(ini.read(Download, KeyLocation, DefaultLocation), appFolder, homeFolder);
    v.fileExistsAction = ParseInt(ini.read(Download, KeyFileExists), 0, 1, 0);
    v.deleteOriginal = flag(Download, KeyDeleteOriginal, true);
    v.subtitlesBeside = flag(Download, KeySubtitlesBeside, false);
    // The video-frames flag is read from the [Monitor] section.
    v.videoFrames = flag(Monitor, KeyVideoFrames, true);
    v.maxJobs = ParseInt(ini.read(Download, KeyMaxJobs), 1, MaxJobs, 1);
    v.connections = ParseInt(ini.read(Download, KeyConnections), 1, MaxConnections, DefaultConnections);
    v.speedLimit = ParseInt(ini.read(Download, KeySpeedLimit), 0, MaxSpeedLimit, 0);
    v.retries = ParseInt(ini.read(Download, KeyRetries), 0, 20, DefaultRetries);
    v.connectionsTotal = ParseInt(ini.read(Download, KeyConnectionsTotal), 1, 256, DefaultConnectionsTotal);
    v.continueUnfinished = flag(Download, KeyContinueUnfinished, true);
    v.downloadImmediately = flag(Download, KeyDownloadImmediately, true);

    v.takeOver = flag(Browser, KeyTakeOver, false);
    v.takeOverTypes = TypesLine(ini.read(Browser, KeyTakeOverTypes, DefaultTakeOverTypes));

    v.scheduleStart = flag(Schedule, KeyScheduleStart, false);
    v.startAt = ParseTime(ini.read(Schedule, KeyStartAt), DefaultStartAt);
    v.startDays = ParseDays(ini.read(Schedule, KeyStartDays, DefaultStartDays), DefaultStartDays);
    v.scheduleStop = flag(Schedule, KeyScheduleStop, false);
    v.stopAt = ParseTime(ini.read(Schedule, KeyStopAt), DefaultStopAt);
    // WhenDone runs from Nothing (0) to PowerOff (3), so the stored number is bounded by
    // PowerOff's value.
    v.whenDone = ParseInt(ini.read(Schedule, KeyWhenDone), 0, int(WhenDone::PowerOff), 0);
    // One setValues after every field is read means listeners get at most one Changed per read.
    setValues(v);
}
