// The converter's relay of ffmpeg's output: split into lines at CR and LF,
// with every time= rewritten in seconds. Nothing is lost or added but the
// rewritten times.
#include "ArgumentRewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string joined;
    converter::LineSplitter splitter([&joined](const std::string& line) { joined += line; });
    const auto* text = reinterpret_cast<const char*>(data);
    const size_t half = size / 2;
    splitter.feed(text, half);
    splitter.feed(text + half, size - half);
    splitter.finish();
    if (joined != std::string(text, size))
        std::abort();
    (void)converter::RewriteTimes(joined);
    return 0;
}
