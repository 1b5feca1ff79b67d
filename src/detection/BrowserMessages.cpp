/*
 * Turns the extension's JSON text into an Ask, and builds the JSON the program sends back. Parse
 * checks in order: the text is an object, "v" is a number at least Version, "type" is known, and
 * then the fields that type carries. It stops at the first failure and gives its reason. Each
 * outgoing builder cuts its texts to their bounds and passes the object through compact, which
 * stamps the version.
 */
#include "BrowserMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cmath>

using namespace Qt::StringLiterals;

namespace BrowserMessages {

namespace {

// Stores the reason only when a caller asked for one, and always returns false, so a check can end
// with return fail(...).
bool fail(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// A text field: absent gives empty; another JSON type or an overlong text fails.
bool text(const QJsonObject& o, const QString& key, int max, QString* out, QString* why)
{
    const QJsonValue value = o.value(key);
    if (value.isUndefined() || value.isNull()) {
        out->clear();
        return true;
    }
    // A number, bool, array or object under a text key fails the whole message; it is not read as
    // empty.
    if (!value.isString())
        return fail(why, key + u" is not a text"_s);
    *out = value.toString();
    // The bound counts UTF-16 units of the text: with MaxName 255, a 256-character name fails the
    // message.
    if (out->size() > max)
        return fail(why, key + u" is too long"_s);
    return true;
}

bool webUrl(const QString& text, QString* why)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s) || url.host().isEmpty())
        return fail(why, u"not an http(s) address"_s);
    return true;
}

QByteArray compact(QJsonObject o)
{
    // Inserted last, so the version always wins over any "v" the caller put in; o is a by-value
    // parameter, so the caller's object is untouched.
    o.insert(u"v"_s, Version);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

std::optional<Ask> Parse(const QByteArray& json, QString* why)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        fail(why, u"not a JSON object"_s);
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    // Later versions only add: what this reader knows of them holds.
    const QJsonValue v = o.value(u"v"_s);
    // A missing "v", a text "1" or a 0 fail; 1, 1.5 and 2 all pass, since a later version's
    // message still holds the fields read here.
    if (!v.isDouble() || v.toDouble() < Version) {
        fail(why, u"no version"_s);
        return std::nullopt;
    }
    static const QHash<QString, Ask::Kind> kinds = {{u"hello"_s, Ask::Kind::Hello},
                                                    {u"download"_s, Ask::Kind::Download},
                                                    {u"quick"_s, Ask::Kind::Quick},
                                                    {u"take-over"_s, Ask::Kind::TakeOver}};
    // A "type" that is absent or not a text reads as an empty string, so it is unknown.
    const auto kind = kinds.constFind(o.value(u"type"_s).toString());
    if (kind == kinds.cend()) {
        fail(why, u"unknown type"_s);
        return std::nullopt;
    }
    Ask ask;
    ask.kind = *kind;
    if (ask.kind == Ask::Kind::Hello) {
        // A hello carries only origin and browser; the address checks below never apply to it.
        if (!text(o, u"origin"_s, MaxText, &ask.origin, why) || !text(o, u"browser"_s, MaxText, &ask.browser, why))
            return std::nullopt;
        return ask;
    }
    QString referer, cookie, agent;
    const bool takeOver = ask.kind == Ask::Kind::TakeOver;
    // A take-over names its address "finalUrl" and its referrer "referrer", where download and
    // quick use "url" and "referer".
    const QString urlKey = takeOver ? u"finalUrl"_s : u"url"_s;
    if (!text(o, urlKey, MaxUrl, &ask.url, why) ||
        !text(o, takeOver ? u"referrer"_s : u"referer"_s, MaxUrl, &referer, why) ||
        !text(o, u"cookie"_s, MaxCookie, &cookie, why) || !text(o, u"userAgent"_s, MaxText, &agent, why) ||
        !text(o, u"name"_s, MaxName, &ask.name, why) || !text(o, u"mime"_s, MaxText, &ask.mime, why))
        return std::nullopt;
    // A take-over whose final URL is not known yet goes to its first one.
    if (takeOver && ask.url.isEmpty() && !text(o, u"url"_s, MaxUrl, &ask.url, why))
        return std::nullopt;
    // The address is the one field that must be a web address: an empty or non-http(s) url fails
    // the message.
    if (!webUrl(ask.url, why))
        return std::nullopt;
    // An unusable referer is dropped quietly rather than failing the message.
    if (!referer.isEmpty() && !webUrl(referer, nullptr))
        referer.clear(); // a page that is no web page is no Referer
    ask.stream = o.value(u"stream"_s).toBool(false);
    // An absent or non-numeric size gives -1. 9.0e15 lies below 2^53, so each accepted size
    // converts to a whole number of bytes; for example, 123.7 becomes 123.
    const double size = o.value(u"size"_s).toDouble(-1);
    ask.size = size >= 0 && size < 9.0e15 ? qint64(size) : -1;
    const double id = o.value(u"id"_s).toDouble(-1);
    // The id must be a whole, non-negative number, since the answer echoes it. 7 passes; 7.5, -1
    // or a missing id fail a take-over. Other kinds ignore id and keep 0.
    if (takeOver && !(id >= 0 && id < 9.0e15 && id == double(qint64(id)))) {
        fail(why, u"a take-over without its id"_s);
        return std::nullopt;
    }
    ask.id = takeOver ? qint64(id) : 0;
    ask.fields = RequestFields::Make({{"Referer", referer}, {"Cookie", cookie}, {"User-Agent", agent}});
    return ask;
}

QByteArray Settings(bool takeOver, const QString& types)
{
    return compact({{u"type"_s, u"settings"_s}, {u"takeOver"_s, takeOver}, {u"types"_s, types.left(MaxText)}});
}

QByteArray Media(const FoundMedia::Item& item)
{
    QJsonArray qualities;
    // At most MaxQualities entries are sent, each cut to 100 characters.
    for (const QString& quality : item.qualities.mid(0, MaxQualities))
        qualities.append(quality.left(100));
    // Indexed by the Mark value: None, Queued and Saved give "", "queued" and "saved".
    static const char* const marks[] = {"", "queued", "saved"};
    QJsonObject message{{u"type"_s, u"media"_s},
                    {u"url"_s, item.url.left(MaxUrl)},
                    {u"stream"_s, item.stream},
                    {u"name"_s, item.name.left(200)},
                    {u"format"_s, item.format.left(16)},
                    {u"size"_s, double(item.size)},
                    {u"approx"_s, item.approx},
                    {u"live"_s, item.live},
                    {u"duration"_s, std::round(item.duration)},
                    {u"qualities"_s, qualities},
                    {u"note"_s, item.note.left(300)},
                    {u"canDownload"_s, item.canDownload},
                    {u"mark"_s, QString::fromLatin1(marks[int(item.mark)])}};
    // A frame larger than MaxFrame bytes is left out, not cut, so the message stays within its
    // bound; as base64 the JPEG grows by about a third.
    if (!item.frame.isEmpty() && item.frame.size() <= MaxFrame)
        message.insert(u"frame"_s, QString::fromLatin1("data:image/jpeg;base64," + item.frame.toBase64()));
    return compact(message);
}

QByteArray Gone(const QString& url)
{
    return compact({{u"type"_s, u"gone"_s}, {u"url"_s, url.left(MaxUrl)}});
}

QByteArray TakeOverAnswer(qint64 id, bool ok, const QString& reason)
{
    // The id goes out as a JSON number, the same form it came in as.
    return compact({{u"type"_s, u"take-over"_s}, {u"id"_s, double(id)}, {u"ok"_s, ok}, {u"reason"_s, reason.left(300)}});
}

} // namespace BrowserMessages
