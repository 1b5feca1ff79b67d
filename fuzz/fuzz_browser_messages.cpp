// The program's side of the browser link: frames from a native host, each a
// versioned message from the extension. Whatever comes in, an ask names an
// http(s) address and carries no request field that could smuggle another.
#include "detection/BrowserMessages.h"
#include "detection/FrameReader.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const QByteArray& json)
{
    const auto ask = BrowserMessages::Parse(json);
    if (!ask || ask->kind == BrowserMessages::Ask::Kind::Hello)
        return;
    const QUrl url(ask->url);
    if (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https"))
        std::abort();
    if (ask->url.size() > BrowserMessages::MaxUrl || ask->size < -1)
        std::abort();
    for (const auto& [name, value] : ask->fields) {
        if (value.isEmpty() || value.contains('\r') || value.contains('\n') || value.contains('\0'))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    check(bytes);
    FrameReader reader;
    for (const QByteArray& frame : reader.feed(bytes))
        check(frame);
    return 0;
}
