#pragma once

// What the test origins (MiniOrigin, FolderOrigin, HttpsOrigin) read of a
// request and say of a file alike: one request head taken from a
// connection's buffer, its method, path and query, a field's value, and the
// Content-Type of a path.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

namespace OriginHttp {

// The first whole request head (through its blank line) taken off buffer;
// nothing while it has not all arrived.
inline std::optional<QByteArray> TakeHead(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    QByteArray head = buffer.left(end + 4);
    buffer.remove(0, end + 4);
    return head;
}

struct Target
{
    QByteArray method;
    QByteArray path; // as sent, without the query
    QByteArray query;
};

inline Target TargetOf(const QByteArray& head)
{
    const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
    Target t{line.value(0), line.value(1), {}};
    if (const qsizetype at = t.path.indexOf('?'); at >= 0) {
        t.query = t.path.mid(at + 1);
        t.path.truncate(at);
    }
    return t;
}

// The value of a field of a request head, or empty.
inline QByteArray Field(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The Content-Type a file of this name is served with.
inline QByteArray ContentTypeOf(const QByteArray& path)
{
    static const QList<QPair<QByteArray, QByteArray>> types = {
        {".m3u8", "application/vnd.apple.mpegurl"}, {".mpd", "application/dash+xml"}, {".ts", "video/mp2t"},
        {".mp4", "video/mp4"}, {".m4s", "video/mp4"}, {".flv", "video/x-flv"}, {".html", "text/html"},
        {".js", "text/javascript"}, {".zip", "application/zip"}};
    for (const auto& [extension, type] : types) {
        if (path.endsWith(extension))
            return type;
    }
    return "application/octet-stream";
}

} // namespace OriginHttp
