#pragma once

#include <QByteArray>

class QLabel;

// Shows a frame of a video (a JPEG) in a label, as large as the label lets
// it be and sharp on a dense screen; a JPEG that does not decode leaves the
// label as it is. False then.
bool ShowFramePicture(QLabel* label, const QByteArray& jpeg);
// Makes a label the place of a frame: grey, named for screen readers, with
// the sign of a video (at signPixels) until a frame comes.
void MakeFrameLabel(QLabel* label, int signPixels);
// Puts the sign of a video back in place of a frame.
void ShowVideoSign(QLabel* label);
