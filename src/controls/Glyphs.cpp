/*
 * Draws each named glyph as vector shapes inside the largest square centred in the given box,
 * using a pen whose width grows with that square. Shapes are placed by fractions of that square
 * through a small helper, so every glyph scales with the size asked for. Icon paints one glyph
 * onto a transparent pixmap, and TrayIcon chooses the tray glyph's colour from whether capture is
 * active. An unknown name draws nothing and leaves the painter as it was.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace Glyphs {

namespace {

// The downward arrow shared by "download" and "tray": a shaft 0.2 of the width wide down to half
// height, then a head 0.6 wide whose tip sits at 0.8 of the height, so the bottom fifth of the
// rect stays empty.
QPainterPath arrowDown(const QRectF& r)
{
    QPainterPath p;
    const double cx = r.center().x();
    p.moveTo(cx - r.width() * 0.1, r.top());
    p.lineTo(cx + r.width() * 0.1, r.top());
    p.lineTo(cx + r.width() * 0.1, r.top() + r.height() * 0.5);
    p.lineTo(cx + r.width() * 0.3, r.top() + r.height() * 0.5);
    p.lineTo(cx, r.top() + r.height() * 0.8);
    p.lineTo(cx - r.width() * 0.3, r.top() + r.height() * 0.5);
    p.lineTo(cx - r.width() * 0.1, r.top() + r.height() * 0.5);
    p.closeSubpath();
    return p;
}

} // namespace

void Paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color)
{
    // Saved here and restored at the end, so the caller's pen, brush and hints come back unchanged
    // whichever branch ran.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A 40 by 30 box gives s = 30 and a 30-pixel square centred in it, so a stretched box never
    // distorts the glyph.
    const double s = qMin(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The pen is 8% of the square but never thinner than 1.5: a 64-pixel icon gets 5.12, a
    // 16-pixel one gets 1.5 instead of 1.28.
    QPen pen(color, qMax(1.5, s * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Maps fractions of the square to points: at(0.5, 0.5) is its centre and at(1, 1) its
    // bottom-right corner.
    const auto at = [&r](double x, double y) { return QPointF(r.left() + r.width() * x, r.top() + r.height() * y); };

    if (name == u"download"_s || name == u"start"_s) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        if (name == u"start"_s) {
            QPainterPath play;
            play.moveTo(at(0.3, 0.2));
            play.lineTo(at(0.8, 0.5));
            play.lineTo(at(0.3, 0.8));
            play.closeSubpath();
            painter.drawPath(play);
        } else {
            painter.drawPath(arrowDown(QRectF(at(0.1, 0.1), at(0.9, 0.9))));
            // The pen comes back for the open tray outline under the arrow, which is stroked
            // rather than filled.
            painter.setPen(pen);
            painter.drawPolyline(QPolygonF{at(0.15, 0.7), at(0.15, 0.88), at(0.85, 0.88), at(0.85, 0.7)});
        }
    } else if (name == u"stop"_s) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(at(0.25, 0.25), at(0.75, 0.75)), s * 0.06, s * 0.06);
    } else if (name == u"delete"_s || name == u"close"_s) {
        painter.drawLine(at(0.25, 0.25), at(0.75, 0.75));
        painter.drawLine(at(0.75, 0.25), at(0.25, 0.75));
    } else if (name == u"minimize"_s) {
        painter.drawLine(at(0.25, 0.65), at(0.75, 0.65));
    } else if (name == u"location"_s) {
        QPainterPath folder;
        folder.moveTo(at(0.12, 0.3));
        folder.lineTo(at(0.4, 0.3));
        folder.lineTo(at(0.47, 0.38));
        folder.lineTo(at(0.88, 0.38));
        folder.lineTo(at(0.88, 0.8));
        folder.lineTo(at(0.12, 0.8));
        folder.closeSubpath();
        painter.drawPath(folder);
    } else if (name == u"convert"_s) {
        // Qt arc angles are in sixteenths of a degree: two 150-degree arcs from 30 and 210 degrees
        // leave gaps where the filled arrowheads go.
        painter.drawArc(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 30 * 16, 150 * 16);
        painter.drawArc(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 210 * 16, 150 * 16);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawPolygon(QPolygonF{at(0.72, 0.12), at(0.9, 0.38), at(0.64, 0.38)});
        painter.drawPolygon(QPolygonF{at(0.28, 0.88), at(0.1, 0.62), at(0.36, 0.62)});
    } else if (name == u"options"_s) {
        // Three slider lines at a quarter, half and three quarters of the height, each with a
        // filled knob 0.2 further right than the last; the brush is cleared again for the next
        // line.
        for (int i = 0; i < 3; ++i) {
            const double y = 0.25 + i * 0.25;
            painter.drawLine(at(0.15, y), at(0.85, y));
            painter.setBrush(color);
            painter.drawEllipse(at(0.3 + i * 0.2, y), s * 0.07, s * 0.07);
            painter.setBrush(Qt::NoBrush);
        }
    } else if (name == u"guide"_s) {
        painter.drawRoundedRect(QRectF(at(0.2, 0.12), at(0.8, 0.88)), s * 0.05, s * 0.05);
        for (int i = 0; i < 3; ++i)
            painter.drawLine(at(0.32, 0.32 + i * 0.18), at(0.68, 0.32 + i * 0.18));
    } else if (name == u"about"_s) {
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawLine(at(0.5, 0.45), at(0.5, 0.72));
        painter.setBrush(color);
        // Only the dot is filled; the circle and the stem stay outlines.
        painter.drawEllipse(at(0.5, 0.3), s * 0.035, s * 0.035);
    } else if (name == u"sites"_s) {
        painter.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        painter.drawEllipse(QRectF(at(0.33, 0.12), at(0.67, 0.88)));
        painter.drawLine(at(0.12, 0.5), at(0.88, 0.5));
    } else if (name == u"tray"_s) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The whole square is filled in the given colour and the arrow is drawn on it in white, so
        // only the background changes between TrayIcon's two colours.
        painter.drawRoundedRect(r, s * 0.2, s * 0.2);
        painter.setBrush(Qt::white);
        painter.drawPath(arrowDown(QRectF(at(0.15, 0.12), at(0.85, 0.92))));
    }
    painter.restore();
}

QIcon Icon(const QString& name, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    Paint(painter, name, QRectF(0, 0, size, size), color);
    // Painting is ended before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon TrayIcon(bool active)
{
    // Blue when active, grey otherwise, always at 64 pixels.
    return Icon(u"tray"_s, active ? QColor(0x2f, 0x80, 0xd0) : QColor(0x90, 0x98, 0xa0), 64);
}

} // namespace Glyphs
