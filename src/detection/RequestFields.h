#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The fields of a captured request head that a download of the same URL
// must send again for the server to answer as it answered the browser: the
// page (Referer, Origin), the browser (User-Agent) and the login (Cookie,
// Authorization). They are held in memory only, with the candidate and its
// job, and never written, shown or logged.
namespace RequestFields {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// The kept fields of a request head ("GET ... HTTP/1.1" CR LF fields); none
// for a response head.
Fields FromHead(const QString& head);
// The value of a field, or empty.
QString Value(const Fields& fields, const QByteArray& name);
// Fields from given values; an empty value, or one with a line break or a
// NUL (which would smuggle fields into a head), is left out.
Fields Make(const QList<QPair<QByteArray, QString>>& given);

} // namespace RequestFields
