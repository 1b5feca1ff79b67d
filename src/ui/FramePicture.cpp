/*
 * Puts a frame of a video into a label, or a play sign in the frame's place.
 */
#include "FramePicture.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

using namespace Qt::StringLiterals;

void MakeFrameLabel(QLabel* label, int signPixels)
{
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(u"QLabel { background: #e4e7eb; color: #52606d; font-size: %1px; }"_s.arg(signPixels));
    label->setAccessibleName(u"Frame of the video"_s);
    ShowVideoSign(label);
}

void ShowVideoSign(QLabel* label)
{
    label->setPixmap({});
    label->setText(u"\u25b6"_s);
}

bool ShowFramePicture(QLabel* label, const QByteArray& jpeg)
{
    const QImage frame = QImage::fromData(jpeg, "JPEG");
    if (frame.isNull())
        return false;
    // E.g. a 320×180 label at ratio 2 gets the frame scaled to fit 640×360 pixels, which is drawn
    // back at 320×180 and stays sharp.
    const qreal ratio = label->devicePixelRatioF();
    QPixmap shown =
        QPixmap::fromImage(frame.scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    shown.setDevicePixelRatio(ratio);
    label->setPixmap(shown);
    label->setAccessibleDescription(u"A frame a few seconds into the video."_s);
    return true;
}
