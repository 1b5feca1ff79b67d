#pragma once

#include <QByteArray>

class QLabel;

// Shows a frame of a video (a JPEG) in a label, as large as the label lets
// it be and sharp on a dense screen; a JPEG that does not decode leaves the
// label as it is. False then.
bool ShowFramePicture(QLabel* label, const QByteArray& jpeg);
