/*
 * Dialog for creating one download and then running it as a job row in the main window's list. The
 * constructor lays out the fields in twips, restores the shared folder list and the remembered
 * "Download immediately" flag, and wires the downloader, converter and timer signals. Download
 * writes a new row, or reuses the row on resume, then either calls runnerStart or leaves the row
 * cancelled. runnerStart either marks the row Pending or starts Downloader2 and hides the dialog.
 * Later signals then move the row through progress, an optional conversion delayed by tmrConvert,
 * and endJob, which ends in unload. m_stopped and the IsResume and IsDownloading flags gate which
 * signals still act.
 */
#include "frmDownload.h"

#include "DownloadRules.h"
#include "DownloaderIII.h"
#include "JobListModel.h"
#include "JobStates.h"
#include "controls/ComboXP.h"
#include "controls/LumoCommonDialog.h"
#include "controls/PictureButton.h"
#include "controls/TextEX.h"
#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/Presets.h"
#include "settings/Common.h"
#include "settings/DesktopActions.h"
#include "settings/SettingsRules.h"
#include "settings/StringOperation.h"
#include "settings/frmOptions.h"
#include "shell/JobListView.h"
#include "shell/frmMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Converts twips to pixels at 15 twips per pixel, dropping any remainder, e.g. 6810 becomes 454.
constexpr int tw(int twips)
{
    return twips / 15;
}

} // namespace

frmDownload::frmDownload(frmMain* main) : QDialog(main), m_main(main)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Creat New Download"_s);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    // Fixed at 454 by 172 pixels.
    setFixedSize(tw(6810), tw(2580));
    QFont small(font());
    small.setPointSizeF(8.25);
    QFont box(font());
    box.setPointSizeF(9);

    // Labels get 4 extra pixels of height so the smaller font is not clipped.
    const auto label = [this, &small](const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setGeometry(tw(x), tw(y), tw(w), tw(h) + 4);
        l->setFont(small);
        return l;
    };
    label(u"Format:"_s, 148, 180, 855, 255);
    ComboConvertType = new ComboXP(this);
    ComboConvertType->setLocked(true);
    ComboConvertType->setGeometry(tw(967), tw(180) - 2, tw(4934), tw(315) + 6);
    label(u"Save  to:"_s, 148, 680, 855, 255);
    ComboTargetPath = new ComboXP(this);
    ComboTargetPath->setLocked(true);
    ComboTargetPath->setGeometry(tw(967), tw(680) - 2, tw(4934), tw(315) + 6);
    BtnBrowse = new QPushButton(u"Browse"_s, this);
    BtnBrowse->setGeometry(tw(5961), tw(640), tw(789), tw(375));
    label(u"File name:"_s, 148, 1180, 1095, 375);
    txtSaveName = new TextEX(this);
    txtSaveName->setGeometry(tw(967), tw(1180) - 2, tw(4934), tw(315) + 6);
    for (QWidget* w : {static_cast<QWidget*>(ComboConvertType), static_cast<QWidget*>(ComboTargetPath),
                       static_cast<QWidget*>(txtSaveName)})
        w->setFont(box);
    label(u"Download immediately"_s, 148, 1680, 1974, 255);
    Check_downloadnow = new QCheckBox(this);
    Check_downloadnow->setGeometry(tw(1875), tw(1680), tw(255) + 6, tw(255) + 4);
    Check_downloadnow->setChecked(true);
    lblFileSize = label(u"File Size:"_s, 3503, 1680, 1974, 255);
    lblDiskSpace = label(u"Disk Space:"_s, 4905, 1680, 3015, 255);
    // Narrowed to a fixed 140 pixels, keeping its position and height.
    lblDiskSpace->setGeometry(lblDiskSpace->x() - 30, lblDiskSpace->y(), 140, lblDiskSpace->height());
    CmdStartDownload = new QPushButton(u"Download"_s, this);
    CmdStartDownload->setGeometry(tw(3434), tw(2100), tw(1199), tw(375));
    CmdCancelDownload = new QPushButton(u"Cancel"_s, this);
    CmdCancelDownload->setGeometry(tw(4855), tw(2100), tw(1199), tw(375));
    CmdStartDownload->setDefault(true);
    lblTitle = new QLabel(this);
    lblTitle->setGeometry(tw(360), 0, tw(6255), tw(255));
    // The filter in eventFilter lets a press on the title label drag the window.
    lblTitle->installEventFilter(this);
    // Hidden, but it holds the URL: its textChanged proposes the file name and format, and
    // Download copies its text into the row.
    lblURL = new QLineEdit(this);
    lblURL->hide();

    Downloader2 = new DownloaderIII(this);
    AVCCTL1 = new AVCCTL(this);
    AVCCTL1->AVC1->setAppFolder(m_main->appPath);
    m_common = new LumoCommonDialog(this);
    tmrConvert.setSingleShot(true);
    // After a download completes, conversion starts 600 ms later instead of inside the completion
    // handler.
    tmrConvert.setInterval(600);

    connect(lblURL, &QLineEdit::textChanged, this, &frmDownload::onUrlChanged);
    connect(ComboConvertType, &ComboXP::Change, this, &frmDownload::onFormatChanged);
    connect(ComboTargetPath, &ComboXP::Change, this, &frmDownload::onFolderChanged);
    connect(BtnBrowse, &QPushButton::clicked, this,
            [this] { m_common->ShowFolder(u"Save to"_s, ComboTargetPath->Text()); });
    // An empty choice resets the box to the options' download path. Otherwise the folder goes to
    // the top, is selected, and the whole list is copied back to the main window.
    connect(m_common, &LumoCommonDialog::FolderChosen, this, [this](const QString& folder) {
        const QString chosen = folder.trimmed();
        if (chosen.isEmpty()) {
            ComboTargetPath->setText(CleanFolderPath(m_main->options()->txtDownloadPath->text()));
            return;
        }
        const QString clean = CleanFolderPath(chosen);
        ComboTargetPath->insertItem(0, clean);
        ComboTargetPath->setListIndex(0);
        QStringList entries;
        for (int i = 0; i < ComboTargetPath->ListCount(); ++i)
            entries << ComboTargetPath->List(i);
        m_main->ComboTargetPath = entries;
    });
    connect(CmdStartDownload, &QPushButton::clicked, this, &frmDownload::Download);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &frmDownload::Cancel);
    connect(Downloader2, &DownloaderIII::DownloadProgress, this, &frmDownload::onProgress);
    connect(Downloader2, &DownloaderIII::DownloadComplete, this, &frmDownload::onComplete);
    connect(Downloader2, &DownloaderIII::DownloadCancelled, this, &frmDownload::onCancelled);
    connect(Downloader2, &DownloaderIII::DownloadError, this, &frmDownload::onError);
    // Clears the speed cell before converting, since speed only applies while downloading.
    connect(&tmrConvert, &QTimer::timeout, this, [this] {
        tmrConvert.stop();
        m_main->jobs()->SetCell(FileKey, JobListModel::Speed, JobStates::NoSpeed);
        AVCCTL1->ConvertFLV(ComboConvertType->Text(), strTargetFile, strTargetFolder);
    });
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmDownload::onConvertProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmDownload::onConvertStatus);

    // Loading: centred, the shared folder list, the formats, the remembered
    // "Download immediately".
    CenterForm(this);
    // Set while items are added so onFolderChanged does not act on the intermediate changes.
    m_settingFolder = true;
    for (const QString& folder : std::as_const(m_main->ComboTargetPath))
        ComboTargetPath->AddItem(folder);
    m_settingFolder = false;
    ComboTargetPath->setText(m_main->DownloadPath);
    // Called directly so the disk space label matches the restored folder.
    onFolderChanged();
    // No extension is known yet, so there is no original format entry and nothing is selected.
    fillFormats(false, QString());
    cInifile& ini = m_main->options()->mINI;
    const QString stored = ini.read(Settings::Download, Settings::KeyDownloadImmediately);
    // A missing or unreadable stored flag counts as checked.
    Check_downloadnow->setChecked(Settings::ParseFlag(stored, true));
}

frmDownload::~frmDownload() = default;

QString frmDownload::PopKey() const
{
    // Built from the object's address, so each live dialog has its own key in PopURLS.
    return u"Key"_s + QString::number(quintptr(this));
}

bool frmDownload::isRunning() const
{
    // After StopRunner this reads false even if the download or conversion is still winding down.
    return !m_stopped && (Downloader2->isRunning() || tmrConvert.isActive() || AVCCTL1->isConverting());
}

void frmDownload::fillFormats(bool audioOnly, const QString& extension)
{
    // Signals are blocked so onFormatChanged does not react to the clear and refill.
    ComboConvertType->blockSignals(true);
    ComboConvertType->Clear();
    if (!extension.isEmpty())
        ComboConvertType->AddItem(DownloadRules::OriginalFormatEntry(extension));
    for (const QString& row : AVCCTL::InitialParam(audioOnly))
        ComboConvertType->AddItem(row);
    // With an extension, the original format entry is added first and selected; without one, index
    // -1 leaves nothing selected.
    ComboConvertType->setListIndex(extension.isEmpty() ? -1 : 0);
    ComboConvertType->blockSignals(false);
}

void frmDownload::onUrlChanged(const QString& url)
{
    // The name and formats are only proposed for a new download that has not started.
    if (IsResume || IsDownloading)
        return;
    const QString lower = url.toLower();
    // Checked on the lowercased URL, so ".../a.MP3" also gets the audio-only list.
    const bool audio = lower.endsWith(u".mp3"_s) || lower.endsWith(u".wma"_s);
    const DownloadRules::NameProposal proposal = DownloadRules::ProposeName(url, QTime::currentTime());
    saveNameTag = proposal.extension;
    txtSaveName->setText(proposal.name);
    fillFormats(audio, proposal.extension);
}

void frmDownload::onFormatChanged()
{
    // Separator rows cannot be chosen; picking one moves the choice to the first entry.
    if (Presets::IsSeparator(ComboConvertType->Text()))
        ComboConvertType->setListIndex(0);
}

void frmDownload::onFolderChanged()
{
    // Ignored while the list itself is being filled or cleared.
    if (m_settingFolder)
        return;
    const QString text = ComboTargetPath->Text();
    // Any other text just updates the free space shown for that folder.
    if (text != u"Clear"_s) {
        lblDiskSpace->setText(DownloadRules::DiskSpaceText(GetDiskFreeGB(text)));
        return;
    }
    // "Clear" resets the recent folders to the program's own Download folder.
    lblDiskSpace->setText(DownloadRules::DiskSpaceText(GetDiskFreeGB(m_main->appPath)));
    m_settingFolder = true;
    ComboTargetPath->Clear();
    ComboTargetPath->AddItem(CleanFolderPath(m_main->appPath + u"Download"_s));
    ComboTargetPath->AddItem(u"Clear"_s);
    ComboTargetPath->setListIndex(0);
    m_settingFolder = false;
    // The main window's list becomes exactly these two entries.
    m_main->ComboTargetPath = {ComboTargetPath->List(0), ComboTargetPath->List(1)};
}

void frmDownload::Download()
{
    cInifile& ini = m_main->options()->mINI;
    // The flag is saved whether or not the download starts now.
    ini.write(Settings::Download, Settings::KeyDownloadImmediately,
              Check_downloadnow->isChecked() ? u"1"_s : u"0"_s);
    m_main->ShowDownloadPage();
    m_main->PopURLS.remove(PopKey());
    JobListModel* jobs = m_main->jobs();

    // On resume the existing row is reused: the shown name goes back to the original name, and the
    // size comes from SizeSave.
    if (IsResume) {
        jobs->SetCell(FileKey, JobListModel::Name, jobs->Cell(FileKey, JobListModel::OrignalName));
        strTargetFolder = jobs->Cell(FileKey, JobListModel::Path);
        strTargetName = jobs->Cell(FileKey, JobListModel::OrignalName);
        jobs->SetCell(FileKey, JobListModel::Size, jobs->Cell(FileKey, JobListModel::SizeSave));
        runnerStart();
        return;
    }

    const QString folder = CleanFolderPath(ComboTargetPath->Text());
    QString name = DownloadRules::SafeFileName(txtSaveName->text(), saveNameTag);
    // An existing file is given a new free name only when the option's first choice is selected;
    // otherwise the name stays.
    if (QFileInfo::exists(folder + name + u'.' + saveNameTag) &&
        m_main->options()->cboFileExistedAction->currentIndex() == 0)
        name = GetFreeFileName(folder, name, saveNameTag, false);
    txtSaveName->setText(name);
    strTargetFolder = folder;
    strTargetName = name + u'.' + saveNameTag;
    FileKey = jobs->MakeKey();
    // The label's prefix is stripped, e.g. "File Size:12 MB" becomes "12 MB".
    const QString size = lblFileSize->text().remove(u"File Size:"_s);
    jobs->AddRow(FileKey, strTargetName);
    jobs->SetCell(FileKey, JobListModel::Path, strTargetFolder);
    jobs->SetCell(FileKey, JobListModel::URL, lblURL->text());
    jobs->SetCell(FileKey, JobListModel::OrignalName, strTargetName);
    jobs->SetCell(FileKey, JobListModel::ConvertType, ComboConvertType->Text());
    jobs->SetCell(FileKey, JobListModel::Size, size);
    jobs->SetCell(FileKey, JobListModel::ActionType, u"Download"_s);
    jobs->SetCell(FileKey, JobListModel::SizeSave, size);
    jobs->SetCell(FileKey, JobListModel::Speed, JobStates::NoSpeed);
    // The new row was appended, so it is the last one.
    m_main->listviewDownload->selectRow(jobs->Count() - 1);
    if (Check_downloadnow->isChecked()) {
        runnerStart();
    } else {
        // The row stays in the list, marked Cancelled, and this dialog goes away.
        jobs->SetCell(FileKey, JobListModel::Status, JobStates::Cancelled);
        unload();
    }
}

void frmDownload::runnerStart()
{
    JobListModel* jobs = m_main->jobs();
    m_main->listviewDownload->selectRow(jobs->RowOf(FileKey));
    m_main->ReSetBtnState();
    // Queues the job when too many are running, e.g. with AllowedProcess 3, a count of 4 gives
    // Pending while 3 runs and raises it to 4.
    Waitting = m_main->ProcessCount > m_main->AllowedProcess;
    if (Waitting) {
        jobs->SetCell(FileKey, JobListModel::Status, JobStates::Pending);
        unload();
        return;
    }
    ++m_main->ProcessCount;
    nLastPercent = 0;
    jobs->SetCell(FileKey, JobListModel::Status, JobStates::Connecting);
    jobs->SetToolTip(FileKey, QString());
    // Registering here is what lets onError accept errors for this row.
    m_main->WorkingForms.insert(FileKey, this);
    m_main->SpeedBtnDelete->setEnabled(true);
    m_main->SpeedBtnStop->setEnabled(true);
    m_main->SpeedBtnStart->setEnabled(false);
    // Hidden, not unloaded: the dialog must stay alive to receive the downloader's signals.
    hide();
    // The folder is made when missing; a failure to open the file comes
    // back as DownloadError like any other.
    QDir().mkpath(strTargetFolder);
    Downloader2->BeginDownload(jobs->Cell(FileKey, JobListModel::URL), strTargetFolder + strTargetName);
}

void frmDownload::onProgress(qint64 bytes)
{
    if (m_stopped)
        return;
    IsDownloading = true;
    // Without a known file size, no percent can be shown; the flag is still set.
    if (Downloader2->FileSize() <= 0)
        return;
    const int percent = int(std::lround(double(bytes) * 100.0 / double(Downloader2->FileSize())));
    // The row updates only when the percent is at least 2 points above the last shown one, e.g.
    // from 10 an 11 is skipped and a 12 is shown.
    if (percent > nLastPercent + 1) {
        nLastPercent = percent;
        JobListModel* jobs = m_main->jobs();
        jobs->SetCell(FileKey, JobListModel::Status, JobStates::Downloading(percent));
        jobs->SetCell(FileKey, JobListModel::Speed, QString::number(Downloader2->Speed) + u"KB/S"_s);
        jobs->SetCell(FileKey, JobListModel::Completed, JobStates::SizeText(bytes));
    }
}

bool frmDownload::needsNoConversion() const
{
    const QString format = ComboConvertType->Text().toLower();
    // Compares the downloaded file's last three characters with the format text, e.g. "clip.mp4"
    // matches any format text containing "mp4".
    return format.contains(Downloader2->Filename().right(3).toLower()) ||
           ComboConvertType->Text().contains(u"Original Format(No Conversion)"_s);
}

void frmDownload::onComplete(qint64)
{
    if (m_stopped)
        return;
    JobListModel* jobs = m_main->jobs();
    const QString sizeText = JobStates::SizeText(QFileInfo(Downloader2->Filename()).size());
    // A completion whose file name does not contain the row's name is ignored.
    if (!Downloader2->Filename().contains(jobs->Cell(FileKey, JobListModel::Name)))
        return;
    IsDownloading = false;
    strTargetFile = strTargetFolder + jobs->Cell(FileKey, JobListModel::Name);
    if (needsNoConversion()) {
        jobs->SetCell(FileKey, JobListModel::Completed, sizeText);
        endJob(JobStates::Finished);
        return;
    }
    // The converted file lands beside the download.
    tmrConvert.start();
}

void frmDownload::onCancelled(qint64)
{
    JobListModel* jobs = m_main->jobs();
    // Same name check as onComplete; a cancel only records the size when no conversion was going
    // to follow.
    if (!Downloader2->Filename().contains(jobs->Cell(FileKey, JobListModel::Name)))
        return;
    IsDownloading = false;
    strTargetFile = strTargetFolder + jobs->Cell(FileKey, JobListModel::Name);
    if (needsNoConversion())
        jobs->SetCell(FileKey, JobListModel::Completed,
                      JobStates::SizeText(QFileInfo(Downloader2->Filename()).size()));
}

void frmDownload::onError(const QString& description)
{
    // Errors are ignored after a stop, before a row exists, or when the main window has not
    // registered this dialog for the row.
    if (m_stopped || FileKey.isEmpty() || m_main->WorkingForms.value(FileKey) != this)
        return;
    IsDownloading = false;
    endJob(JobStates::Failed, description);
}

void frmDownload::onConvertProgress(int gross, int current)
{
    if (m_stopped)
        return;
    IsConvertting = true;
    IsDownloading = false;
    JobListModel* jobs = m_main->jobs();
    jobs->SetCell(FileKey, JobListModel::Status, JobStates::Converting(JobStates::ConvertPercent(gross, current)));
    // Shows the converter's output name on the row once it is known.
    if (!AVCCTL1->TargetFileName.isEmpty() && AVCCTL1->TargetFileName != jobs->Cell(FileKey, JobListModel::Name))
        jobs->SetCell(FileKey, JobListModel::Name, AVCCTL1->TargetFileName);
}

void frmDownload::onConvertStatus(const QString& text)
{
    if (m_stopped)
        return;
    // A cancelled conversion marks the row through the main window and leaves the dialog in place.
    if (text == u"Cancelled"_s) {
        m_main->MarkCancelled(FileKey);
        return;
    }
    IsConvertting = false;
    if (text != u"Done"_s) {
        // The output is gone; the row names the download, which is kept.
        m_main->jobs()->SetCell(FileKey, JobListModel::Name, QFileInfo(strTargetFile).fileName());
        endJob(JobStates::Failed, text);
        return;
    }
    // On success the output size is recorded, and the downloaded file is removed if the option
    // asks for it.
    m_main->RecordOutputSize(FileKey, AVCCTL1->TargetFile);
    if (m_main->options()->chkDeleteOriginalFile->isChecked())
        QFile::remove(strTargetFile);
    endJob(JobStates::Finished);
}

void frmDownload::endJob(const QString& status, const QString& toolTip)
{
    // The main window updates the row first; only then is the dialog released and deleted.
    m_main->EndJob(FileKey, this, status, toolTip);
    unload();
}

void frmDownload::StopRunner()
{
    // Set before anything is stopped, so signals raised by stopping are ignored by the handlers.
    m_stopped = true;
    tmrConvert.stop();
    // Only one of the two is stopped, and a conversion takes precedence over the download.
    if (AVCCTL1->isConverting())
        AVCCTL1->ConvertFLVStop();
    else if (Downloader2->isRunning())
        Downloader2->CancelAllDownload(true);
    IsDownloading = false;
}

void frmDownload::Cancel()
{
    m_main->PopURLS.remove(PopKey());
    unload();
}

void frmDownload::unload()
{
    // Guards against a second release, since several paths can end the job.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_main->ReleaseRunner(FileKey, this);
    hide();
    // Deferred, as unload is often reached from inside this dialog's own signal handlers.
    deleteLater();
}

void frmDownload::closeEvent(QCloseEvent* event)
{
    // The close box keeps the URL in PopURLS: it is not offered again.
    m_main->ReleaseRunner(FileKey, this);
    QDialog::closeEvent(event);
}

bool frmDownload::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress && windowHandle())
        windowHandle()->startSystemMove();
    return QDialog::eventFilter(watched, event);
}
