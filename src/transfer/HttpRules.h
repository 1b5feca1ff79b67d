#pragma once

#include "JobError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

class QNetworkReply;
class QUrl;

// How every HTTP read of the program is made and how its answers are read:
// the request (never cached, redirects left to the caller, the browser's
// fields sent, a Cookie or Authorization only to the host it was given for),
// which redirects are refused, what an ended reply's failure stands for, and
// the fields of an answer's head. DownloaderIII and StreamFetch both keep to
// them.
namespace HttpRules {

using Headers = QList<QPair<QByteArray, QByteArray>>;

constexpr int MaxRedirects = 10;

QString UserAgent();
// The request for a URL: a Cookie or Authorization only to firstHost.
QNetworkRequest RequestFor(const QUrl& url, const Headers& headers, const QString& firstHost);
// Why a redirect from one URL to another is refused after `followed`
// earlier ones (another scheme, https to http, too many), or no error.
JobError RedirectRefusal(const QUrl& from, const QUrl& to, int followed);
// The failure an ended reply stands for: its HTTP status from 400 on, else
// its network error.
JobError ReplyError(const QNetworkReply* reply);
// The file name of a Content-Disposition value (filename*= of RFC 8187 wins
// over filename=), or empty; never more than the last part of a path.
QString FileNameFromDisposition(const QByteArray& value);
// What names this version of the file: its ETag, else its Last-Modified.
QByteArray Validator(const QNetworkReply* reply);
// The media type of a Content-Type, lower-cased, without parameters.
QString MediaType(const QByteArray& contentType);
// The first byte and the total of a "bytes FIRST-LAST/TOTAL" Content-Range;
// false when it is not one. The total is 0 when it is "*".
bool ParseContentRange(const QByteArray& value, qint64* first, qint64* total);
// Lets a reply go: nothing more of it reaches receiver, a reply still running
// is aborted (one that has ended is not: aborting it again makes Qt report
// an internal error), and it is deleted from the event loop.
void DropReply(QNetworkReply* reply, const QObject* receiver);

} // namespace HttpRules
