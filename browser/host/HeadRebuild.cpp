/*
 * Rebuilds the head text for a JSON message of one of three kinds, and refuses the whole message
 * when any piece fails a check. FromMessage first limits the size, then parses, then requires an
 * absolute http or https URL with a host. It builds a request line with a Host from HostHeader and
 * the message's headers, or a status line with an absolute Location and the other headers, or a
 * fixed 200 answer with Content-Location and Content-Type. Every name and value passes through
 * clean, so none can end a line or add one of its own.
 */
#include "HeadRebuild.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace HeadRebuild {

namespace {

// A header value or name may not carry a line break into the head.
bool clean(const QString& text)
{
    return !text.contains(u'\r') && !text.contains(u'\n') && !text.contains(QChar(0));
}

bool appendHeaders(QByteArray& out, const QJsonValue& headers, bool skipHost)
{
    // A missing headers field counts as none. Any other non-array, an entry that is not an object
    // (its name reads as empty), or one bad name or value rejects the whole message. Host is
    // skipped when the caller writes its own.
    if (!headers.isArray() && !headers.isUndefined())
        return false;
    for (const QJsonValue& entry : headers.toArray()) {
        const QJsonObject header = entry.toObject();
        const QString name = header.value(u"name"_s).toString();
        const QString value = header.value(u"value"_s).toString();
        if (name.isEmpty() || !clean(name) || !clean(value) || name.contains(u':'))
            return false;
        if (skipHost && name.compare(u"Host"_s, Qt::CaseInsensitive) == 0)
            continue;
        out += name.toUtf8() + ": " + value.toUtf8() + "\r\n";
    }
    return true;
}

} // namespace

QString HostHeader(const QString& url)
{
    const QUrl u(url);
    QString host = u.host(QUrl::FullyEncoded);
    if (host.contains(u':'))
        host = u'[' + host + u']';
    const int port = u.port();
    // Any other scheme has no default, so any explicit port is kept.
    const int standard = u.scheme() == u"https"_s ? 443 : u.scheme() == u"http"_s ? 80 : -1;
    if (port > 0 && port != standard)
        host += u':' + QString::number(port);
    return host;
}

std::optional<QByteArray> FromMessage(const QByteArray& json)
{
    if (json.size() > qsizetype(MaxMessage))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject message = doc.object();
    const QString type = message.value(u"type"_s).toString();
    const QUrl url(message.value(u"url"_s).toString(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) ||
        url.host().isEmpty())
        return std::nullopt;

    QByteArray out;
    if (type == u"request"_s) {
        const QString method = message.value(u"method"_s).toString();
        if (method.isEmpty() || !clean(method) || method.contains(u' '))
            return std::nullopt;
        QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty())
            target = "/";
        if (url.hasQuery())
            target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
        out = method.toUtf8() + ' ' + target + " HTTP/1.1\r\n";
        out += "Host: " + HostHeader(url.toString()).toUtf8() + "\r\n";
        // A head carries no scheme; this line tells the detector it was HTTPS.
        if (url.scheme() == u"https"_s)
            out += "X-Forwarded-Proto: https\r\n";
        if (!appendHeaders(out, message.value(u"headers"_s), true))
            return std::nullopt;
        out += "\r\n";
        return out;
    }
    if (type == u"redirect"_s) {
        const QString statusLine = message.value(u"statusLine"_s).toString();
        const QString location = message.value(u"location"_s).toString();
        if (!statusLine.startsWith(u"HTTP/"_s) || !clean(statusLine) || location.isEmpty() ||
            !clean(location))
            return std::nullopt;
        // A relative Location is resolved against the request, so that the
        // detector always gets an absolute URL.
        const QString absolute = url.resolved(QUrl(location)).toString(QUrl::FullyEncoded);
        out = statusLine.toUtf8() + "\r\n";
        out += "Location: " + absolute.toUtf8() + "\r\n";
        // Location entries are dropped because the resolved one is already written. Unlike a
        // request, a headers field that is not an array simply gives none here.
        QJsonArray rest;
        for (const QJsonValue& entry : message.value(u"headers"_s).toArray()) {
            if (entry.toObject().value(u"name"_s).toString().compare(u"Location"_s, Qt::CaseInsensitive) != 0)
                rest.append(entry);
        }
        if (!appendHeaders(out, rest, false))
            return std::nullopt;
        out += "\r\n";
        return out;
    }
    if (type == u"stream"_s) {
        // An answer that is a stream playlist by its Content-Type, whatever its URL.
        const QString contentType = message.value(u"contentType"_s).toString();
        if (contentType.isEmpty() || !clean(contentType))
            return std::nullopt;
        // The message's headers are not used for this kind.
        out = "HTTP/1.1 200 OK\r\nContent-Location: " + url.toString(QUrl::FullyEncoded).toUtf8() +
              "\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n";
        return out;
    }
    return std::nullopt;
}

} // namespace HeadRebuild
