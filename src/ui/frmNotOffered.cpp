#include "frmNotOffered.h"

#include "controls/Skin.h"
#include "detection/NotOfferedList.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

frmNotOffered::frmNotOffered(NotOfferedList* list, QWidget* parent) : QWidget(parent, Qt::Window)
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
    cmdOfferIt->setEnabled(false);
    cmdClose = new QPushButton(u"Close"_s, this);
    buttons->addStretch();
    buttons->addWidget(cmdOfferIt);
    buttons->addWidget(cmdClose);
    layout->addLayout(buttons);

    connect(tblNotOffered->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { cmdOfferIt->setEnabled(tblNotOffered->selectionModel()->hasSelection()); });
    // Rows come in at the top: the selection follows its row and may go.
    connect(list, &QAbstractItemModel::rowsRemoved, this,
            [this] { cmdOfferIt->setEnabled(tblNotOffered->selectionModel()->hasSelection()); });
    connect(cmdOfferIt, &QPushButton::clicked, this, &frmNotOffered::offerSelected);
    connect(tblNotOffered, &QTableView::doubleClicked, this, &frmNotOffered::offerSelected);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmNotOffered::offerSelected()
{
    const QModelIndexList rows = tblNotOffered->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        Q_EMIT OfferIt(rows.first().row());
}
