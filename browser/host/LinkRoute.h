#pragma once

#include <QByteArray>

#include <optional>

// Which way a message goes in the host, between the extension (native
// messages on standard input and output) and Tarvolo's browser link
// (frames on a local socket). The extension's versioned messages ("v")
// go to the link, except "start", which asks the host to start Tarvolo;
// its older, unversioned ones are heads for the capture relay. What comes
// from the link goes to the extension only when it is a versioned JSON
// object; anything else is dropped.
namespace LinkRoute {

enum class Way { Heads, Link, Start };

// The way of an extension's message. A take-over that cannot reach Tarvolo
// gets its refusal at once (answer), so that the browser keeps the
// download without waiting.
Way FromExtension(const QByteArray& json);
QByteArray RefusalWhileAway(const QByteArray& json);

// A frame from the link as a message for the extension, or none.
std::optional<QByteArray> ToExtension(const QByteArray& frame);

// The host's first frame on the link, and what it tells the extension
// when the link comes and goes.
QByteArray Hello(const QByteArray& origin, const QByteArray& browser);
QByteArray LinkState(bool up);

// A native message: a 4-byte length in the machine's byte order, then the JSON.
QByteArray NativeMessage(const QByteArray& json);

} // namespace LinkRoute
