// make_icons FOLDER: draws the program's icon into FOLDER/<size>/tarvolo.png
// for the sizes a desktop's icon theme uses, with the same glyph the window
// and the tray show. make_icons FOLDER --extension: the browser extension's
// icons, FOLDER/icon-<size>.png.
#include "controls/Glyphs.h"

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const bool extension = argc > 2 && qstrcmp(argv[2], "--extension") == 0;
    const QList<int> sizes = extension ? QList<int>{16, 32, 48, 128} : QList<int>{48, 64, 128, 256};
    for (const int size : sizes) {
        const QString folder = QString::fromLocal8Bit(argv[1]) + (extension ? QString() : QStringLiteral("/%1x%1").arg(size));
        QDir().mkpath(folder);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Glyphs::Paint(painter, QStringLiteral("tray"), QRectF(0, 0, size, size), QColor(0x2f, 0x80, 0xd0));
        painter.end();
        if (!image.save(folder + (extension ? QStringLiteral("/icon-%1.png").arg(size) : QStringLiteral("/tarvolo.png"))))
            return 1;
    }
    return 0;
}
