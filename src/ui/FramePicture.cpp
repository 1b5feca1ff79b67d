#include "FramePicture.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

using namespace Qt::StringLiterals;

bool ShowFramePicture(QLabel* label, const QByteArray& jpeg)
{
    const QImage frame = QImage::fromData(jpeg, "JPEG");
    if (frame.isNull())
        return false;
    const qreal ratio = label->devicePixelRatioF();
    QPixmap shown =
        QPixmap::fromImage(frame.scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    shown.setDevicePixelRatio(ratio);
    label->setPixmap(shown);
    label->setAccessibleDescription(u"A frame a few seconds into the video."_s);
    return true;
}
