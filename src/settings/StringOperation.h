#pragma once

#include <QString>

// Stateless text helpers shared by the dialogs, the detector, the scheduler
// and the converter: cleaning names taken from URLs or titles, and splitting
// file names at dots. Paths use "/" as the separator.

// Replaces the characters a file name may not hold by "_" (including "/").
QString CleanFileName(QString text);
// Replaces the characters a folder path may not hold by "_" (keeping "/" and
// ":") and appends "/" unless the path already ends with one.
QString CleanFolderPath(QString path);
// The cleaned last part of the URL when the URL ends with a known media
// ending, otherwise an empty text.
QString GetURLFileName(const QString& url);
// Lower-cased text after the last "."; a text without a dot comes back whole.
QString GetFileExt(const QString& text);
// Text before the first "."; empty when there is no dot.
QString GetNameBeforeDot(const QString& text);
// Drops one trailing "/". An empty path gives an empty text.
QString ExcludeBackSlash(const QString& path);
// A byte count as the job list and the offers show it: megabytes with two
// decimals ("1.50MB").
QString MegabytesText(qint64 bytes);
