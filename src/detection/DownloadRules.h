#pragma once

#include <QString>
#include <QTime>

// The rules of offering and naming a download, kept free of widgets.
namespace DownloadRules {

// Bytes a candidate must exceed to be offered: with the advertising filter
// on, the byte rate (7168 for mp3/wma, else 59733) times the seconds
// setting; with it off, 204800.
double SizeThreshold(const QString& url, bool adFilter, const QString& secondsText);

struct NameProposal
{
    QString name;      // without extension
    QString extension; // without dot
};
// "<site>_<name>". The name is the file name a Content-Disposition gave
// (dispositionName), else the URL's whole last path segment, percent-decoded,
// without query or fragment; the time of day only when nothing names the
// file. The extension is the name's own, else the one of a media
// Content-Type, else "flv".
// The file a download is of: the last part of the name given (a
// Content-Disposition's, the browser's), else of the URL's path,
// percent-decoded, without query; empty when nothing names one.
QString FileNameOf(const QString& url, const QString& givenName = {});
NameProposal ProposeName(const QString& url, const QTime& now, const QString& dispositionName = {},
                         const QString& contentType = {});
// The extension a media type stands for ("video/mp4" gives "mp4"), or empty.
QString ExtensionOfType(const QString& contentType);

// "Disk Space: 123.45GB": the figure cut (not rounded) after two decimals.
QString DiskSpaceText(double gigabytes);

// A name box text made safe to be a file name inside the target folder:
// characters a file name may not hold are replaced, and the result with its
// extension fits the file system's name length.
QString SafeFileName(const QString& name, const QString& extension);

// The name proposed for a stream, without extension: the page's last path
// segment, else the playlist's (or its folder's, for a generic name such as
// "master").
QString StreamName(const QString& manifestUrl, const QString& pageUrl);

// Whether a browser download of this file name (or, without one, of this
// URL's path) is of a type in the take-over list (".zip;.tar.gz;..."): the
// name ends with an entry, case-insensitively.
bool TakesOver(const QString& fileName, const QString& url, const QString& typesText);

inline const QString OriginalFormatPrefix = QStringLiteral("Original Format(No Conversion)(*.");
QString OriginalFormatEntry(const QString& extension);

} // namespace DownloadRules
