/*
 * Holds the HTTP rules the transfer engine follows. RequestFor builds each request with no cache,
 * manual redirects and the caller's fields, keeping Cookie and Authorization on the first host.
 * RedirectRefusal judges each hop the caller follows. ReplyError turns a finished answer into a
 * JobError. The parsers read a file name, a validator, a media type and a Content-Range from
 * answer fields, and DropReply detaches and ends an answer.
 */
#include "HttpRules.h"

#include <QNetworkReply>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace HttpRules {

namespace {

// Field names match without regard to case, so "cookie" or "AUTHORIZATION" are held back too.
bool isSecret(const QByteArray& name)
{
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

} // namespace

QString UserAgent()
{
    return u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/131.0.0.0 Safari/537.36"_s;
}

QNetworkRequest RequestFor(const QUrl& url, const Headers& headers, const QString& firstHost)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A 3xx answer comes back to the caller unfollowed, so every hop passes through
    // RedirectRefusal and gets a request built again for its own host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Cache-Control", "no-cache");
    // Only the host is compared, not scheme or port. After a hop from host a to host b, Referer
    // and User-Agent still go, but Cookie and Authorization do not.
    const bool sameHost = url.host() == firstHost;
    // A raw field the caller gives with the same name replaces the Accept or Cache-Control set
    // above.
    for (const auto& [name, value] : std::as_const(headers)) {
        if (!sameHost && isSecret(name))
            continue;
        request.setRawHeader(name, value);
    }
    return request;
}

JobError RedirectRefusal(const QUrl& from, const QUrl& to, int followed)
{
    // An empty JobError means the hop may be followed. The scheme is judged before the count, so a
    // redirect to another scheme is named as such even past the limit.
    if (to.scheme() != u"http"_s && to.scheme() != u"https"_s)
        return JobError::make(ErrorKind::Redirects, u"refused a redirect to %1"_s.arg(to.scheme()));
    if (from.scheme() == u"https"_s && to.scheme() == u"http"_s)
        return JobError::make(ErrorKind::Redirects, u"refused a redirect from https to http"_s);
    if (followed >= MaxRedirects)
        return JobError::make(ErrorKind::Redirects, u"too many redirects"_s);
    return {};
}

JobError ReplyError(const QNetworkReply* reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP status of 400 or more wins over the network error. With no HTTP answer the status
    // reads as 0 and the switch below decides.
    if (code >= 400) {
        return JobError::make(ErrorKind::HttpStatus,
                              u"HTTP %1 %2"_s.arg(code).arg(
                                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                              code);
    }
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return JobError::make(ErrorKind::Network, u"connection refused"_s);
    case QNetworkReply::RemoteHostClosedError:
        return JobError::make(ErrorKind::Network, u"connection closed by the server"_s);
    case QNetworkReply::HostNotFoundError:
        return JobError::make(ErrorKind::NoSuchHost, u"host not found"_s);
    case QNetworkReply::TimeoutError:
        return JobError::make(ErrorKind::Timeout, u"timed out"_s);
    case QNetworkReply::SslHandshakeFailedError:
        return JobError::make(ErrorKind::Tls, u"TLS error: %1"_s.arg(reply->errorString()));
    default:
        return JobError::make(ErrorKind::Network, reply->errorString());
    }
}

QString FileNameFromDisposition(const QByteArray& value)
{
    // Parameters split at ';' outside quotes.
    QList<QByteArray> params;
    QByteArray current;
    bool quoted = false;
    // A backslash inside quotes keeps the next byte with it, so an escaped quote neither ends the
    // quoting nor splits. For example, attachment; filename="a;b.txt" gives "attachment" and
    // filename="a;b.txt".
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '"')
            quoted = !quoted;
        if (c == '\\' && quoted && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == ';' && !quoted) {
            params << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    params << current.trimmed();
    QString plain, extended;
    for (const QByteArray& param : std::as_const(params)) {
        const qsizetype eq = param.indexOf('=');
        // Skips parameters with no '=' or an empty name, such as "attachment".
        if (eq <= 0)
            continue;
        const QByteArray name = param.left(eq).trimmed().toLower();
        QByteArray v = param.mid(eq + 1).trimmed();
        // The filename* value is used whenever present, whatever the order. For
        // UTF-8''na%C3%AFve.txt the quotes fall at 5 and 6, the charset is utf-8, and the name is
        // naïve.txt. Other charsets are read as Latin-1, and the language part is ignored.
        if (name == "filename*") {
            // RFC 8187: charset'language'percent-encoded
            const qsizetype first = v.indexOf('\'');
            const qsizetype second = first >= 0 ? v.indexOf('\'', first + 1) : -1;
            if (second < 0)
                continue;
            const QByteArray charset = v.left(first).toLower();
            const QByteArray bytes = QByteArray::fromPercentEncoding(v.mid(second + 1));
            extended = charset == "utf-8" ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        } else if (name == "filename") {
            // A quoted value loses its quotes and escapes, so "a\"b" becomes a"b. An unquoted
            // value is taken as it stands.
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
                v = v.mid(1, v.size() - 2);
                QByteArray unescaped;
                for (qsizetype i = 0; i < v.size(); ++i) {
                    if (v.at(i) == '\\' && i + 1 < v.size())
                        ++i;
                    unescaped += v.at(i);
                }
                v = unescaped;
            }
            plain = QString::fromUtf8(v);
        }
    }
    QString name = extended.isEmpty() ? plain : extended;
    // Only the last part of a path: a name never names a folder.
    name = name.section(u'/', -1).section(u'\\', -1).trimmed();
    return name == u"."_s || name == u".."_s ? QString() : name;
}

QByteArray Validator(const QNetworkReply* reply)
{
    const QByteArray etag = reply->rawHeader("ETag");
    return etag.isEmpty() ? reply->rawHeader("Last-Modified") : etag;
}

QString MediaType(const QByteArray& contentType)
{
    return QString::fromLatin1(contentType).section(u';', 0, 0).trimmed().toLower();
}

bool ParseContentRange(const QByteArray& value, qint64* first, qint64* total)
{
    const qsizetype space = value.indexOf(' '), dash = value.indexOf('-'), slash = value.indexOf('/');
    // For "bytes 100-199/1000", first is 100 and total is 1000; the end byte is not read. A total
    // of "*" does not parse and leaves total at 0.
    if (!value.startsWith("bytes") || space < 0 || dash < space || slash < dash)
        return false;
    bool ok = false;
    *first = value.mid(space + 1, dash - space - 1).toLongLong(&ok);
    if (!ok)
        return false;
    *total = value.mid(slash + 1).toLongLong();
    return true;
}

void DropReply(QNetworkReply* reply, const QObject* receiver)
{
    if (!reply)
        return;
    // Disconnecting first keeps the signals from the abort from reaching receiver. deleteLater
    // lets a call made from one of the reply's own signals return first.
    reply->disconnect(receiver);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

} // namespace HttpRules
