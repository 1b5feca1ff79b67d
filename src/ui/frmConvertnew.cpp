/*
 * A tool dialog that collects an input file, a target format and an output folder and turns them
 * into a ConversionRequest. The constructor lays out the fields, connects both Browse buttons to
 * one LumoCommonDialog whose FileChosen and FolderChosen signals fill the read-only fields, and
 * loads the full format list. FormatMarks greys out rows the encoder check cannot make and keeps
 * the selection off them, while m_fillingList silences the change handler during any rebuild of
 * the list. Convert runs its checks in order, reserves the output name through AVCCTL and emits
 * ConvertRequested before closing; a failed check puts its reason in lblWhy instead.
 */
#include "frmConvertnew.h"

#include "convert/EncoderCheck.h"
#include "FormatMarks.h"

#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/ConversionRequest.h"
#include "convert/Presets.h"
#include "controls/ComboXP.h"
#include "controls/LumoCommonDialog.h"
#include "controls/TextEX.h"
#include "settings/Common.h"
#include "DesktopActions.h"
#include "settings/StringOperation.h"
#include "settings/Settings.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

using namespace Qt::StringLiterals;

// m_settings is read at load and whenever the folder chooser answers blank, so it has to outlive
// the dialog.
frmConvertnew::frmConvertnew(const Settings* settings, const QString& appPath, QWidget* parent)
    : QDialog(parent), m_settings(settings)
{
    // The dialog deletes itself on close, so the close() at the end of Convert also ends its life.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Creat New Convert"_s);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    auto* grid = new QGridLayout(this);
    txtInputFile = new TextEX;
    txtInputFile->setReadOnly(true);
    Command_addfile = new QPushButton(u"Browse"_s);
    ComboConvertType = new ComboXP;
    FormatMarks::StepOverSeparators(ComboConvertType);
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
    lblFfmpeg = new QLabel;
    lblFfmpeg->setObjectName(u"lblFfmpeg"_s);
    lblFfmpeg->setWordWrap(true);
    lblFfmpeg->hide();
    grid->addWidget(lblFfmpeg, 3, 0, 1, 3);
    lblWhy = new QLabel;
    lblWhy->setObjectName(u"lblWhy"_s);
    lblWhy->setWordWrap(true);
    lblWhy->hide();
    grid->addWidget(lblWhy, 4, 0, 1, 3);
    grid->addLayout(buttons, 5, 0, 1, 3);
    grid->setColumnMinimumWidth(1, 320);
    // The fixed size follows the layout's hint, and it is recomputed whenever lblFfmpeg or lblWhy
    // changes, so the hidden labels take no room until they show.
    setFixedSize(sizeHint());

    AVCCTL1 = new AVCCTL(this);
    // AVCCTL1 is what Convert later uses to reserve the output name.
    AVCCTL1->AVC1->setAppFolder(appPath);
    m_common = new LumoCommonDialog(this);

    connect(ComboConvertType, &ComboXP::Change, this, &frmConvertnew::onFormatChanged);
    connect(txtInputFile, &QLineEdit::textChanged, this, &frmConvertnew::onInputChanged);
    // Text put into the output field, typed or set, is normalised; the setText fires this handler
    // once more, but the text then matches and it stops.
    connect(txtOutputPath, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString clean = CleanFolderPath(text);
        if (clean != text)
            txtOutputPath->setText(clean);
    });
    connect(Command_addfile, &QPushButton::clicked, this, [this] {
        // The chosen file comes back through FileChosen, not as a return value.
        m_common->ShowOpen(u"Add File"_s,
                           u"ALL Files|*.flv;*.f4v;*.iflv;*.wmv;*.asf;*.3gp;*.3g2;*.mp4;*.m4v;*.rm;"
                           "*.rmvb;*.mov;*.avi;*.mpg;*.mpeg;*.mp3;*.wma;*.mp3;*.wav"_s,
                           QString());
    });
    connect(m_common, &LumoCommonDialog::FileChosen, this, [this](const QString& file) {
        // An empty answer, such as a cancelled chooser, leaves the field as it was.
        if (!file.isEmpty())
            txtInputFile->setText(file);
    });
    connect(BtnBrowse, &QPushButton::clicked, this,
            [this] { m_common->ShowFolder(u"Save to"_s, txtOutputPath->text()); });
    connect(m_common, &LumoCommonDialog::FolderChosen, this, [this](const QString& folder) {
        // A blank answer falls back to the settings' download folder instead of emptying the
        // field.
        const QString chosen = folder.trimmed();
        txtOutputPath->setText(CleanFolderPath(chosen.isEmpty()
                                                   ? m_settings->values().downloadPath
                                                   : chosen));
    });
    connect(btnCancel, &QPushButton::clicked, this, &frmConvertnew::close);
    connect(btnConvert, &QPushButton::clicked, this, &frmConvertnew::Convert);

    // Loading: centred, the download folder, the full format list.
    CenterForm(this);
    txtOutputPath->setText(CleanFolderPath(m_settings->values().downloadPath));
    // Adding rows may fire Change; the flag keeps onFormatChanged from guarding a half-built list.
    m_fillingList = true;
    for (const QString& row : AVCCTL::InitialParam(false))
        ComboConvertType->AddItem(row);
    m_fillingList = false;
    // No format starts chosen, so Convert refuses until the user picks one or an input file
    // selects the first row.
    ComboConvertType->setListIndex(-1);
}

frmConvertnew::~frmConvertnew() = default;

QString frmConvertnew::InputSizeText(qint64 bytes)
{
    // Rounds to whole megabytes before formatting, so the decimals always read .00: 5,500,000
    // bytes is about 5.245 MB and shows as "5.00MB".
    const double megabytes = std::nearbyint(double(bytes) / 1024.0 / 1024.0);
    return QString::number(megabytes, 'f', 2) + u"MB"_s;
}

int frmConvertnew::Percent(int gross, int current)
{
    // The same rule AVCCTL uses for its rows.
    return AVCCTL::Percent(gross, current);
}

void frmConvertnew::onFormatChanged()
{
    if (m_fillingList)
        return;
    // m_lastUsable is passed by pointer so FormatMarks can both read and update it.
    FormatMarks::GuardChoice(ComboConvertType, &m_lastUsable);
}

void frmConvertnew::setEncoders(const EncoderCheck* check)
{
    m_encoders = check;
    // With a null check only the current marks are applied; a set check is also followed when it
    // sends Ready later.
    if (check)
        connect(check, &EncoderCheck::Ready, this, &frmConvertnew::applyEncoders);
    // Applied at once so a check that has already answered shows without waiting for Ready.
    applyEncoders();
}

void frmConvertnew::applyEncoders()
{
    FormatMarks::Apply(ComboConvertType, m_encoders, lblFfmpeg);
    // The ffmpeg label may have appeared or gone, which changes the size needed.
    setFixedSize(sizeHint());
}

void frmConvertnew::onInputChanged()
{
    // The last four characters decide, case-insensitively: "Song.MP3" gives ".mp3". Audio inputs
    // get the audio-only list; other inputs keep the list as it is, which stays audio-only after
    // an earlier audio file.
    const QString tail = txtInputFile->text().right(4).toLower();
    if (tail == u".mp3"_s || tail == u".wma"_s) {
        m_fillingList = true;
        ComboConvertType->Clear();
        for (const QString& row : AVCCTL::InitialParam(true))
            ComboConvertType->AddItem(row);
        // Marks are applied while the flag is still set, so the rebuild runs no guard.
        FormatMarks::Apply(ComboConvertType, m_encoders);
        m_fillingList = false;
    }
    // The old usable row belongs to the previous list; passing through -1 makes the move to row 0
    // a change from no selection, even when row 0 was already selected.
    m_lastUsable = -1;
    ComboConvertType->setListIndex(-1);
    ComboConvertType->setListIndex(0);
}

void frmConvertnew::refuse(const QString& why)
{
    lblWhy->setText(why);
    lblWhy->show();
    // Resized so the wrapped reason fits.
    setFixedSize(sizeHint());
}

void frmConvertnew::Convert()
{
    // Checks run in this order and the first failure wins: no input, not a file, ffmpeg missing,
    // no format or a separator row, a format that cannot be made.
    const QString input = txtInputFile->text().trimmed();
    const QString format = ComboConvertType->Text();
    if (input.isEmpty())
        return refuse(u"Choose the file to convert first (Add File: Browse)."_s);
    if (!QFileInfo(input).isFile())
        return refuse(u"The file to convert is not there: %1"_s.arg(input));
    // A missing-ffmpeg text blocks every conversion; without an encoder check there is none to
    // block with.
    if (const QString missing = m_encoders ? m_encoders->MissingFfmpegText() : QString(); !missing.isEmpty())
        return refuse(missing);
    if (format.isEmpty() || Presets::IsSeparator(format))
        return refuse(u"Choose a format first."_s);
    // Both the row's own mark and the encoder check must allow the format; the check also supplies
    // the reason, which is empty when there is no check.
    if (!FormatMarks::CurrentUsable(ComboConvertType) || (m_encoders && !m_encoders->Usable(format)))
        return refuse(u"%1 cannot be made here: %2"_s.arg(format, m_encoders ? m_encoders->Why(format) : QString()));
    ConversionRequest request;
    request.input = input;
    request.folder = txtOutputPath->text();
    request.format = ComboConvertType->Text();
    request.sizeText = InputSizeText(QFileInfo(input).size());
    // The output's name is fixed now, for every later start of the job.
    request.outputFile = AVCCTL1->ReserveOutput(request.format, input, request.folder);
    // An empty name means no output could be reserved in that folder.
    if (request.outputFile.isEmpty())
        return refuse(u"Cannot write the converted file into %1: choose another folder (Save to)."_s.arg(request.folder));
    // Hidden before the signal and closed after it; WA_DeleteOnClose then frees the dialog.
    hide();
    Q_EMIT ConvertRequested(request);
    close();
}
