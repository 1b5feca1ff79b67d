#pragma once

#include <QString>

#include <functional>

// Helpers that touch the file system: the program's own folder, free numbered
// names, free disk space, and names taken from URLs and paths.

// Folder of the running executable with exactly one trailing "/".
QString AppFolder();
// File name of the running executable.
QString AppExeName();
// Text after the last "/"; a path without one comes back whole.
QString GetFileNameOfPath(const QString& path);
// First name "<name>(N)" (N from 1) for which no file <folder>/<name>(N).<ext>
// exists; with the extension appended when withExtension is set. Empty when
// the folder cannot be examined.
QString GetFreeFileName(QString folder, const QString& name, QString extension,
                        bool withExtension);
// The same with "taken" deciding whether a full path is in use (a file that
// does not exist yet may already be promised to a job).
QString GetFreeFileName(QString folder, const QString& name, QString extension, bool withExtension,
                        const std::function<bool(const QString& path)>& taken);
// The second-level label of the URL's host ("b" for a.b.c), or empty.
QString GetSiteName(const QString& url);
// Free space, in units of 2^30 bytes, of the file system holding the path. The
// path need not exist yet: its nearest existing parent is measured. 0 on error.
double GetDiskFreeGB(const QString& path);
