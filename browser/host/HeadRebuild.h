#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Turns a message of the browser extension into the head text the capture
// proxy reports for the same request, so that the program treats a request
// seen by the extension exactly like one seen by the proxy. An HTTPS request
// also gets "X-Forwarded-Proto: https", since a head does not name its scheme.
//
// Messages are JSON objects:
//   {"type":"request", "method":"GET", "url":"https://h:8443/p?q",
//    "headers":[{"name":"User-Agent","value":"..."}, ...]}
//   {"type":"redirect", "statusLine":"HTTP/1.1 302 Found", "url":"<the request>",
//    "location":"<raw Location>", "headers":[...]}
//   {"type":"stream", "url":"<the request>", "contentType":"application/dash+xml"}
//     (an answer whose Content-Type names an HLS playlist or DASH manifest)
namespace HeadRebuild {

// Largest message the host takes; larger ones are dropped.
constexpr quint32 MaxMessage = 1024 * 1024;

// The head text for one message, or none for a message that is not one of
// the three kinds or is malformed.
std::optional<QByteArray> FromMessage(const QByteArray& json);

// "host" or "host:port" (port only when it is not the scheme's default);
// IPv6 hosts in brackets.
QString HostHeader(const QString& url);

} // namespace HeadRebuild
