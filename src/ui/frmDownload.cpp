/*
 * A fixed-size download dialog whose widgets are placed by hand in twips converted to pixels, with
 * an optional frame-preview column on the right. Its caller fills it in one of three ways: setting
 * lblURL's text for a plain file, setStream with a stream offer, or setPage with yt-dlp page info;
 * the last two show a quality chooser and set m_stream or m_page, which later choose the scheduler
 * request that Download builds. saveNameTag holds the extension of the saved file, and each change
 * of it rebuilds the format list around it. The recent folders come in through the context and go
 * out through RecentFoldersChanged, with a "Clear" entry that resets them. Download and Cancel
 * both end in unload, which hides the dialog and schedules its deletion, and m_unloaded stops a
 * second Download from submitting again.
 */
#include "frmDownload.h"

#include "detection/DownloadRules.h"
#include "jobs/JobScheduler.h"
#include "jobs/StreamJob.h"
#include "controls/ComboXP.h"
#include "controls/LumoCommonDialog.h"
#include "controls/TextEX.h"
#include "convert/AVCCTL.h"
#include "convert/EncoderCheck.h"
#include "FormatMarks.h"
#include "FramePicture.h"
#include "convert/Presets.h"
#include "settings/Common.h"
#include "DesktopActions.h"
#include "settings/Settings.h"
#include "settings/SettingsRules.h"
#include "settings/cInifile.h"
#include "settings/StringOperation.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QUrl>
#include <QPushButton>
#include <QWindow>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Converts twips at 15 per pixel, truncating: tw(6810) is 454 and tw(315) is 21.
constexpr int tw(int twips)
{
    return twips / 15;
}

} // namespace

frmDownload::frmDownload(const Context& context, QWidget* parent) : QDialog(parent), m_context(context)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Creat New Download"_s);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    // 454 by 172 pixels before any widening for long texts or the frame column, or growth for the
    // quality rows.
    setFixedSize(tw(6810), tw(2580));
    QFont small(font());
    small.setPointSizeF(8.25);
    QFont box(font());
    box.setPointSizeF(9);

    // Each caption is a child label in the small font, placed in twips with 4 pixels of extra
    // height.
    const auto label = [this, &small](const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setGeometry(tw(x), tw(y), tw(w), tw(h) + 4);
        l->setFont(small);
        return l;
    };
    label(u"Format:"_s, 148, 180, 855, 255);
    ComboConvertType = new ComboXP(this);
    ComboConvertType->setLocked(true);
    // Input boxes sit 2 pixels above their caption's row and 6 pixels taller than tw(315).
    ComboConvertType->setGeometry(tw(967), tw(180) - 2, tw(4934), tw(315) + 6);
    FormatMarks::StepOverSeparators(ComboConvertType);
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
    // The row of "Download immediately", its check box, the size and the
    // disk space: each as wide as its longest text in today's fonts, none
    // over the next, the dialog a little wider where the row needs it.
    QLabel* immediately = label(u"Download immediately"_s, 148, 1680, 1974, 255);
    const QFontMetrics smallMetrics(small);
    // Sized to the measured text, so the check box goes right after it whatever the font.
    immediately->resize(smallMetrics.horizontalAdvance(immediately->text()) + 4, immediately->height());
    Check_downloadnow = new QCheckBox(this);
    Check_downloadnow->setGeometry(immediately->geometry().right() + 4, tw(1680), tw(255) + 6, tw(255) + 4);
    Check_downloadnow->setChecked(true);
    lblFileSize = label(u"File Size:"_s, 3503, 1680, 1974, 255);
    // Starts at tw(3503) minus 60, that is 173 pixels, unless the check box reaches further, and
    // is as wide as its widest expected text.
    lblFileSize->setGeometry(std::max(tw(3503) - 60, Check_downloadnow->geometry().right() + 14), lblFileSize->y(),
                             smallMetrics.horizontalAdvance(u"File Size:about 999.99MB"_s) + 4, lblFileSize->height());
    lblDiskSpace = label(u"Disk Space:"_s, 4905, 1680, 3015, 255);
    const int diskWidth = smallMetrics.horizontalAdvance(u"Disk Space:9999.99GB"_s) + 4;
    lblDiskSpace->setGeometry(lblFileSize->geometry().right() + 10, lblDiskSpace->y(), diskWidth,
                              lblDiskSpace->height());
    // The dialog grows only when the disk-space label would come within 8 pixels of the edge.
    if (lblDiskSpace->geometry().right() + 8 > width())
        setFixedSize(lblDiskSpace->geometry().right() + 8, height());
    // The boxes start after the widest caption of their column.
    int captions = 0;
    // Captions are the labels with text left of tw(400) and above tw(1600): Format, Save to and
    // File name; the row at tw(1680) is excluded by the height limit.
    for (QLabel* l : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (l->x() < tw(400) && l->y() < tw(1600) && !l->text().isEmpty())
            captions = std::max(captions, l->x() + smallMetrics.horizontalAdvance(l->text()) + 6);
    }
    // The right edge stays at 392 pixels and only the start moves: if the widest caption ends at
    // 70, the boxes span 70 to 392.
    const int right = tw(967) + tw(4934);
    const int left = std::max(tw(967), captions);
    for (QWidget* w : {static_cast<QWidget*>(ComboConvertType), static_cast<QWidget*>(ComboTargetPath),
                       static_cast<QWidget*>(txtSaveName)})
        w->setGeometry(left, w->y(), right - left, w->height());
    CmdStartDownload = new QPushButton(u"Download"_s, this);
    CmdStartDownload->setGeometry(tw(3434), tw(2100), tw(1199), tw(375));
    CmdCancelDownload = new QPushButton(u"Cancel"_s, this);
    CmdCancelDownload->setGeometry(tw(4855), tw(2100), tw(1199), tw(375));
    CmdStartDownload->setDefault(true);
    lblTitle = new QLabel(this);
    lblTitle->setGeometry(tw(360), 0, tw(6255), tw(255));
    // The title label serves as a drag handle; see eventFilter.
    lblTitle->installEventFilter(this);
    // A hidden edit holding the URL; setting its text runs onUrlChanged, which is how a plain
    // download is filled in.
    lblURL = new QLineEdit(this);
    lblURL->hide();
    lblFfmpeg = new QLabel(this);
    lblFfmpeg->setObjectName(u"lblFfmpeg"_s);
    lblFfmpeg->setGeometry(tw(148), tw(1980), tw(3200), tw(560));
    lblFfmpeg->setWordWrap(true);
    lblFfmpeg->setFont(small);
    lblFfmpeg->hide();
    lblQuality = label(u"Quality:"_s, 148, 2130, 855, 255);
    ComboQuality = new ComboXP(this);
    ComboQuality->setLocked(true);
    ComboQuality->setObjectName(u"ComboQuality"_s);
    // The quality, audio and subtitle rows lie below the starting height and appear only when
    // showQualities or onQualityChanged grows the dialog.
    ComboQuality->setGeometry(ComboConvertType->x(), tw(2130) - 2, ComboConvertType->width(), tw(315) + 6);
    ComboQuality->setFont(box);
    lblQuality->hide();
    ComboQuality->hide();
    // A stream's length, so that an advert, a trailer and the film are told apart.
    lblLength = new QLabel(this);
    lblLength->setObjectName(u"lblLength"_s);
    lblLength->setFont(small);
    lblLength->setGeometry(ComboQuality->geometry().right() + 8, tw(2130), tw(789) + 8, tw(255));
    lblLength->setToolTip(u"Length of the stream"_s);
    lblLength->setAccessibleName(u"Length"_s);
    lblLength->hide();
    lblAudio = label(u"Audio:"_s, 148, 2580, 855, 255);
    ComboAudio = new ComboXP(this);
    ComboAudio->setLocked(true);
    ComboAudio->setObjectName(u"ComboAudio"_s);
    ComboAudio->setGeometry(ComboConvertType->x(), tw(2580) - 2, ComboConvertType->width(), tw(315) + 6);
    ComboAudio->setFont(box);
    lblAudio->hide();
    ComboAudio->hide();
    chkSubtitles = new QCheckBox(this);
    chkSubtitles->setObjectName(u"chkSubtitles"_s);
    chkSubtitles->setFont(box);
    chkSubtitles->setChecked(true);
    chkSubtitles->setToolTip(u"Each subtitle track goes into the saved file with its language."_s);
    chkSubtitles->hide();

    if (m_context.frames) {
        // A column of its own right of the boxes, the dialog that much wider.
        constexpr int FrameWidth = 112, FrameHeight = 63;
        lblFrame = new QLabel(this);
        lblFrame->setObjectName(u"lblFrame"_s);
        // Placed at the current right edge, after which the dialog widens by the frame plus 10
        // pixels.
        lblFrame->setGeometry(width(), ComboConvertType->y(), FrameWidth, FrameHeight);
        MakeFrameLabel(lblFrame, 18);
        lblFrame->setAccessibleDescription(u"No frame of this video yet."_s);
        setFixedSize(width() + FrameWidth + 10, height());
    }

    m_common = new LumoCommonDialog(this);

    connect(lblURL, &QLineEdit::textChanged, this, &frmDownload::onUrlChanged);
    connect(ComboConvertType, &ComboXP::Change, this, &frmDownload::onFormatChanged);
    connect(ComboTargetPath, &ComboXP::Change, this, &frmDownload::onFolderChanged);
    connect(ComboQuality, &ComboXP::Change, this, &frmDownload::onQualityChanged);
    connect(BtnBrowse, &QPushButton::clicked, this,
            [this] { m_common->ShowFolder(u"Save to"_s, ComboTargetPath->Text()); });
    connect(m_common, &LumoCommonDialog::FolderChosen, this, [this](const QString& folder) {
        const QString chosen = folder.trimmed();
        if (chosen.isEmpty()) {
            // The chooser offers only its entries: the download folder is
            // made one when "Clear" left it out, else it would show nothing.
            const QString fallback = CleanFolderPath(m_context.settings->values().downloadPath);
            if (ComboTargetPath->findText(fallback) < 0)
                ComboTargetPath->insertItem(0, fallback);
            ComboTargetPath->setText(fallback);
            return;
        }
        const QString clean = CleanFolderPath(chosen);
        // A chosen folder goes on top and is selected, and the whole list is emitted so the new
        // order can be kept.
        ComboTargetPath->insertItem(0, clean);
        ComboTargetPath->setListIndex(0);
        QStringList entries;
        for (int i = 0; i < ComboTargetPath->ListCount(); ++i)
            entries << ComboTargetPath->List(i);
        Q_EMIT RecentFoldersChanged(entries);
    });
    connect(CmdStartDownload, &QPushButton::clicked, this, &frmDownload::Download);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &frmDownload::Cancel);

    // Loading: centred, the shared folder list, the formats, the remembered
    // "Download immediately".
    CenterForm(this);
    // The flag keeps onFolderChanged from reacting to each added entry, a "Clear" entry in
    // particular.
    m_settingFolder = true;
    for (const QString& folder : std::as_const(m_context.ComboTargetPath))
        ComboTargetPath->AddItem(folder);
    m_settingFolder = false;
    ComboTargetPath->setText(m_context.DownloadPath);
    // Called once the flag is off, to show the free space of the folder just set.
    onFolderChanged();
    // Starts with no original-format row and nothing selected.
    fillFormats(false, QString());
    if (m_context.encoders)
        connect(m_context.encoders, &EncoderCheck::Ready, this,
                [this] { FormatMarks::Apply(ComboConvertType, m_context.encoders, lblFfmpeg); });
    Check_downloadnow->setChecked(m_context.settings->values().downloadImmediately);
}

frmDownload::~frmDownload() = default;

QString frmDownload::PopKey() const
{
    // Unique among live dialogs, being built from this dialog's address as a decimal number after
    // "Key".
    return u"Key"_s + QString::number(quintptr(this));
}

// Rebuilt with signals blocked so onFormatChanged sees no intermediate rows. A known extension
// puts DownloadRules' original-format row first and selects it; with none, nothing is selected,
// and m_lastUsable follows whichever it is.
void frmDownload::fillFormats(bool audioOnly, const QString& extension)
{
    ComboConvertType->blockSignals(true);
    ComboConvertType->Clear();
    if (!extension.isEmpty())
        ComboConvertType->AddItem(DownloadRules::OriginalFormatEntry(extension));
    for (const QString& row : AVCCTL::InitialParam(audioOnly))
        ComboConvertType->AddItem(row);
    ComboConvertType->setListIndex(extension.isEmpty() ? -1 : 0);
    m_lastUsable = ComboConvertType->ListIndex();
    FormatMarks::Apply(ComboConvertType, m_context.encoders, lblFfmpeg);
    ComboConvertType->blockSignals(false);
}

void frmDownload::setFrame(const QByteArray& jpeg)
{
    if (!lblFrame || jpeg.isEmpty())
        return;
    // A failed decode keeps an earlier frame counted as shown.
    m_hasFrame = ShowFramePicture(lblFrame, jpeg) || m_hasFrame;
}

void frmDownload::onUrlChanged(const QString& url)
{
    // offeredName and offeredType are read now, so values set after the URL do not change this
    // proposal.
    const DownloadRules::NameProposal proposal =
        DownloadRules::ProposeName(url, QTime::currentTime(), offeredName, offeredType);
    // mp3 and wma count as audio and get the audio-only format list.
    const bool audio = proposal.extension == u"mp3"_s || proposal.extension == u"wma"_s;
    saveNameTag = proposal.extension;
    txtSaveName->setText(proposal.name);
    fillFormats(audio, proposal.extension);
}

void frmDownload::showQualities(const QStringList& labels, const QString& url)
{
    // One extra row of tw(450), 30 pixels: the height becomes 202 and the buttons move from 140 to
    // 170.
    const int grow = tw(450);
    setFixedSize(width(), tw(2580) + grow);
    CmdStartDownload->move(CmdStartDownload->x(), tw(2100) + grow);
    CmdCancelDownload->move(CmdCancelDownload->x(), tw(2100) + grow);
    lblQuality->show();
    ComboQuality->show();
    ComboQuality->blockSignals(true);
    ComboQuality->Clear();
    for (const QString& label : labels)
        ComboQuality->AddItem(label);
    ComboQuality->setListIndex(0);
    ComboQuality->blockSignals(false);
    // Set with signals blocked so onUrlChanged does not replace the name and formats set up for
    // the stream or page.
    lblURL->blockSignals(true);
    lblURL->setText(url);
    lblURL->blockSignals(false);
}

void frmDownload::setStream(const StreamOffer& offer, const QString& pageUrl)
{
    m_stream = offer;
    QStringList labels;
    for (const StreamOffer::Choice& c : offer.choices)
        labels << c.label;
    showQualities(labels, offer.url);
    lblLength->setText(Playlists::LengthText(offer.duration, offer.live));
    // An empty length text hides the label.
    lblLength->setVisible(!lblLength->text().isEmpty());
    txtSaveName->setText(DownloadRules::SafeFileName(DownloadRules::StreamName(offer.url, pageUrl), u"mp4"_s));
    // Run here because the quality list was filled with its signals blocked.
    onQualityChanged();
}

void frmDownload::setPage(const QString& pageUrl, const Ytdlp::Info& info)
{
    m_page = info;
    QStringList labels;
    for (const Ytdlp::Format& f : info.formats)
        labels << f.Label();
    showQualities(labels, pageUrl);
    // The name comes from the page's title, else the last part of the URL, else "page".
    const QString title = info.title.isEmpty() ? DownloadRules::FileNameOf(pageUrl) : info.title;
    txtSaveName->setText(DownloadRules::SafeFileName(title.isEmpty() ? u"page"_s : title, u"mp4"_s));
    onQualityChanged();
}

void frmDownload::onQualityChanged()
{
    // Page info takes precedence over a stream offer, here and in Download.
    if (m_page) {
        // qBound turns -1, nothing selected, into the first format.
        const Ytdlp::Format& f =
            m_page->formats.at(qBound(0, ComboQuality->ListIndex(), int(m_page->formats.size()) - 1));
        // yt-dlp's own pick joins video and audio into an MP4.
        const QString tag = f.ext.isEmpty() ? u"mp4"_s : f.ext;
        // The format list is rebuilt only when the extension changes, so a pick in it survives a
        // switch between qualities of the same container.
        if (tag != saveNameTag) {
            saveNameTag = tag;
            fillFormats(!f.video, tag);
        }
        // Approximate sizes get "about" in front.
        lblFileSize->setText(f.size > 0 ? u"File Size:"_s + (f.sizeApprox ? u"about "_s : QString()) +
                                              JobStates::SizeText(f.size)
                                        : u"File Size:unknown"_s);
        return;
    }
    if (!m_stream)
        return;
    const int index = qBound(0, ComboQuality->ListIndex(), int(m_stream->choices.size()) - 1);
    const StreamOffer::Choice& choice = m_stream->choices.at(index);
    // A second chooser for the audio, a box for the subtitles, and room for
    // them, when there is a choice.
    const bool audioChoice = choice.audios.size() > 1;
    // Text tracks that cannot be kept show too, with why, in place of a choice.
    const bool subtitles = !choice.subtitles.isEmpty() || (!choice.audioOnly && !m_stream->unkept.isEmpty());
    // Each visible row adds 30 pixels: with an audio choice and subtitles the grow is 90, the
    // height 262 and the buttons at 230.
    const int grow = tw(450) + (audioChoice ? tw(450) : 0) + (subtitles ? tw(450) : 0);
    setFixedSize(width(), tw(2580) + grow);
    CmdStartDownload->move(CmdStartDownload->x(), tw(2100) + grow);
    CmdCancelDownload->move(CmdCancelDownload->x(), tw(2100) + grow);
    lblAudio->setVisible(audioChoice);
    ComboAudio->setVisible(audioChoice);
    ComboAudio->Clear();
    // The chooser lists the default track, then the all-tracks entry, then the rest: tracks A, B,
    // C give A, all, B, C; Download undoes this mapping.
    for (int i = 0; i < choice.audios.size(); ++i) {
        if (i == 1)
            ComboAudio->AddItem(AllAudioText);
        ComboAudio->AddItem(choice.audios.at(i).label);
    }
    ComboAudio->setListIndex(0);
    QStringList names;
    for (const StreamOffer::Audio& s : choice.subtitles)
        names << (s.name.isEmpty() ? s.label : s.name);
    chkSubtitles->setText(names.isEmpty() ? u"Subtitles: none that can be kept"_s
                                          : u"Subtitles: "_s + names.join(u", "_s));
    // The user's tick stays from choice to choice; none is offered where nothing can be kept.
    if (names.isEmpty())
        chkSubtitles->setChecked(false);
    else if (!chkSubtitles->isEnabled())
        chkSubtitles->setChecked(true);
    chkSubtitles->setEnabled(!names.isEmpty());
    // Under the general line, the tip lists why each track that cannot be kept is left out.
    chkSubtitles->setToolTip((QStringList{u"Each subtitle track goes into the saved file with its language."_s} +
                              m_stream->unkept)
                                 .join(u'\n'));
    // Goes below the audio row when that row shows, else in its place, spanning from the label to
    // the combo's right edge.
    chkSubtitles->setGeometry(lblAudio->x(), tw(audioChoice ? 3030 : 2580) - 2, ComboAudio->x() + ComboAudio->width() - lblAudio->x(),
                              tw(315) + 6);
    chkSubtitles->setVisible(subtitles);
    // Audio-only choices are saved as m4a.
    const QString tag = choice.audioOnly ? u"m4a"_s : u"mp4"_s;
    if (tag != saveNameTag) {
        saveNameTag = tag;
        fillFormats(choice.audioOnly, tag);
    }
    if (m_stream->live)
        lblFileSize->setText(u"File Size:live"_s);
    else if (choice.approxBytes > 0)
        lblFileSize->setText(u"File Size:about "_s + JobStates::SizeText(choice.approxBytes));
    else
        lblFileSize->setText(u"File Size:unknown"_s);
}

void frmDownload::onFormatChanged()
{
    FormatMarks::GuardChoice(ComboConvertType, &m_lastUsable);
}

void frmDownload::onFolderChanged()
{
    // Ignores changes made while the folder list is being rebuilt.
    if (m_settingFolder)
        return;
    const QString text = ComboTargetPath->Text();
    // Any entry but "Clear" only updates the free-space text.
    if (text != u"Clear"_s) {
        lblDiskSpace->setText(DownloadRules::DiskSpaceText(GetDiskFreeGB(text)));
        return;
    }
    // "Clear" resets the recent folders to the program's own Download folder.
    lblDiskSpace->setText(DownloadRules::DiskSpaceText(GetDiskFreeGB(m_context.appPath)));
    m_settingFolder = true;
    ComboTargetPath->Clear();
    // The new list holds just the Download folder under appPath and "Clear", with the folder
    // selected.
    ComboTargetPath->AddItem(CleanFolderPath(m_context.appPath + u"Download"_s));
    ComboTargetPath->AddItem(u"Clear"_s);
    ComboTargetPath->setListIndex(0);
    m_settingFolder = false;
    Q_EMIT RecentFoldersChanged({ComboTargetPath->List(0), ComboTargetPath->List(1)});
}

void frmDownload::Download()
{
    // A click after unload does nothing.
    if (m_unloaded)
        return;
    // The choice is remembered for the next offer, in the file and the settings.
    if (m_context.ini)
        m_context.ini->write(SettingsRules::Download, SettingsRules::KeyDownloadImmediately,
                             Check_downloadnow->isChecked() ? u"1"_s : u"0"_s);
    Settings::Values values = m_context.settings->values();
    values.downloadImmediately = Check_downloadnow->isChecked();
    m_context.settings->setValues(values);

    const QString folder = CleanFolderPath(ComboTargetPath->Text());
    QString name = DownloadRules::SafeFileName(txtSaveName->text(), saveNameTag);
    // "Rename" steps around a file that exists; a name another job writes
    // is never shared.
    name = m_context.scheduler->FreeFileName(folder, name, saveNameTag,
                                             m_context.settings->values().fileExistsAction == 0);
    // The field shows the name the job actually uses.
    txtSaveName->setText(name);

    JobScheduler::StreamRequest request;
    request.url = lblURL->text();
    request.folder = folder;
    request.fileName = name + u'.' + saveNameTag;
    request.format = ComboConvertType->Text();
    // The size as shown, without its caption, such as "about 12.3MB".
    request.sizeText = lblFileSize->text().remove(u"File Size:"_s);
    request.fields = requestHeaders;
    if (m_page) {
        JobScheduler::PageRequest page;
        // Copies the shared download fields into the page request's base part.
        static_cast<JobScheduler::DownloadRequest&>(page) = request;
        page.formatId = m_page->formats.at(qBound(0, ComboQuality->ListIndex(), int(m_page->formats.size()) - 1)).id;
        FileKey = m_context.scheduler->AddPage(page, Check_downloadnow->isChecked());
    } else if (m_stream) {
        const StreamOffer::Choice& choice =
            m_stream->choices.at(qBound(0, ComboQuality->ListIndex(), int(m_stream->choices.size()) - 1));
        StreamChoice& chosen = request.stream;
        chosen.videoRef = choice.videoRef;
        chosen.audioRef = choice.audioRef;
        chosen.variables = m_stream->variables;
        if (!choice.audios.isEmpty()) {
            // The chooser lists the default, "all", then the others.
            const int picked = ComboAudio->ListIndex();
            // Row 1 means all tracks only when there are several; with one track there is no such
            // row.
            const bool all = picked == 1 && choice.audios.size() > 1;
            const StreamOffer::Audio& audio =
                choice.audios.at(qBound(0, picked <= 1 ? 0 : picked - 1, int(choice.audios.size()) - 1));
            chosen.audioRef = audio.ref;
            chosen.audioLanguage = audio.language;
            chosen.audioName = audio.name;
            // With all tracks chosen, each other track follows as an extra audio track not marked
            // default.
            for (qsizetype i = 1; all && i < choice.audios.size(); ++i) {
                const StreamOffer::Audio& other = choice.audios.at(i);
                chosen.tracks << StreamTrack{StreamTrack::Type::Audio, other.ref, other.language, other.name, false};
            }
        }
        if (chkSubtitles->isChecked()) {
            // The stream's default track comes first, and is marked so.
            for (const StreamOffer::Audio& s : choice.subtitles)
                chosen.tracks << StreamTrack{StreamTrack::Type::Subtitles, s.ref, s.language, s.name,
                                              s.ref == choice.subtitles.first().ref};
        }
        FileKey = m_context.scheduler->AddStream(request, Check_downloadnow->isChecked());
    } else {
        FileKey = m_context.scheduler->AddDownload(request, Check_downloadnow->isChecked());
    }
    // Waitting is true when the scheduler left the new job Pending.
    Waitting = m_context.scheduler->model()->State(FileKey) == JobState::Pending;
    Q_EMIT Accepted(FileKey);
    unload();
}

void frmDownload::Cancel()
{
    Q_EMIT Dismissed();
    unload();
}

void frmDownload::unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    hide();
    // Deleted later, not at once, because this runs inside a slot of the dialog's own buttons.
    deleteLater();
}

bool frmDownload::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the title label hands the move to the window system, so the dialog can be dragged
    // by it; the event still goes on to QDialog.
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress && windowHandle())
        windowHandle()->startSystemMove();
    return QDialog::eventFilter(watched, event);
}
