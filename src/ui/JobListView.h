#pragma once

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

// The job list's header, drawn by the program: flat light-blue background,
// blue titles, the title under the pointer in red (and shifted while
// pressed), titles that do not fit shortened with "...".
class JobHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    explicit JobHeaderView(QWidget* parent = nullptr);
    // The text as drawn in the given width (shortened with "..." when needed).
    static QString Elided(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int m_hover = -1;
    bool m_pressed = false;
};

// Draws a bar behind the Status text in the row state's colour (running,
// waiting, failed, finished) as far as the job has come; the text stays the
// model's, word for word.
class StatusDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // The colour of a bar of the model's (JobListModel::Bar).
    static QColor ColourOf(int bar);
};

// The job list view: whole-row selection, the list's own order, no
// sorting. A row dragged onto another asks to move there; the view moves
// nothing itself.
class JobListView : public QTableView
{
    Q_OBJECT
public:
    explicit JobListView(QWidget* parent = nullptr);
    // Lays the columns out: Name and Status at 1.5 times the default width.
    void SetupColumns();
    // The selected row (0-based), or -1.
    int SelectedRow() const;

Q_SIGNALS:
    void RowDragged(int from, int to);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The Menu key and Shift+F10 ask for the menu of the row the keyboard
    // is on, as a right click on it does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_dragFrom = -1;
    QPoint m_pressedAt;
    bool m_dragging = false;
};
