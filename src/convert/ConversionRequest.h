#pragma once

#include <QString>

// What the convert dialog hands on when the user confirms: the job to make.
struct ConversionRequest
{
    QString input;      // the file to convert
    QString folder;     // the output folder, ending in "/"
    QString format;     // the preset's display name
    QString outputFile; // the output, reserved under a free name
    QString sizeText;   // the input's size as the row shows it
};
