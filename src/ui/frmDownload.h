#pragma once

#include "streams/Ytdlp.h"
#include "streams/StreamProbe.h"

#include <QDialog>
#include <QTimer>

#include <optional>

class ComboXP;
class EncoderCheck;
class JobScheduler;
class LumoCommonDialog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TextEX;
class Settings;
class cInifile;

// The new-download dialog. The user confirms an offered URL with a name, a
// folder and a format; the Download command hands the job to the scheduler
// and the dialog closes. It knows nothing of the main window: what the
// window must do about it travels as signals.
class frmDownload : public QDialog
{
    Q_OBJECT
public:
    struct Context
    {
        Settings* settings = nullptr;
        cInifile* ini = nullptr; // where "Download immediately" is kept
        JobScheduler* scheduler = nullptr;
        QString appPath;
        QString DownloadPath;          // the folder proposed first
        QStringList ComboTargetPath;   // the shared list of recent folders ("Clear" last)
        const EncoderCheck* encoders = nullptr; // what the installed ffmpeg can make
        bool frames = false; // a frame of the video shows beside the boxes
    };
    frmDownload(const Context& context, QWidget* parent = nullptr);
    ~frmDownload() override;

    // The audio chooser's entry that keeps every rendition.
    static inline const QString AllAudioText = QStringLiteral("All (each its own audio track)");

    ComboXP* ComboConvertType = nullptr;
    ComboXP* ComboTargetPath = nullptr;
    QPushButton* BtnBrowse = nullptr;
    TextEX* txtSaveName = nullptr;
    QString saveNameTag; // the extension, without dot
    QCheckBox* Check_downloadnow = nullptr;
    QLabel* lblFileSize = nullptr;
    QLabel* lblDiskSpace = nullptr;
    QLabel* lblFfmpeg = nullptr; // what to install when ffmpeg is missing
    QPushButton* CmdStartDownload = nullptr;
    QPushButton* CmdCancelDownload = nullptr;
    QLabel* lblTitle = nullptr;
    QLineEdit* lblURL = nullptr;
    // For a stream: its variants, best first; hidden otherwise.
    QLabel* lblQuality = nullptr;
    QLabel* lblLength = nullptr; // a stream's length, beside its quality
    ComboXP* ComboQuality = nullptr;
    // A stream's audio renditions (languages, descriptions): the default
    // one first, then "all" (each its own track), then the others; shown
    // when the chosen quality has more than one.
    QLabel* lblAudio = nullptr;
    ComboXP* ComboAudio = nullptr;
    // "Subtitles: English, Deutsch": the stream's subtitle tracks, all kept
    // unless unticked; shown when the chosen quality has any.
    QCheckBox* chkSubtitles = nullptr;
    // A frame of the video, or the sign of its type until one comes (only
    // when frames are shown).
    QLabel* lblFrame = nullptr;
    // Shows the frame taken of the video (a JPEG); empty keeps the sign.
    void setFrame(const QByteArray& jpeg);
    bool hasFrame() const { return m_hasFrame; }

    // The job made by the Download command, and whether it found no free
    // place and waits as "Pending...".
    QString FileKey;
    bool Waitting = false;
    // The request fields of the capture that led here; in memory only.
    QList<QPair<QByteArray, QByteArray>> requestHeaders;
    // What the server's answer said of the file, given before the URL: the
    // name of its Content-Disposition and its Content-Type.
    QString offeredName;
    QString offeredType;

    // Makes the dialog offer a stream: the Quality chooser lists its
    // variants, the size is an estimate, and the name comes from the page
    // (pageUrl, the capture's Referer) where known.
    void setStream(const StreamOffer& offer, const QString& pageUrl);
    bool isStream() const { return m_stream.has_value(); }
    // Makes the dialog offer a page yt-dlp reads: the Quality chooser lists
    // its formats, best first, and the job is one yt-dlp runs.
    void setPage(const QString& pageUrl, const Ytdlp::Info& info);
    bool isPage() const { return m_page.has_value(); }

    // The key under which the offer is registered in the main window's PopURLS.
    QString PopKey() const;
    // Commands.
    void Download();
    void Cancel();

Q_SIGNALS:
    // The Download command made the job FileKey.
    void Accepted(const QString& key);
    // Cancel: the URL may be offered again.
    void Dismissed();
    // The user changed the list of recent folders.
    void RecentFoldersChanged(const QStringList& folders);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onUrlChanged(const QString& url);
    void onFormatChanged();
    void onFolderChanged();
    void onQualityChanged();
    // The Quality chooser, shown with these choices, and the URL shown.
    void showQualities(const QStringList& labels, const QString& url);
    void fillFormats(bool audioOnly, const QString& extension);
    void unload();

    Context m_context;
    std::optional<StreamOffer> m_stream;
    std::optional<Ytdlp::Info> m_page;
    LumoCommonDialog* m_common;
    bool m_unloaded = false;
    bool m_hasFrame = false;
    bool m_settingFolder = false;
    int m_lastUsable = 0; // the last format row taken that can be made
};
