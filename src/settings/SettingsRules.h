#pragma once

#include <QDate>
#include <QTime>
#include <QString>

class cInifile;

// Names, defaults and value rules of the settings file. The options dialog is
// the settings model; these are the parts of its behaviour that need no widget.
namespace SettingsRules {

inline const QString FileName = QStringLiteral("setting.ini");

inline const QString General = QStringLiteral("General");
inline const QString Monitor = QStringLiteral("Monitor");
inline const QString Download = QStringLiteral("Download");
inline const QString Browser = QStringLiteral("Browser");
inline const QString Schedule = QStringLiteral("Schedule");

inline const QString KeyEnableEngine = QStringLiteral("Enable video monitor engine");
inline const QString KeyStartUp = QStringLiteral("Start on system statup");
inline const QString KeyMinimizeToTray = QStringLiteral("Minimise to system tray");
inline const QString KeyCloseToTray = QStringLiteral("Close to system tray");
inline const QString KeyUpdate = QStringLiteral("Check for update automatically");
// Desktop notifications when a job ends or a video is found while the window is hidden.
inline const QString KeyNotifications = QStringLiteral("Show notifications");
// The native host starts Tarvolo when the browser finds media while it is
// closed (the host reads this key itself).
inline const QString KeyStartFromBrowser = QStringLiteral("Start when the browser finds media");
// A download window that comes by itself (a video found) takes the keyboard.
inline const QString KeyOffersTakeKeyboard = QStringLiteral("Offers take the keyboard");
// Set once the Get started window was shown at a first start.
inline const QString KeyGetStartedShown = QStringLiteral("Get started shown");
inline const QString KeyRunDay = QStringLiteral("RunDay");
inline const QString KeyRunDays = QStringLiteral("RunDays");
inline const QString KeyAdFilter = QStringLiteral("Enable Advertising Filter");
inline const QString KeyFileSize = QStringLiteral("FileSize");
inline const QString KeyFileTypes = QStringLiteral("Monitor file types");
// Keywords of the sites watched, separated by semicolons; "*" watches all.
inline const QString KeySites = QStringLiteral("Sites");
inline const QString DefaultSites = QStringLiteral("ollisk");
inline const QString KeyLocation = QStringLiteral("Default location");
inline const QString KeyFileExists = QStringLiteral("If the file already exists");
inline const QString KeyDeleteOriginal = QStringLiteral("Delete the original file after conversion");
// A small frame of each video found, taken from the media itself.
inline const QString KeyVideoFrames = QStringLiteral("Show a frame of each video");
inline const QString KeySubtitlesBeside = QStringLiteral("Save subtitles beside the video");
inline const QString KeyMaxJobs = QStringLiteral("Max simultaneous jobs");
inline const QString KeyDownloadImmediately = QStringLiteral("Download immediately");
// How often a failed transfer that may succeed later is tried again (0..20).
inline const QString KeyRetries = QStringLiteral("Retries");
constexpr int DefaultRetries = 5;
// Connections one download may use when the server sends parts (1..16), and
// all running downloads together.
inline const QString KeyConnections = QStringLiteral("Connections per download");
constexpr int DefaultConnections = 8;
constexpr int MaxConnections = 16;
inline const QString KeyConnectionsTotal = QStringLiteral("Connections in total");
constexpr int DefaultConnectionsTotal = 32;
// All downloads together read at most this many KB (1000 bytes) a second;
// 0 for no limit.
inline const QString KeySpeedLimit = QStringLiteral("Speed limit");
constexpr int MaxSpeedLimit = 10'000'000;
// Jobs that were running or waiting at the last exit go on by themselves.
inline const QString KeyContinueUnfinished = QStringLiteral("Continue unfinished jobs at start");

// The browser's own downloads of the listed types are handed to Tarvolo
// (its extension asks; the browser keeps a download Tarvolo does not take).
inline const QString KeyTakeOver = QStringLiteral("Take over browser downloads");
inline const QString KeyTakeOverTypes = QStringLiteral("Take over these types");
inline const QString DefaultTakeOverTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
    ".mp3;.wma;.wav;.zip;.iso;.exe;.dmg;.7z;.rar;.tar.gz;.deb;.rpm;.pdf;");

// The schedule: waiting jobs start at a time of day on the days chosen
// (digits 1 Monday .. 7 Sunday), running jobs stop at another, and when the
// last job is done Tarvolo may do one thing (WhenDone).
inline const QString KeyScheduleStart = QStringLiteral("Start waiting jobs");
inline const QString KeyStartAt = QStringLiteral("Start at");
inline const QString KeyStartDays = QStringLiteral("Start on days");
inline const QString KeyScheduleStop = QStringLiteral("Stop running jobs");
inline const QString KeyStopAt = QStringLiteral("Stop at");
inline const QString KeyWhenDone = QStringLiteral("When all jobs are done");
inline const QString DefaultStartAt = QStringLiteral("02:00");
inline const QString DefaultStopAt = QStringLiteral("07:00");
inline const QString DefaultStartDays = QStringLiteral("1234567");
enum class WhenDone { Nothing, Quit, Suspend, PowerOff };
// "HH:mm"; the fallback for anything else.
QTime ParseTime(const QString& stored, const QString& fallback);
// Days as a set of bits, bit 0 Monday .. bit 6 Sunday, from "1234567".
int ParseDays(const QString& stored, const QString& fallback);
QString DaysText(int days);

inline const QString DefaultFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;"
    ".mp3;.wma;.mp3;.wav;");
// What the file-type box shows before any file is read.
inline const QString InitialFileTypes = QStringLiteral(
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;\n"
    ".mpg;.mpeg;.mp3;.wma;.mp3;.wav;\n");
inline const QString DefaultLocation = QStringLiteral("<HomeDrive>/Downloads/");
// The update-interval list: "Never", "1Week", "2Weeks", "1Month", "3Month".
constexpr int UpdateChoices = 5;
inline const QString DefaultSeconds = QStringLiteral("10");
constexpr int MaxJobs = 20;

inline const QString AppMacro = QStringLiteral("<app>/");
inline const QString HomeMacro = QStringLiteral("<HomeDrive>/");

// The folder that holds setting.ini: the application folder when it is
// writable; otherwise the user's configuration folder, where the shipped file
// is copied once.
QString SettingsFilePath(const QString& appFolder);

// "<app>/" becomes the application folder, then "<HomeDrive>/" the user's
// home folder with a trailing "/".
QString ExpandPathMacros(QString text, const QString& appFolder, const QString& homeFolder);
// Every occurrence of the application folder becomes "<app>/".
QString CollapseAppFolder(QString text, const QString& appFolder);

// The leading decimal number of a text (leading blanks skipped, optional sign
// and fraction), or 0 when the text starts with no number.
double LeadingNumber(const QString& text);
// True when the seconds box may keep this text (its number lies in 1..60).
bool SecondsAcceptable(const QString& text);

// A list of file types as one line of the file, whatever the box shows.
QString TypesLine(const QString& text);

// A stored check-box value: "0" or "1" (as any whole number 0 or 1), else the
// fallback.
bool ParseFlag(const QString& stored, bool fallback);
// A stored whole number within [low, high], else the fallback.
int ParseInt(const QString& stored, int low, int high, int fallback);

// Date text of the run-day counter: month, day, year as 2, 2 and 4 digits.
QString RunDayText(const QDate& day);

// Counts the distinct calendar days on which the program started: updates
// "RunDay"/"RunDays" in [General] for the given day and returns the count.
int CountRunDay(cInifile& ini, const QDate& today, QString* runDay = nullptr);

} // namespace SettingsRules
