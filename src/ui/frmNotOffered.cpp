/*
 * Shows the not-offered list in a read-only table with single-row selection, and turns the
 * selected row into a request. Each change of selection, and each removal of rows from the list,
 * reruns selectionChanged. That method enables Offer it unless the row's reason is Protected, and
 * enables the yt-dlp button only when the row's Referer is an http or https address. The buttons,
 * a double-click and the row's context menu all emit a row number of the list. Each of them first
 * checks the matching button's enabled state, so a disabled action cannot be reached another way.
 */
#include "frmNotOffered.h"

#include "controls/Skin.h"
#include "detection/NotOfferedList.h"
#include "detection/RequestFields.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Qt::Window makes this a window of its own even with a parent. The list is kept, not owned, and
// is also the table's model, so a table row number is a list row number that m_list->at() and the
// receivers of the signals can use.
frmNotOffered::frmNotOffered(NotOfferedList* list, QWidget* parent) : QWidget(parent, Qt::Window), m_list(list)
{
    setWindowTitle(u"Not offered"_s);
    resize(820, 420);
    auto* layout = new QVBoxLayout(this);
    lblHint = new QLabel(u"Videos and music this Tarvolo saw in your browser but did not offer, newest first "
                         "(the last %1 of this run). \"Offer it\" offers one anyway."_s.arg(NotOfferedList::MaxEntries),
                         this);
    lblHint->setWordWrap(true);
    layout->addWidget(lblHint);
    tblNotOffered = new QTableView(this);
    tblNotOffered->setModel(list);
    tblNotOffered->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With single selection, first() of the selected rows is the only selected row.
    tblNotOffered->setSelectionMode(QAbstractItemView::SingleSelection);
    tblNotOffered->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblNotOffered->setWordWrap(false);
    tblNotOffered->verticalHeader()->hide();
    tblNotOffered->horizontalHeader()->setSectionResizeMode(NotOfferedList::TimeColumn, QHeaderView::ResizeToContents);
    tblNotOffered->setColumnWidth(NotOfferedList::ReasonColumn, 330);
    tblNotOffered->horizontalHeader()->setStretchLastSection(true);
    tblNotOffered->setStyleSheet(Skin::ToolTipRule);
    layout->addWidget(tblNotOffered);
    auto* buttons = new QHBoxLayout;
    cmdOfferIt = new QPushButton(u"Offer it"_s, this);
    // Both action buttons start disabled, and selectionChanged is where they get enabled once a
    // row is chosen.
    cmdOfferIt->setEnabled(false);
    cmdClose = new QPushButton(u"Close"_s, this);
    cmdYtdlp = new QPushButton(u"Download the page with yt-dlp"_s, this);
    cmdYtdlp->setObjectName(u"cmdYtdlp"_s);
    cmdYtdlp->setEnabled(false);
    buttons->addWidget(cmdYtdlp);
    buttons->addStretch();
    buttons->addWidget(cmdOfferIt);
    buttons->addWidget(cmdClose);
    layout->addLayout(buttons);

    connect(tblNotOffered->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &frmNotOffered::selectionChanged);
    // Rows come in at the top: the selection follows its row and may go.
    connect(list, &QAbstractItemModel::rowsRemoved, this, &frmNotOffered::selectionChanged);
    connect(cmdOfferIt, &QPushButton::clicked, this, &frmNotOffered::offerSelected);
    connect(cmdYtdlp, &QPushButton::clicked, this, [this] {
        const QModelIndexList rows = tblNotOffered->selectionModel()->selectedRows();
        // The enabled check keeps this path under the same http/https rule as the button.
        if (!rows.isEmpty() && cmdYtdlp->isEnabled())
            Q_EMIT PageWithYtdlp(rows.first().row());
    });
    connect(tblNotOffered, &QTableView::doubleClicked, this, &frmNotOffered::offerSelected);
    // Every row has Offer it on its right-click menu too.
    tblNotOffered->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tblNotOffered, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = tblNotOffered->indexAt(at);
        if (!index.isValid())
            return;
        // Selecting the row first runs selectionChanged, so the menu item below copies the enabled
        // state of the clicked row, not of the row selected before.
        tblNotOffered->selectRow(index.row());
        auto* menu = new QMenu(this);
        // popup returns at once, and the menu deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        QAction* offer = menu->addAction(u"Offer it"_s);
        offer->setEnabled(cmdOfferIt->isEnabled());
        connect(offer, &QAction::triggered, this, &frmNotOffered::offerSelected);
        menu->popup(tblNotOffered->viewport()->mapToGlobal(at));
    });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmNotOffered::selectionChanged()
{
    const QModelIndexList rows = tblNotOffered->selectionModel()->selectedRows();
    // An empty selection gives false, and so does a selected row whose reason is Protected.
    const bool offerable =
        !rows.isEmpty() && m_list->at(rows.first().row()).reason != NotOfferedList::Reason::Protected;
    cmdOfferIt->setEnabled(offerable);
    // yt-dlp needs the page the request came from.
    const QString page =
        rows.isEmpty() ? QString() : RequestFields::Value(m_list->at(rows.first().row()).fields, "Referer");
    // A missing Referer, or one with any other scheme, leaves the button disabled; a non-empty one
    // still shows as the tooltip.
    cmdYtdlp->setEnabled(page.startsWith(u"http://"_s) || page.startsWith(u"https://"_s));
    cmdYtdlp->setToolTip(page.isEmpty() ? u"The page of this request is not known."_s : page);
    // The DRM tip shows only when a row is selected and that row cannot be offered; otherwise the
    // tip is cleared.
    cmdOfferIt->setToolTip(!rows.isEmpty() && !offerable ? u"A stream under DRM cannot be saved."_s : QString());
}

void frmNotOffered::offerSelected()
{
    const QModelIndexList rows = tblNotOffered->selectionModel()->selectedRows();
    // A double-click lands here too, and checking the button keeps a Protected row from being
    // offered that way.
    if (!rows.isEmpty() && cmdOfferIt->isEnabled())
        Q_EMIT OfferIt(rows.first().row());
}
