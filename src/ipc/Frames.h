#pragma once

// The frames every local socket of the program carries: a 4-byte big-endian
// length, then that many bytes of UTF-8 text. A frame over kMaxFrame breaks
// the stream: nothing after it is trusted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolo::ipc {

inline constexpr std::uint32_t kMaxFrame = 64 * 1024;

// The frame of a text; empty when the text is over kMaxFrame.
std::string EncodeFrame(std::string_view text);

// Splits a byte stream into frames.
class FrameDecoder
{
public:
    // Appends received bytes; returns the texts of the frames they complete.
    std::vector<std::string> feed(const char* data, std::size_t size);
    bool broken() const { return m_broken; }
    // True while a frame has begun but not ended.
    bool midFrame() const { return !m_buffer.empty(); }

private:
    std::string m_buffer;
    bool m_broken = false;
};

} // namespace tarvolo::ipc
