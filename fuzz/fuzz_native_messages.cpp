// The native host's input: a stream of length-prefixed JSON messages from
// the browser, split, judged for the start rule and rebuilt into heads.
#include "HeadRebuild.h"
#include "MessageReader.h"
#include "ProgramStart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MessageReader reader(HeadRebuild::MaxMessage);
    const auto messages = reader.feed(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& message : messages) {
        // The start rule reads every message while Tarvolo is closed.
        (void)ProgramStart::MediaLike(message, {QStringLiteral(".mp4"), QStringLiteral(".flv")});
        if (const auto head = HeadRebuild::FromMessage(message)) {
            if (!head->endsWith("\r\n\r\n"))
                std::abort();
        }
    }
    // Each message on its own, too: the JSON reader sees every input.
    (void)HeadRebuild::FromMessage(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
