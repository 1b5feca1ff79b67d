#pragma once

#include "settings/Settings.h"
#include "settings/cInifile.h"

#include <QDialog>
#include <QSpinBox>
#include <QTimeEdit>
#include <array>
#include <functional>

class ComboXP;
class LumoCommonDialog;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class TextEX;

// The options dialog: it is loaded hidden at start and stays loaded. It owns
// the program's Settings and edits them: Load reads setting.ini into its
// controls and the settings, Apply and OK write the controls to the file,
// set the settings and raise settingChanged(), which the program answers.
// The settings read when they are needed (to the tray, the size rule, the
// default folder, an existing file, deleting after conversion) are set as
// the user changes their controls, and stay so after Cancel. Every other
// part reads the settings, never these controls; a setting changed
// elsewhere (the tray's monitor switch) shows here.
class frmOptions : public QDialog
{
    Q_OBJECT
public:
    // Which yt-dlp reads pages, as the core found it.
    void setYtdlpText(const QString& text);
    // appFolder: the application folder ("<app>/"); settingsPath: the
    // settings file; homeFolder: what "<HomeDrive>/" stands for.
    frmOptions(const QString& appFolder, const QString& settingsPath, const QString& homeFolder,
               QWidget* parent = nullptr);
    // The dialog of settings that the program owns (it reads and shows them).
    frmOptions(Settings* settings, const QString& appFolder, const QString& settingsPath, const QString& homeFolder,
               QWidget* parent = nullptr);
    // The running program's folders, with the program's settings.
    explicit frmOptions(Settings* settings, QWidget* parent = nullptr);

    cInifile mINI;
    Settings* settings() const { return m_settings; }
    QString RunDay;
    int RunDays = 0;

    QTabBar* tbsOptions = nullptr;
    static constexpr int PageCount = 5;
    std::array<QWidget*, PageCount> picOptions{};
    std::array<QPushButton*, PageCount> cmdRestore{};

    // General
    QCheckBox* chkEnableEngine = nullptr;
    QCheckBox* chkStartStartUp = nullptr;
    QCheckBox* chkMinimizetoTray = nullptr;
    QCheckBox* chkClosetoTray = nullptr;
    QPushButton* cmdCheckUpdate = nullptr;
    QLabel* lblUpdate = nullptr;
    ComboXP* cboUpdate = nullptr;
    // Monitor
    QGroupBox* fraFileTypes = nullptr;
    QPlainTextEdit* txtFileTypes = nullptr;
    TextEX* txtSites = nullptr; // the Sites setting
    QCheckBox* chkNotifications = nullptr;
    QCheckBox* chkStartFromBrowser = nullptr;
    QCheckBox* chkOffersTakeKeyboard = nullptr; // an offer that comes by itself takes the keyboard
    QCheckBox* Check_adfilter = nullptr;
    TextEX* txtFileSize = nullptr;
    // Download
    QGroupBox* fraLocation = nullptr;
    TextEX* txtDownloadPath = nullptr;
    QPushButton* cmdBrowse = nullptr;
    QCheckBox* chkDeleteOriginalFile = nullptr;
    QCheckBox* chkVideoFrames = nullptr;     // a frame of each video found
    QCheckBox* chkSubtitlesBeside = nullptr; // a stream's subtitles also as .vtt files
    // Browser
    QCheckBox* chkTakeOver = nullptr;
    QGroupBox* fraTakeOverTypes = nullptr;
    QPlainTextEdit* txtTakeOverTypes = nullptr;
    ComboXP* cboFileExistedAction = nullptr;
    ComboXP* cboJobs = nullptr;
    ComboXP* cboConnections = nullptr; // connections per download, 1..16
    QSpinBox* spnSpeedLimit = nullptr;  // KB/s for all downloads, 0 for none
    QLabel* lblYtdlp = nullptr;         // which yt-dlp reads pages, and its version
    // Schedule
    QCheckBox* chkScheduleStart = nullptr;
    QTimeEdit* tmeStartAt = nullptr;
    std::array<QCheckBox*, 7> chkStartDay{}; // Monday .. Sunday
    QCheckBox* chkScheduleStop = nullptr;
    QTimeEdit* tmeStopAt = nullptr;
    ComboXP* cboWhenDone = nullptr;

    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QPushButton* cmdApply = nullptr;

    QString appFolder() const { return m_appFolder; }
    QString homeFolder() const { return m_homeFolder; }
    // True when the last load found no settings file.
    bool settingsMissing() const { return m_settingsMissing; }

    // Reads every setting from the file into the controls (controls first
    // return to their initial values).
    void Load();
    // Writes the controls to the file; false (and a message to the user)
    // when a write failed.
    bool Apply();
    // Writes one choice made elsewhere (the Get started window) straight
    // into the file and the settings; false, with the reason, when the file
    // cannot be written, and then nothing changed.
    bool ApplySites(const QString& sites, QString* error = nullptr);
    bool MarkGetStartedShown();
    void Cancel();
    void OK();
    void RestoreDefaults(int page);
    void ShowPage(int page);
    // The chosen folder of "Browse...": trimmed and cleaned into the folder box.
    void FolderBrowsed(const QString& folder);

Q_SIGNALS:
    // Apply or OK wrote the settings: the owner re-applies what needs an action.
    void settingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void buildUi();
    void connectChangeRules();
    void setInitialValues();
    QString takeOverTypesText() const;
    int startDays() const;
    void showStartDays(int days);
    void enableSchedule();
    void restoreSchedule();
    void showError(const QString& title, const QString& text);
    bool handleKey(QKeyEvent* event);
    void enableApply();
    // One setting read at once takes the value its control shows now.
    void putInForce(const std::function<void(Settings::Values&)>& change);
    // The controls' values become the settings.
    void takeControls();
    // Values changed elsewhere show in their controls.
    // all: every control shows its value, changed or not.
    void showChanged(const Settings::Values& before, const Settings::Values& now, bool all = false);

    QString m_appFolder;
    QString m_settingsPath;
    QString m_homeFolder;
    bool m_settingsMissing = false;
    LumoCommonDialog* m_commonDialog = nullptr;
    Settings* m_settings;
    Settings::Values m_shown; // the settings as the controls last took or showed them
    bool m_taking = false;
    bool m_loading = false;
};
