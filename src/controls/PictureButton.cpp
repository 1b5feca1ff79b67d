/*
 * Paints a button in one of three styles from its glyph, caption and state. It keeps its own hover
 * and checked flags and repaints when they change. Click is raised only while the button is
 * unlocked, although the inherited clicked signal still fires. Each style has a fixed preferred
 * size.
 */
#include "PictureButton.h"

#include "Glyphs.h"

#include <QMouseEvent>
#include <QPainter>

PictureButton::PictureButton(const QString& glyph, const QString& caption, Style style, QWidget* parent)
    : QAbstractButton(parent), m_glyph(glyph), m_style(style)
{
    setText(caption);
    setToolTip(caption);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A locked button still goes down under the mouse and looks pressed; only Click is held back.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_locked)
            Q_EMIT Click();
    });
}

void PictureButton::setChecked(bool on)
{
    // Setting the same value again does not repaint.
    if (m_checked == on)
        return;
    m_checked = on;
    update();
}

QSize PictureButton::sizeHint() const
{
    switch (m_style) {
    case Style::Navigation:
        return {80, 69};
    case Style::Command:
        return {44, 44};
    case Style::Window:
        return {22, 21};
    }
    // Reached only by a Style value outside the three cases.
    return {44, 44};
}

void PictureButton::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    Q_EMIT MouseEnter();
    QAbstractButton::enterEvent(event);
}

void PictureButton::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PictureButton::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractButton::mouseReleaseEvent(event);
}

void PictureButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Checked draws exactly like being held down.
    const bool pressed = isDown() || m_checked;
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor glyph;
    if (m_style == Style::Navigation) {
        // Navigation buttons sit on the dark header: translucent white, stronger when pressed than
        // on hover. A disabled button shows no hover.
        if (pressed)
            p.setBrush(QColor(255, 255, 255, 60));
        else if (m_hover && isEnabled())
            p.setBrush(QColor(255, 255, 255, 30));
        else
            p.setBrush(Qt::NoBrush);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(r, 8, 8);
        glyph = isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 110);
        // The glyph is a 30-pixel square, centred across the button and 8 pixels below its top.
        // The caption takes a 20-pixel strip ending 4 above the bottom and turns bold when
        // pressed.
        Glyphs::Paint(p, m_glyph, QRectF(r.center().x() - 15, r.top() + 8, 30, 30), glyph);
        QFont f = font();
        f.setPointSizeF(9);
        f.setBold(pressed);
        p.setFont(f);
        p.setPen(glyph);
        p.drawText(QRectF(r.left(), r.bottom() - 24, r.width(), 20), Qt::AlignCenter, text());
    } else if (m_style == Style::Command) {
        const QColor base(0x2f, 0x80, 0xd0);
        p.setPen(Qt::NoPen);
        // The disabled test comes first, so a disabled button never looks pressed or hovered.
        p.setBrush(!isEnabled() ? QColor(0xe4, 0xe8, 0xee)
                   : pressed    ? base.darker(120)
                   : m_hover    ? base.lighter(115)
                                : base);
        p.drawRoundedRect(r, 8, 8);
        glyph = isEnabled() ? QColor(Qt::white) : QColor(0xa8, 0xb0, 0xba);
        Glyphs::Paint(p, m_glyph, r.adjusted(10, 10, -10, -10), glyph);
    } else {
        // Window buttons get a background only on hover or press: red for close, a light wash for
        // the others.
        const bool closing = m_glyph == QStringLiteral("close");
        if (m_hover || pressed) {
            p.setPen(Qt::NoPen);
            p.setBrush(closing ? QColor(0xe0, 0x45, 0x45) : QColor(255, 255, 255, 50));
            p.drawRect(rect());
        }
        Glyphs::Paint(p, m_glyph, QRectF(rect()).adjusted(4, 4, -4, -4), Qt::white);
    }
    // Where the keyboard is: an amber ring that shows on the dark header and
    // on the light page alike.
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xff, 0xbf, 0x47), 2));
        // Drawn last, so the focus ring lies over every style's background.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }
}
