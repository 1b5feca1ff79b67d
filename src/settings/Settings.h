#pragma once

#include <QObject>
#include <QString>
#include <QTime>

class cInifile;

// The program's settings as typed values, with one owner. The Options dialog
// edits them (its Apply writes setting.ini and sets them here); every other
// part of the program reads them from here, never from the dialog's
// controls. Changed comes whenever a value changes.
class Settings : public QObject
{
    Q_OBJECT
public:
    struct Values
    {
        // General
        bool enableEngine = true;
        bool startUp = false;
        bool minimizeToTray = false;
        bool closeToTray = false;
        bool notifications = true;
        bool startFromBrowser = true; // the browser's host starts Tarvolo when it sees media
        bool offersTakeKeyboard = false; // an offer that comes by itself takes the keyboard
        bool getStartedShown = false; // kept in the file only
        int updateChoice = 0;
        // Monitor
        bool adFilter = true;
        QString fileSizeSeconds = QStringLiteral("10"); // the seconds box's text
        QString fileTypes;
        QString sites = QStringLiteral("ollisk");
        // Download
        QString downloadPath;    // the folder, macros expanded
        int fileExistsAction = 0; // 0 rename, 1 overwrite
        bool deleteOriginal = true;
        bool videoFrames = true;      // a frame of each video found is taken and shown
        bool subtitlesBeside = false; // a stream's subtitles also saved as .vtt beside it
        int maxJobs = 1;          // 1..20
        int connections = 8;      // per download, 1..16
        int speedLimit = 0;       // KB (1000 bytes) a second for all downloads, 0 for none
        // Browser
        bool takeOver = false;    // the browser's downloads of takeOverTypes come to Tarvolo
        QString takeOverTypes;
        // Schedule
        bool scheduleStart = false; // start waiting jobs at startAt on startDays
        QTime startAt{2, 0};
        int startDays = 0x7f;       // bit 0 Monday .. bit 6 Sunday
        bool scheduleStop = false;  // stop running jobs at stopAt
        QTime stopAt{7, 0};
        int whenDone = 0;           // SettingsRules::WhenDone
        // Kept in the file only, without a control.
        int retries = 5;
        int connectionsTotal = 32;
        bool continueUnfinished = true;
        bool downloadImmediately = true;

        bool operator==(const Values&) const = default;
    };

    explicit Settings(QObject* parent = nullptr);

    const Values& values() const { return m_values; }
    // Takes new values; Changed follows when any differs.
    void setValues(const Values& values);
    // Every value from the settings file, by the settings rules (a value
    // missing or out of range gives the default; a seconds text outside
    // 1..60 gives "10"; the folder's macros are expanded with the given
    // folders). Changed follows when any differs.
    void read(cInifile& ini, const QString& appFolder, const QString& homeFolder);

Q_SIGNALS:
    void Changed();

private:
    Values m_values;
};
