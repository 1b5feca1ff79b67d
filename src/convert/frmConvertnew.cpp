/*
 * Builds the convert dialog and later drives one conversion job as that job's runner. The
 * constructor lays out the widgets, fills the format chooser from AVCCTL::InitialParam, and wires
 * the browse buttons, Convert, and AVCCTL's Progress and Status signals. Convert adds or resumes
 * the job row in frmMain's JobListModel. It then either leaves the row Pending when too many
 * processes run, or starts tmrConvert, whose timeout launches ConvertFLV. onProgress and onStatus
 * write to the row under FileKey until a final status or StopRunner, and unload releases the
 * runner and deletes the dialog.
 */
#include "frmConvertnew.h"

#include "AVC.h"
#include "AVCCTL.h"
#include "Presets.h"
#include "controls/ComboXP.h"
#include "controls/LumoCommonDialog.h"
#include "controls/PictureButton.h"
#include "controls/TextEX.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "settings/Common.h"
#include "settings/DesktopActions.h"
#include "settings/StringOperation.h"
#include "settings/frmOptions.h"
#include "shell/JobListView.h"
#include "shell/frmMain.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

frmConvertnew::frmConvertnew(frmMain* main) : QDialog(main), m_main(main)
{
    // Closing the dialog deletes it; the hidden runner path uses deleteLater in unload instead.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Creat New Convert"_s);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    auto* grid = new QGridLayout(this);
    txtInputFile = new TextEX;
    txtInputFile->setReadOnly(true);
    Command_addfile = new QPushButton(u"Browse"_s);
    ComboConvertType = new ComboXP;
    ComboConvertType->setLocked(true);
    txtOutputPath = new TextEX;
    txtOutputPath->setReadOnly(true);
    BtnBrowse = new QPushButton(u"Browse"_s);
    grid->addWidget(new QLabel(u"Add File:"_s), 0, 0);
    grid->addWidget(txtInputFile, 0, 1);
    grid->addWidget(Command_addfile, 0, 2);
    grid->addWidget(new QLabel(u"Format:"_s), 1, 0);
    grid->addWidget(ComboConvertType, 1, 1, 1, 2);
    grid->addWidget(new QLabel(u"Save to:"_s), 2, 0);
    grid->addWidget(txtOutputPath, 2, 1);
    grid->addWidget(BtnBrowse, 2, 2);
    auto* buttons = new QHBoxLayout;
    btnConvert = new QPushButton(u"Convert"_s);
    btnCancel = new QPushButton(u"Cancel"_s);
    buttons->addStretch();
    buttons->addWidget(btnConvert);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnMinimumWidth(1, 320);
    setFixedSize(sizeHint());

    AVCCTL1 = new AVCCTL(this);
    AVCCTL1->AVC1->setAppFolder(m_main->appPath);
    m_common = new LumoCommonDialog(this);
    // The single 100 ms shot starts the actual conversion after Convert has returned, the dialog
    // is hidden, and the runner is registered in WorkingForms.
    tmrConvert.setSingleShot(true);
    tmrConvert.setInterval(100);

    connect(ComboConvertType, &ComboXP::Change, this, &frmConvertnew::onFormatChanged);
    connect(txtInputFile, &QLineEdit::textChanged, this, &frmConvertnew::onInputChanged);
    // Setting the cleaned text fires textChanged again. This only ends once CleanFolderPath
    // returns its input unchanged.
    connect(txtOutputPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString clean = CleanFolderPath(text);
        if (clean != text)
            txtOutputPath->setText(clean);
    });
    connect(Command_addfile, &QPushButton::clicked, this, [this] {
        m_common->ShowOpen(u"Add File"_s,
                           u"ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;"
                           "*.rmvb;*.mov;*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav"_s,
                           QString());
    });
    connect(m_common, &LumoCommonDialog::FileChosen, this, [this](const QString& file) {
        if (!file.isEmpty())
            txtInputFile->setText(file);
    });
    connect(BtnBrowse, &QPushButton::clicked, this,
            [this] { m_common->ShowFolder(u"Save to"_s, txtOutputPath->text()); });
    connect(m_common, &LumoCommonDialog::FolderChosen, this, [this](const QString& folder) {
        const QString chosen = folder.trimmed();
        // An empty or blank choice falls back to the download folder from the options.
        txtOutputPath->setText(CleanFolderPath(chosen.isEmpty()
                                                   ? m_main->options()->txtDownloadPath->text()
                                                   : chosen));
    });
    connect(btnCancel, &QPushButton::clicked, this, &frmConvertnew::close);
    connect(btnConvert, &QPushButton::clicked, this, &frmConvertnew::Convert);
    connect(&tmrConvert, &QTimer::timeout, this, [this] {
        tmrConvert.stop();
        // The format, input and folder are read when the timer fires, not when Convert ran, and
        // this call passes no trailing true argument.
        AVCCTL1->ConvertFLV(ComboConvertType->Text(), txtInputFile->text().trimmed(),
                            txtOutputPath->text());
    });
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmConvertnew::onProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, &frmConvertnew::onStatus);

    // Loading: centred, the download folder, the full format list.
    CenterForm(this);
    txtOutputPath->setText(CleanFolderPath(m_main->options()->txtDownloadPath->text()));
    // While the flag is set, onFormatChanged does not jump away from separator rows as they are
    // added.
    m_fillingList = true;
    for (const QString& row : AVCCTL::InitialParam(false))
        ComboConvertType->AddItem(row);
    m_fillingList = false;
    // Index -1 leaves no format chosen until an input is picked.
    ComboConvertType->setListIndex(-1);
}

frmConvertnew::~frmConvertnew() = default;

QString frmConvertnew::InputSizeText(qint64 bytes)
{
    // The size is rounded to whole megabytes before formatting, so 12.6 MB shows as "13.00MB".
    // nearbyint uses the current rounding mode, which by default sends ties to even.
    const double megabytes = std::nearbyint(double(bytes) / 1024.0 / 1024.0);
    return QString::number(megabytes, 'f', 2) + u"MB"_s;
}

int frmConvertnew::Percent(int gross, int current)
{
    return JobStates::ConvertPercent(gross, current);
}

void frmConvertnew::onFormatChanged()
{
    // A separator row is no format: the first real entry is taken instead.
    if (!m_fillingList && Presets::IsSeparator(ComboConvertType->Text()))
        ComboConvertType->setListIndex(1);
}

void frmConvertnew::onInputChanged()
{
    // Only the last four characters decide. A ".mp3" or ".wma" input switches the list to the
    // audio presets, and any other input leaves the list as it is.
    const QString tail = txtInputFile->text().right(4).toLower();
    if (tail == u".mp3"_s || tail == u".wma"_s) {
        m_fillingList = true;
        ComboConvertType->Clear();
        for (const QString& row : AVCCTL::InitialParam(true))
            ComboConvertType->AddItem(row);
        m_fillingList = false;
    }
    // Clearing to -1 first means row 0 is selected anew even if it was already selected.
    ComboConvertType->setListIndex(-1);
    ComboConvertType->setListIndex(0);
}

void frmConvertnew::Convert()
{
    // The download page is shown before the input is checked, so an invalid input still switches
    // the main view.
    m_main->ShowDownloadPage();
    const QString input = txtInputFile->text().trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile())
        return;
    JobListModel* jobs = m_main->jobs();
    const QString size = InputSizeText(QFileInfo(input).size());
    const QString folder = txtOutputPath->text();
    if (!IsResume) {
        FileKey = jobs->MakeKey();
        // This first ConvertFLV call, with the extra true argument, runs before AddRow and
        // supplies the TargetFileName for the new row. The conversion itself is started later by
        // tmrConvert.
        AVCCTL1->ConvertFLV(ComboConvertType->Text(), input, folder, true);
        jobs->AddRow(FileKey, AVCCTL1->TargetFileName);
        jobs->SetCell(FileKey, JobListModel::Path, folder);
        jobs->SetCell(FileKey, JobListModel::Size, size);
        jobs->SetCell(FileKey, JobListModel::OrignalName, input);
        jobs->SetCell(FileKey, JobListModel::ConvertType, ComboConvertType->Text());
        jobs->SetCell(FileKey, JobListModel::Speed, JobStates::NoSpeed);
        jobs->SetCell(FileKey, JobListModel::URL, JobStates::NoSpeed);
        jobs->SetCell(FileKey, JobListModel::SizeSave, size);
        jobs->SetCell(FileKey, JobListModel::ActionType, u"Convert"_s);
        // Selecting Count() - 1 relies on AddRow having put the new row last.
        m_main->listviewDownload->selectRow(jobs->Count() - 1);
    } else {
        // On resume, the names come back from the row, and Path and Name are joined directly to
        // form TargetFile.
        AVCCTL1->TargetFileName = jobs->Cell(FileKey, JobListModel::Name);
        AVCCTL1->TargetFile = jobs->Cell(FileKey, JobListModel::Path) + AVCCTL1->TargetFileName;
        jobs->SetCell(FileKey, JobListModel::Size, jobs->Cell(FileKey, JobListModel::SizeSave));
        // Name shows the original input's file name until onProgress writes TargetFileName again.
        jobs->SetCell(FileKey, JobListModel::Name, GetFileNameOfPath(jobs->Cell(FileKey, JobListModel::OrignalName)));
        hide();
    }
    m_main->ReSetBtnState();
    // The comparison is strict. With AllowedProcess 2 and ProcessCount 2 the job still starts, and
    // ProcessCount becomes 3.
    Waitting = m_main->ProcessCount > m_main->AllowedProcess;
    if (Waitting) {
        jobs->SetCell(FileKey, JobListModel::Status, JobStates::Pending);
        // A waiting job gives up its dialog, while the row stays Pending under its FileKey.
        unload();
        return;
    }
    ++m_main->ProcessCount;
    jobs->SetCell(FileKey, JobListModel::Status, JobStates::Preparing);
    tmrConvert.start();
    hide();
    // The runner is registered under FileKey so that frmMain can reach the runner of this row.
    m_main->WorkingForms.insert(FileKey, this);
    m_main->SpeedBtnDelete->setEnabled(true);
    m_main->SpeedBtnStop->setEnabled(true);
    m_main->SpeedBtnStart->setEnabled(false);
}

void frmConvertnew::StopRunner()
{
    // m_stopped makes onProgress and onStatus ignore late signals from AVCCTL. Stopping the timer
    // covers a job whose conversion has not started yet.
    m_stopped = true;
    tmrConvert.stop();
    AVCCTL1->ConvertFLVStop();
}

void frmConvertnew::onProgress(int gross, int current)
{
    if (m_stopped)
        return;
    // IsConvertting is set on any progress, even before a TargetFileName is known.
    IsConvertting = true;
    if (AVCCTL1->TargetFileName.isEmpty())
        return;
    JobListModel* jobs = m_main->jobs();
    jobs->SetCell(FileKey, JobListModel::Name, AVCCTL1->TargetFileName);
    jobs->SetCell(FileKey, JobListModel::Status, JobStates::Converting(Percent(gross, current)));
    // Completed shows the output file's current size on disk; QFileInfo gives 0 while the file
    // does not exist.
    jobs->SetCell(FileKey, JobListModel::Completed,
                  JobStates::SizeText(QFileInfo(AVCCTL1->TargetFile).size()));
}

void frmConvertnew::onStatus(const QString& text)
{
    if (m_stopped)
        return;
    // A cancel skips EndJob and leaves IsConvertting untouched.
    if (text == u"Cancelled"_s) {
        // Stop or Delete frees the place themselves.
        m_main->MarkCancelled(FileKey);
        unload();
        return;
    }
    IsConvertting = false;
    if (text == u"Done"_s) {
        m_main->RecordOutputSize(FileKey, AVCCTL1->TargetFile);
        m_main->EndJob(FileKey, this, JobStates::Finished);
    } else {
        // A failed conversion says why and gives its place to the next job.
        m_main->EndJob(FileKey, this, JobStates::Failed, text);
    }
    // Every status other than a cancel is final, so the runner is released and the dialog deleted.
    unload();
}

void frmConvertnew::unload()
{
    // The runner is released before hide and deleteLater, so frmMain drops this pointer before the
    // object goes away.
    m_main->ReleaseRunner(FileKey, this);
    hide();
    deleteLater();
}

void frmConvertnew::closeEvent(QCloseEvent* event)
{
    // Closing the visible dialog, with Cancel or the title bar, releases the runner too;
    // WA_DeleteOnClose then deletes the dialog.
    m_main->ReleaseRunner(FileKey, this);
    QDialog::closeEvent(event);
}
