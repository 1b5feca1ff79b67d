#pragma once

#include <QDialog>
#include <QTimer>

class AVCCTL;
class ComboXP;
class DownloaderIII;
class LumoCommonDialog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TextEX;
class frmMain;

// The new-download dialog. The user confirms an offered URL with a name, a
// folder and a format; the Download command adds the job's row and the
// dialog, hidden, becomes the job's runner: it drives the transfer, then the
// conversion when a format other than the download's own was chosen.
class frmDownload : public QDialog
{
    Q_OBJECT
public:
    explicit frmDownload(frmMain* main);
    ~frmDownload() override;

    ComboXP* ComboConvertType = nullptr;
    ComboXP* ComboTargetPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    TextEX* txtSaveName = nullptr;
    QString saveNameTag; // the extension, without dot
    QCheckBox* Check_downloadnow = nullptr;
    QLabel* lblFileSize = nullptr;
    QLabel* lblDiskSpace = nullptr;
    QPushButton* CmdStartDownload = nullptr;
    QPushButton* CmdCancelDownload = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* lblURL = nullptr;
    DownloaderIII* Downloader2 = nullptr;
    AVCCTL* AVCCTL1 = nullptr;
    QTimer tmrConvert;

    QString FileKey;
    bool IsResume = false;
    bool Waitting = false;
    bool IsDownloading = false;
    bool IsConvertting = false;
    QString strTargetFolder;
    QString strTargetName;
    QString strTargetFile;
    int nLastPercent = 0;

    // The key under which the offer is registered in the main window's PopURLS.
    QString PopKey() const;
    // Commands.
    void Download();
    void Cancel();
    // Ends whatever the runner is doing (transfer, pending conversion or
    // conversion); nothing of it reaches the row afterwards.
    void StopRunner();
    bool isRunning() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onUrlChanged(const QString& url);
    void onFormatChanged();
    void onFolderChanged();
    void fillFormats(bool audioOnly, const QString& extension);
    void runnerStart();
    void onProgress(qint64 bytes);
    void onComplete(qint64 bytes);
    void onCancelled(qint64 bytes);
    void onError(const QString& description);
    void onConvertProgress(int gross, int current);
    void onConvertStatus(const QString& text);
    bool needsNoConversion() const;
    void endJob(const QString& status, const QString& toolTip = {});
    void unload();

    frmMain* m_main;
    LumoCommonDialog* m_common;
    bool m_stopped = false;
    bool m_unloaded = false;
    bool m_settingFolder = false;
};
