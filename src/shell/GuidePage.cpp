/*
 * Paints a fixed diagram of three rounded boxes joined by arrows (your browser, Tarvolo with its
 * proxy address, web sites) above word-wrapped setup steps. The two setters only store text and
 * call update(). paintEvent is the only place the stored address and watched-sites text are read,
 * so each change appears on the next paint.
 */
#include "GuidePage.h"

#include "controls/Glyphs.h"

#include <QPainter>

using namespace Qt::StringLiterals;

// Until setProxyAddress is called, the picture and the steps use this address. The watched-sites
// text starts empty, so the %2 slot in the steps shows nothing.
GuidePage::GuidePage(QWidget* parent) : QWidget(parent), m_address(u"127.0.0.1:8849"_s) {}

void GuidePage::setProxyAddress(const QString& address)
{
    m_address = address;
    // update() schedules a repaint instead of painting at once, so several setter calls in a row
    // cost one paint.
    update();
}

void GuidePage::setWatchedSites(const QString& text)
{
    m_sites = text;
    update();
}

void GuidePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0x2f, 0x80, 0xd0);
    const QColor ink(0x33, 0x3d, 0x48);

    // The picture: browser -> Tarvolo -> the web, with a file coming back.
    const QList<QPair<QString, QString>> boxes = {
        {u"sites"_s, u"Your browser"_s}, {u"download"_s, u"Tarvolo\n"_s + m_address}, {u"about"_s, u"Web sites"_s}};
    const int top = 12;
    for (int i = 0; i < 3; ++i) {
        // The boxes are 180 wide and their left edges are 250 apart, at x = 60, 310 and 560. Only
        // the middle box (i == 1) gets the light blue fill.
        const QRectF box(60 + i * 250, top, 180, 92);
        p.setPen(QPen(blue, 2));
        p.setBrush(i == 1 ? QColor(0xe8, 0xf1, 0xfb) : Qt::white);
        p.drawRoundedRect(box, 12, 12);
        Glyphs::Paint(p, boxes[i].first, QRectF(box.left() + 12, box.top() + 22, 44, 44), blue);
        p.setPen(ink);
        QFont f = font();
        f.setPointSizeF(10);
        f.setBold(true);
        p.setFont(f);
        // Text starts 62 px into the box, to the right of the 44 px glyph drawn 12 px from the
        // box's left edge.
        p.drawText(box.adjusted(62, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, boxes[i].second);
        if (i < 2) {
            p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::RoundCap));
            // For the first box (right edge 240), the arrow runs from x 248 to 302 and ends 8 px
            // before the next box. It sits at the boxes' vertical middle (top + 46), and the two
            // short strokes form its head.
            const double x = box.right() + 8;
            p.drawLine(QPointF(x, top + 46), QPointF(x + 54, top + 46));
            p.drawLine(QPointF(x + 54, top + 46), QPointF(x + 44, top + 38));
            p.drawLine(QPointF(x + 54, top + 46), QPointF(x + 44, top + 54));
        }
    }

    QFont body = font();
    body.setPointSizeF(10);
    p.setFont(body);
    p.setPen(ink);
    const QString text =
        u"1.  Set your browser's automatic proxy configuration URL to http://127.0.0.1:%1/tarvolo.pac "
        "(Chromium, Chrome: start it with --proxy-pac-url=http://127.0.0.1:%1/tarvolo.pac, or set the URL in "
        "your desktop's proxy settings; Firefox: Settings, Network Settings, \"Automatic proxy configuration "
        "URL\"). While Tarvolo is closed the browser goes straight to the sites. Or choose a manual HTTP "
        "proxy: 127.0.0.1, port %1.\n"
        "2.  Browse as usual. When a page of a watched site plays a video or music file that is long "
        "enough, or a stream (HLS or DASH), Tarvolo offers to download it, with a name, a folder and a "
        "format. %2 (Options, Monitor, Sites; * watches every site)\n"
        "3.  Downloads run on the Download page. Finished files can be played, shown in their "
        "folder, or converted into another format with the Convert button.\n"
        "For secure (HTTPS) pages, add the Tarvolo extension to your browser (below)."_s
            .arg(m_address.section(u':', -1), m_sites);
    // The text area starts 104 px below the boxes' top and is height() - 274 tall, so it ends 158
    // px above the widget's bottom edge.
    p.drawText(QRectF(60, top + 104, width() - 120, height() - top - 262),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
}
