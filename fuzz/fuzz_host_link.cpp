// The native host's routing between the extension and Tarvolo's browser
// link: every message of the extension finds its way, a refusal is a
// versioned take-over answer, and only versioned JSON objects from the link
// reach the extension, unchanged.
#include "LinkRoute.h"
#include "ipc/Frames.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)LinkRoute::FromExtension(bytes);
    const QByteArray refusal = LinkRoute::RefusalWhileAway(bytes);
    if (!refusal.isEmpty()) {
        const QJsonObject o = QJsonDocument::fromJson(refusal).object();
        if (o.value(QStringLiteral("ok")).toBool(true) || o.value(QStringLiteral("v")).toInt() != 1)
            std::abort();
    }
    tarvolo::ipc::FrameDecoder decoder;
    for (const std::string& frame : decoder.feed(reinterpret_cast<const char*>(data), size)) {
        const QByteArray text = QByteArray::fromStdString(frame);
        if (const auto message = LinkRoute::ToExtension(text)) {
            if (*message != text || !QJsonDocument::fromJson(*message).isObject())
                std::abort();
            const QByteArray native = LinkRoute::NativeMessage(*message);
            if (native.size() != message->size() + 4)
                std::abort();
        }
    }
    return 0;
}
