#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

// The program's pictures, drawn as vector shapes so they stay sharp at any
// scale and need no image files: navigation, job commands, window buttons
// and the tray icon.
namespace Glyphs {

// Names: guide, download, convert, options, about, sites, start, stop,
// delete, location, minimize, close, tray.
void Paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& color);
// The glyph on a transparent square, as an icon.
QIcon Icon(const QString& name, const QColor& color, int size = 64);
// The tray icon: coloured when capture is on, grey when off.
QIcon TrayIcon(bool active);

} // namespace Glyphs
