// Feeds arbitrary bytes to the endpoint's frame reader in chunks whose sizes
// the input chooses, and checks what it hands out.
#include "detection/FrameReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FrameReader reader;
    size_t pos = 0;
    while (pos < size && !reader.broken()) {
        const size_t chunk = qMin<size_t>(size - pos, 1 + data[pos] % 97);
        const auto frames = reader.feed(reinterpret_cast<const char*>(data + pos), qsizetype(chunk));
        for (const QByteArray& frame : frames) {
            if (quint32(frame.size()) > FrameReader::MaxFrame)
                std::abort();
        }
        pos += chunk;
    }
    return 0;
}
