/*
 * Paints the Guide page: three rounded boxes (the browser, Tarvolo with its proxy address, the web
 * sites) joined by arrows, with the numbered steps under them. boxes() lays the boxes out from the
 * caption font on each call, so paintEvent, stepsRect and TextsThatDoNotFit agree on the geometry.
 * The setters only store text and ask for a repaint.
 */
#include "GuidePage.h"

#include "controls/Glyphs.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

GuidePage::GuidePage(QWidget* parent) : QWidget(parent), m_address(u"127.0.0.1:8849"_s) {}

void GuidePage::setProxyAddress(const QString& address)
{
    m_address = address;
    update();
}

void GuidePage::setWatchedSites(const QString& text)
{
    m_sites = text;
    update();
}

QFont GuidePage::captionFont() const
{
    QFont f = font();
    f.setPointSizeF(10);
    f.setBold(true);
    return f;
}

QList<GuidePage::Box> GuidePage::boxes() const
{
    // The picture: browser -> Tarvolo -> the web. Each box is as wide as its
    // caption needs (a five-digit port included), at least 180 pixels.
    const QList<QPair<QString, QString>> items = {
        {u"sites"_s, u"Your browser"_s}, {u"download"_s, u"Tarvolo\n"_s + m_address}, {u"about"_s, u"Web sites"_s}};
    const QFontMetricsF metrics(captionFont());
    QList<Box> out;
    double x = 60;
    const double top = 12;
    for (const auto& [glyph, caption] : items) {
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, 1000, 1000), Qt::AlignLeft | Qt::AlignTop, caption);
        // E.g. a caption 150 pixels wide gives max(180, 150 + 74) = 224, counting 62 pixels for
        // the glyph and 12 to spare; the next box starts 70 pixels further on, where the arrow
        // goes.
        const double width = std::max(180.0, std::ceil(needed.width()) + 62 + 12);
        const double height = std::max(92.0, std::ceil(needed.height()) + 24);
        Box b;
        b.shape = QRectF(x, top, width, height);
        // The caption's room lies right of the 12-pixel margin and the 44-pixel glyph, and ends 6
        // pixels short of the box's right edge.
        b.text = b.shape.adjusted(62, 0, -6, 0);
        b.glyph = glyph;
        b.caption = caption;
        out << b;
        x += width + 70;
    }
    return out;
}

QString GuidePage::steps() const
{
    // %1 takes the port, which is the part of the address after its last colon, and %2 takes the
    // watched sites' sentence.
    return u"1.  Restart your browser: the Tarvolo package adds its extension to Chromium, Chrome and Firefox "
           "(accept it if the browser asks). Get started (below) shows where each browser stands and tests the link. "
           "Other browsers: automatic proxy configuration URL http://127.0.0.1:%1/tarvolo.pac.\n"
           "2.  Browse as usual: a video or music file, or a stream, that a watched site plays is offered for "
           "download, and the Tarvolo button in the browser's toolbar lists what each tab plays. %2 (Options, "
           "Monitor, Sites; * watches every site)\n"
           "3.  Downloads run on the Download page; finished files play, show their folder or convert."_s
        .arg(m_address.section(u':', -1), m_sites);
}

QRectF GuidePage::stepsRect() const
{
    const QList<Box> b = boxes();
    // boxes() always yields three boxes, so first() has one; the steps begin 12 pixels below them.
    const double top = b.first().shape.bottom() + 12;
    // Under the steps: the links to Get started and Not offered, and the browsers' panel.
    return QRectF(60, top, width() - 120, height() - top - 176);
}

QStringList GuidePage::TextsThatDoNotFit() const
{
    QStringList out;
    const QFontMetricsF metrics(captionFont());
    for (const Box& b : boxes()) {
        const QRectF needed = metrics.boundingRect(b.text, Qt::AlignVCenter | Qt::AlignLeft, b.caption);
        // Half a pixel of slack keeps rounding from counting as overflow; a box that runs past the
        // widget's right edge counts too.
        if (needed.width() > b.text.width() + 0.5 || needed.height() > b.text.height() + 0.5 ||
            b.shape.right() > width())
            out << b.caption;
    }
    QFont body = font();
    body.setPointSizeF(10);
    const QRectF area = stepsRect();
    const QRectF needed = QFontMetricsF(body).boundingRect(area, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, steps());
    if (needed.height() > area.height() + 0.5)
        out << u"the steps"_s;
    return out;
}

void GuidePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x2f, 0x80, 0xd0);
    const QColor ink(0x33, 0x3d, 0x48);

    const QList<Box> all = boxes();
    for (int i = 0; i < all.size(); ++i) {
        const Box& b = all.at(i);
        p.setPen(QPen(blue, 2));
        // The middle box, Tarvolo's, is tinted light blue; the others are white.
        p.setBrush(i == 1 ? QColor(0xe8, 0xf1, 0xfb) : Qt::white);
        p.drawRoundedRect(b.shape, 12, 12);
        Glyphs::Paint(p, b.glyph, QRectF(b.shape.left() + 12, b.shape.center().y() - 22, 44, 44), blue);
        p.setPen(ink);
        p.setFont(captionFont());
        p.drawText(b.text, Qt::AlignVCenter | Qt::AlignLeft, b.caption);
        if (i + 1 < all.size()) {
            p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::RoundCap));
            // The arrow starts 8 pixels right of a box and runs 54 pixels into the 70-pixel gap;
            // its head is two strokes, each 10 pixels back and 8 up or down.
            const double x = b.shape.right() + 8;
            const double y = b.shape.center().y();
            p.drawLine(QPointF(x, y), QPointF(x + 54, y));
            p.drawLine(QPointF(x + 54, y), QPointF(x + 44, y - 8));
            p.drawLine(QPointF(x + 54, y), QPointF(x + 44, y + 8));
        }
    }

    QFont body = font();
    body.setPointSizeF(10);
    p.setFont(body);
    p.setPen(ink);
    p.drawText(stepsRect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, steps());
}
