/*
 * Tells message kinds apart with one test, versioned, which accepts a JSON object with a numeric
 * "v" and a string "type". That test decides both the way of an extension's message and whether a
 * link frame passes on unchanged. Messages the host writes itself go through compact, which sets
 * "v" to 1 and writes one-line JSON; NativeMessage puts the length in front.
 */
#include "LinkRoute.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

using namespace Qt::StringLiterals;

namespace LinkRoute {

namespace {

std::optional<QJsonObject> versioned(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value(u"v"_s).isDouble() || !o.value(u"type"_s).isString())
        return std::nullopt;
    return o;
}

QByteArray compact(QJsonObject o)
{
    o.insert(u"v"_s, 1);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

Way FromExtension(const QByteArray& json)
{
    // The heads are by far the most: a cheap look tells them apart.
    if (!json.contains("\"v\""))
        return Way::Heads;
    const std::optional<QJsonObject> o = versioned(json);
    if (!o)
        return Way::Heads;
    return o->value(u"type"_s).toString() == u"start"_s ? Way::Start : Way::Link;
}

QByteArray RefusalWhileAway(const QByteArray& json)
{
    const std::optional<QJsonObject> o = versioned(json);
    // Anything but a take-over with a numeric id gets an empty answer.
    if (!o || o->value(u"type"_s).toString() != u"take-over"_s || !o->value(u"id"_s).isDouble())
        return {};
    return compact({{u"type"_s, u"take-over"_s}, {u"id"_s, o->value(u"id"_s)}, {u"ok"_s, false},
                    {u"reason"_s, u"Tarvolo is not running"_s}});
}

std::optional<QByteArray> ToExtension(const QByteArray& frame)
{
    if (!versioned(frame))
        return std::nullopt;
    return frame;
}

QByteArray Hello(const QByteArray& origin, const QByteArray& browser)
{
    return compact({{u"type"_s, u"hello"_s},
                    {u"origin"_s, QString::fromUtf8(origin)},
                    {u"browser"_s, QString::fromUtf8(browser)}});
}

QByteArray LinkState(bool up)
{
    return compact({{u"type"_s, u"link"_s}, {u"up"_s, up}});
}

QByteArray NativeMessage(const QByteArray& json)
{
    const quint32 length = quint32(json.size());
    // The length is copied in host byte order, the same order MessageReader reads.
    QByteArray message(4, '\0');
    std::memcpy(message.data(), &length, 4);
    return message + json;
}

} // namespace LinkRoute
