/*
 * Draws the job list: a header painted by hand with hover and press states, a Status column with a
 * progress bar behind its text, and a table view that reports row drags and keyboard menu requests
 * as signals. The header keeps the hovered section and the pressed state from its mouse events and
 * repaints on each change. The delegate reads the bar's kind and percent from model roles. The
 * view records the pressed row in mousePressEvent, decides on a drag in mouseMoveEvent and emits
 * RowDragged from mouseReleaseEvent.
 */
#include "JobListView.h"
#include "controls/Skin.h"

#include <algorithm>
#include <utility>

#include "jobs/JobListModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

JobHeaderView::JobHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Without tracking, move events come only while a button is held, and the red hover colour
    // would not follow the pointer.
    setMouseTracking(true);
    setSectionsClickable(true);
    setSortIndicatorShown(false);
    QFont f = font();
    f.setPixelSize(20);
    setFont(f);
    setFixedHeight(24);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QString JobHeaderView::Elided(const QString& text, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    QString shortened = text;
    // Chops one character at a time until the text plus "..." fits; if no prefix fits, only "..."
    // is left, even when that is wider than the given width.
    while (!shortened.isEmpty() && metrics.horizontalAdvance(shortened + u"..."_s) > width)
        shortened.chop(1);
    return shortened + u"..."_s;
}

void JobHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    painter->fillRect(rect, QColor(227, 235, 245));
    painter->setPen(QApplication::palette().color(QPalette::Button));
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    QFont f = font();
    f.setPixelSize(14);
    f.setBold(false);
    painter->setFont(f);
    const bool hot = logicalIndex == m_hover;
    // The skin's blue and red, dark enough to read on the header's light blue.
    painter->setPen(hot ? QColor(176, 0, 0) : QColor(0, 94, 150));
    QRect text = rect.adjusted(5, 0, -5, 0);
    // Only the hovered title moves, by one pixel, and only while a left press is held, which gives
    // it a pushed look.
    if (hot && m_pressed)
        text.translate(1, 1);
    // Trailing blanks of a title take room but show nothing.
    QString title = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    while (title.endsWith(u' '))
        title.chop(1);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, Elided(title, QFontMetrics(f), text.width()));
    painter->restore();
}

void JobHeaderView::mouseMoveEvent(QMouseEvent* event)
{
    // logicalIndexAt gives -1 off any section, which matches no title; the viewport repaints only
    // when the hovered section changes.
    const int hover = logicalIndexAt(event->position().toPoint());
    if (hover != m_hover) {
        m_hover = hover;
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void JobHeaderView::leaveEvent(QEvent* event)
{
    m_hover = -1;
    viewport()->update();
    QHeaderView::leaveEvent(event);
}

void JobHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Only the left button counts as a press for the shifted look.
    m_pressed = event->button() == Qt::LeftButton;
    viewport()->update();
    QHeaderView::mousePressEvent(event);
}

void JobHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(event);
}

QColor StatusDelegate::ColourOf(int bar)
{
    switch (bar) {
    case JobListModel::BarRunning:
        return QColor(0x2f, 0x80, 0xd0);
    case JobListModel::BarWaiting:
        return QColor(0xd8, 0x9a, 0x1e);
    case JobListModel::BarFailed:
        return QColor(0xd0, 0x3b, 0x3b);
    case JobListModel::BarFinished:
        return QColor(0x2e, 0x9d, 0x55);
    default:
        // An invalid colour for any other value.
        return {};
    }
}

void StatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    const int bar = index.data(JobListModel::BarRole).toInt();
    // Rows without a bar are drawn the stock way.
    if (bar == JobListModel::BarNone) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background (and selection) first, then the bar, then the
    // text over it, as the model gives it.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The style draws the cell with its text emptied, so the text is drawn once, over the bar
    // rather than under it.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    painter->save();
    const QRect track = opt.rect.adjusted(2, 3, -2, -3);
    QColor colour = ColourOf(bar);
    colour.setAlpha(40);
    painter->fillRect(track, colour);
    QRect done = track;
    // The percent is clamped to 0..100; e.g. a 200-pixel track at 37 % fills 200 × 37 / 100 = 74
    // pixels at the stronger alpha, and the rest of the track keeps the faint one.
    done.setWidth(track.width() * qBound(0, index.data(JobListModel::BarPercentRole).toInt(), 100) / 100);
    colour.setAlpha(110);
    painter->fillRect(done, colour);
    painter->restore();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QString shown = opt.fontMetrics.elidedText(text, opt.textElideMode, textRect.width());
    painter->save();
    painter->setFont(opt.font);
    // The normal text colour is used in selected rows too.
    painter->setPen(opt.palette.color(QPalette::Normal, QPalette::Text));
    painter->drawText(textRect, int(opt.displayAlignment) | Qt::TextSingleLine, shown);
    painter->restore();
}

JobListView::JobListView(QWidget* parent) : QTableView(parent)
{
    setHorizontalHeader(new JobHeaderView(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setShowGrid(false);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(24);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Only the Status column gets the bar delegate; the other columns keep the default one.
    setItemDelegateForColumn(JobListModel::Status, new StatusDelegate(this));
    setStyleSheet(u"QTableView { border: none; background: white; alternate-background-color: #f5f8fc;"
                  " selection-background-color: #cfe3f7; selection-color: black; }"_s + Skin::ToolTipRule);
}

void JobListView::SetupColumns()
{
    const int base = horizontalHeader()->defaultSectionSize();
    // A described width too narrow for its title in today's fonts grows as
    // little as the title needs.
    QFont f = horizontalHeader()->font();
    f.setPixelSize(14);
    const QFontMetrics metrics(f);
    for (int c = 0; c < JobListModel::ColumnCount; ++c) {
        const int described = int(base * JobListModel::WidthFactor(c));
        const int title = metrics.horizontalAdvance(JobListModel::HeaderText(c).trimmed()) + 12;
        // E.g. base 100 and factor 1.5 give 150, which is kept unless the trimmed title plus 12
        // pixels is wider; a factor of 0 gives a zero-wide column.
        setColumnWidth(c, described > 0 ? std::max(described, title) : 0);
    }
}

int JobListView::SelectedRow() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // With single selection there is at most one selected row, and the first is taken.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void JobListView::keyPressEvent(QKeyEvent* event)
{
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // The keys are handled as usual unless the view's owner handles customContextMenuRequested.
    if (!menuKey || contextMenuPolicy() != Qt::CustomContextMenu) {
        QTableView::keyPressEvent(event);
        return;
    }
    event->accept();
    const QModelIndex current = currentIndex();
    // The current row is scrolled into view first, so the menu appears beside it.
    if (current.isValid())
        scrollTo(current);
    // Below the rows when none is current, as a click there.
    const QRect cell = current.isValid() ? visualRect(current) : QRect(QPoint(4, viewport()->height() - 4), QSize());
    Q_EMIT customContextMenuRequested(cell.center());
}

void JobListView::mousePressEvent(QMouseEvent* event)
{
    m_dragging = false;
    // Only a left press on a row can start a drag; a press below the rows gives -1.
    m_dragFrom = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint().y()) : -1;
    m_pressedAt = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

void JobListView::mouseMoveEvent(QMouseEvent* event)
{
    // The distance is measured as a Manhattan length; once a drag has begun, every later move
    // returns here too, so the base class never moves the selection.
    if (m_dragFrom >= 0 && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
        return; // the selection stays on the dragged row
    }
    QTableView::mouseMoveEvent(event);
}

void JobListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_dragging) {
        m_dragging = false;
        viewport()->unsetCursor();
        const int from = std::exchange(m_dragFrom, -1);
        int to = rowAt(event->position().toPoint().y());
        if (to < 0) // below the last row: to the bottom
            to = event->position().toPoint().y() > 0 && model() ? model()->rowCount() - 1 : 0;
        // A drop on the row the drag came from asks for nothing.
        if (to != from)
            Q_EMIT RowDragged(from, to);
        return;
    }
    // A plain click clears the pressed row and is then handled as usual.
    m_dragFrom = -1;
    QTableView::mouseReleaseEvent(event);
}
