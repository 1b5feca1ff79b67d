/*
 * Shows a batch of links as a checklist and turns the checked ones into waiting download jobs. The
 * LinkBatch model owns the rows and their probe results; the table shows it, and each dataChanged
 * from it reruns summarize, which refreshes the counts and enables Add. On construction the URLs
 * already in the job list are handed to the batch so it can mark duplicates, and probing starts.
 * Add walks the rows: stream URLs are passed on through StreamsChosen, the rest become scheduler
 * jobs with one shared folder and format.
 */
#include "frmLinks.h"

#include "FormatMarks.h"
#include "convert/Presets.h"
#include "detection/DownloadRules.h"
#include "detection/LinkBatch.h"
#include "detection/VideoDetector.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"
#include "settings/StringOperation.h"
#include "settings/Settings.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The first row of the format box; Add treats index 0 (or no selection) as this choice and keeps
// each file's own type.
const QString OriginalFormat = u"Original format (no conversion)"_s;

} // namespace

// The batch is parented to the dialog, and the dialog deletes itself on close, so the model and
// its probes go with it.
frmLinks::frmLinks(const Context& context, const QStringList& links, QWidget* parent)
    : QDialog(parent), m_context(context), m_batch(new LinkBatch(this))
{
    setObjectName(u"frmLinks"_s);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Add links"_s);
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    lblSummary = new QLabel;
    lblSummary->setObjectName(u"lblSummary"_s);
    layout->addWidget(lblSummary);
    lstLinks = new QTableView;
    lstLinks->setObjectName(u"lstLinks"_s);
    lstLinks->setModel(m_batch);
    lstLinks->setSelectionBehavior(QAbstractItemView::SelectRows);
    lstLinks->verticalHeader()->hide();
    // Fixed row heights: a thousand rows lay out at once.
    lstLinks->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The Name column takes all spare width; the other columns keep their default widths.
    lstLinks->horizontalHeader()->setSectionResizeMode(LinkBatch::Name, QHeaderView::Stretch);
    layout->addWidget(lstLinks, 1);

    auto* selection = new QHBoxLayout;
    cmdSelectAll = new QPushButton(u"Select all"_s);
    cmdSelectNone = new QPushButton(u"Select none"_s);
    selection->addWidget(cmdSelectAll);
    selection->addWidget(cmdSelectNone);
    selection->addStretch();
    layout->addLayout(selection);

    auto* grid = new QGridLayout;
    // The folder starts from the settings' download path, cleaned by CleanFolderPath, and can be
    // edited freely before Add.
    txtFolder = new QLineEdit(CleanFolderPath(context.settings->values().downloadPath));
    txtFolder->setObjectName(u"txtFolder"_s);
    cmdBrowse = new QPushButton(u"Browse..."_s);
    grid->addWidget(new QLabel(u"Save all in:"_s), 0, 0);
    grid->addWidget(txtFolder, 0, 1);
    grid->addWidget(cmdBrowse, 0, 2);
    cboFormat = new QComboBox;
    // Separator rows exist among the preset formats; this keeps keyboard and wheel moves from
    // stopping on them.
    FormatMarks::StepOverSeparators(cboFormat);
    cboFormat->setObjectName(u"cboFormat"_s);
    cboFormat->addItem(OriginalFormat);
    for (const QString& row : Presets::FormatList())
        cboFormat->addItem(row);
    // Marks the rows against what the installed encoders can make; the handler below rejects rows
    // that are not usable.
    FormatMarks::Apply(cboFormat, context.encoders);
    cboFormat->setCurrentIndex(0);
    grid->addWidget(new QLabel(u"Format for all:"_s), 1, 0);
    grid->addWidget(cboFormat, 1, 1, 1, 2);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cmdAdd = new QPushButton(u"Add"_s);
    cmdAdd->setDefault(true);
    cmdCancel = new QPushButton(u"Cancel"_s);
    buttons->addWidget(cmdAdd);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons);

    connect(cmdSelectAll, &QPushButton::clicked, this, [this] { m_batch->setAllChecked(true); });
    connect(cmdSelectNone, &QPushButton::clicked, this, [this] { m_batch->setAllChecked(false); });
    connect(cmdAdd, &QPushButton::clicked, this, &frmLinks::Add);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A separator or a format the encoders cannot make snaps back to row 0, the original format,
    // instead of leaving an unusable choice selected.
    connect(cboFormat, &QComboBox::currentIndexChanged, this, [this] {
        if (Presets::IsSeparator(cboFormat->currentText()) || !FormatMarks::CurrentUsable(cboFormat))
            cboFormat->setCurrentIndex(0);
    });
    connect(cmdBrowse, &QPushButton::clicked, this, [this] {
        // The folder picker is non-modal and deletes itself on close; only a chosen folder changes
        // the text box.
        auto* pick = new QFileDialog(this, u"Save all in"_s, txtFolder->text());
        pick->setAttribute(Qt::WA_DeleteOnClose);
        pick->setFileMode(QFileDialog::Directory);
        pick->setOption(QFileDialog::ShowDirsOnly);
        connect(pick, &QFileDialog::fileSelected, this, [this](const QString& folder) { txtFolder->setText(folder); });
        pick->open();
    });
    connect(m_batch, &QAbstractItemModel::dataChanged, this, &frmLinks::summarize);

    // Every URL already in the job list, in any state, so the batch can flag duplicates before any
    // row is shown.
    QSet<QString> inList;
    const JobListModel* jobs = context.scheduler->model();
    for (int row = 0; row < jobs->Count(); ++row)
        inList.insert(jobs->Record(jobs->KeyAt(row)).spec.url);
    m_batch->setLinks(links, inList);
    // Probing starts after the links are set, so each answer lands on an existing row and triggers
    // summarize through dataChanged.
    m_batch->startProbes();
    summarize();
}

void frmLinks::summarize()
{
    // The row flags are bools, so adding them counts the true ones; a row counts as failed when it
    // carries a failure text.
    int checked = 0, duplicates = 0, failed = 0;
    for (int i = 0; i < m_batch->count(); ++i) {
        checked += m_batch->row(i).checked;
        duplicates += m_batch->row(i).duplicate;
        failed += !m_batch->row(i).failure.isEmpty();
    }
    // For example 5 links, 3 checked, 1 duplicate and no failures read "5 links, 3 checked, 1
    // already in the list."
    QString text = u"%1 links, %2 checked"_s.arg(m_batch->count()).arg(checked);
    if (duplicates)
        text += u", %1 already in the list"_s.arg(duplicates);
    if (failed)
        text += u", %1 could not be reached"_s.arg(failed);
    lblSummary->setText(text + u'.');
    // Add is possible only with at least one checked row.
    cmdAdd->setEnabled(checked > 0);
}

void frmLinks::Add()
{
    const QString folder = CleanFolderPath(txtFolder->text());
    // Index 0 is the original-format row and -1 means no row is selected; both keep each file's
    // own type.
    const bool original = cboFormat->currentIndex() <= 0;
    // This flag is passed to FreeFileName for every row, with the setting's value 0 giving true.
    const bool rename = m_context.settings->values().fileExistsAction == 0;
    QStringList keys, streams;
    for (int i = 0; i < m_batch->count(); ++i) {
        const LinkBatch::Row& r = m_batch->row(i);
        if (!r.checked)
            continue;
        // Stream URLs do not become jobs here; they are collected and emitted together after the
        // loop, so each can ask for its quality elsewhere.
        if (VideoDetector::IsStreamUrl(r.url)) {
            streams << r.url;
            continue;
        }
        JobScheduler::DownloadRequest request;
        request.url = r.url;
        request.folder = folder;
        // Each name is freed against the folder just before its job is added, so two rows with the
        // same name are given distinct file names by the scheduler.
        const QString name = m_context.scheduler->FreeFileName(folder, r.name, r.extension, rename);
        request.fileName = name + u'.' + r.extension;
        // With the original format, each row's own extension picks its format entry; otherwise all
        // rows share the selected format text.
        request.format = original ? DownloadRules::OriginalFormatEntry(r.extension) : cboFormat->currentText();
        // A size of zero or less, as when no probe answered, leaves the size text empty.
        if (r.size > 0)
            request.sizeText = JobStates::SizeText(r.size);
        // Waiting jobs: they start in list order as places free up.
        keys << m_context.scheduler->AddDownload(request, true);
    }
    // Added carries only the keys made here, and is not emitted when every checked row was a
    // stream.
    if (!keys.isEmpty())
        Q_EMIT Added(keys);
    if (!streams.isEmpty())
        Q_EMIT StreamsChosen(streams);
    // The dialog closes even when nothing was queued, and its delete-on-close attribute then
    // destroys it.
    accept();
}
