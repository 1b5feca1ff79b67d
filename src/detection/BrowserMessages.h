#pragma once

#include "FoundMedia.h"
#include "RequestFields.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The messages Tarvolo and its browser extension exchange through the
// native host, as compact JSON objects, each with a version "v" and a
// "type". A reader takes only what it knows: a message of another type, or
// without a version, or with a field out of its bounds, is ignored.
//
// From the extension:
//   {"v":1,"type":"hello","origin":"chrome-extension://…/","browser":"chromium"}
//     (the host's first message on a link)
//   {"v":1,"type":"download"|"quick","url":…,"stream":false,
//    "referer":…,"cookie":…,"userAgent":…}
//   {"v":1,"type":"take-over","id":7,"url":…,"finalUrl":…,"referrer":…,
//    "cookie":…,"userAgent":…,"name":"a.zip","mime":…,"size":123}
// To the extension:
//   {"v":1,"type":"settings","takeOver":false,"types":".zip;…"}
//   {"v":1,"type":"media","url":…,"stream":…,"name":…,"format":"MP4","size":…,
//    "approx":…,"live":…,"qualities":[…],"note":…,"canDownload":…,"mark":"queued",
//    "frame":"data:image/jpeg;base64,…"} (the frame once taken)
//   {"v":1,"type":"gone","url":…}
//   {"v":1,"type":"take-over","id":7,"ok":true,"reason":…}
namespace BrowserMessages {

constexpr int Version = 1;
constexpr int MaxUrl = 8192;
constexpr int MaxCookie = 16384;
constexpr int MaxText = 2048;
constexpr int MaxName = 255;
constexpr int MaxQualities = 20;
// A JPEG of the video, sent as a data URL: with every other field at its
// bound the message still fits one frame of the link.
constexpr int MaxFrame = 32 * 1024;

struct Ask
{
    enum class Kind { Hello, Download, Quick, TakeOver };
    Kind kind = Kind::Download;
    qint64 id = 0;   // of a take-over, echoed in the answer
    QString url;     // what to download: for a take-over, its final URL
    bool stream = false;
    QString name;    // the file name the browser chose (take-over)
    QString mime;
    qint64 size = -1;
    QString origin;  // hello: the extension's origin
    QString browser; // hello: the browser's program name
    RequestFields::Fields fields; // Referer, Cookie, User-Agent: in memory only
};

// The message, or none (with the reason) when it is not one to act on.
std::optional<Ask> Parse(const QByteArray& json, QString* why = nullptr);

QByteArray Settings(bool takeOver, const QString& types);
QByteArray Media(const FoundMedia::Item& item);
QByteArray Gone(const QString& url);
QByteArray TakeOverAnswer(qint64 id, bool ok, const QString& reason = {});

} // namespace BrowserMessages
