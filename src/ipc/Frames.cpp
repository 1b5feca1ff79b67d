/*
 * Encodes and decodes frames of a four-byte length, most significant byte first, followed by the
 * text. The decoder keeps unconsumed bytes between feed calls, so a frame split across reads
 * completes on a later call.
 */
#include "Frames.h"

namespace tarvolo::ipc {

std::string EncodeFrame(std::string_view text)
{
    if (text.size() > kMaxFrame)
        return {};
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string frame;
    frame.reserve(4 + text.size());
    // For example, "hi" encodes as the bytes 00 00 00 02 followed by 'h' and 'i'.
    frame += char((n >> 24) & 0xff);
    frame += char((n >> 16) & 0xff);
    frame += char((n >> 8) & 0xff);
    frame += char(n & 0xff);
    frame += text;
    return frame;
}

std::vector<std::string> FrameDecoder::feed(const char* data, std::size_t size)
{
    std::vector<std::string> frames;
    // Once broken, every later feed stores nothing and returns no frames.
    if (m_broken)
        return frames;
    m_buffer.append(data, size);
    std::size_t pos = 0;
    while (m_buffer.size() - pos >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data() + pos);
        const std::uint32_t length =
            (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        // The length is checked before the body arrives, so a huge header cannot make the buffer
        // grow toward that length.
        if (length > kMaxFrame) {
            m_broken = true;
            m_buffer.clear();
            return frames;
        }
        // With the body incomplete, the loop stops and the bytes from pos on are kept for the next
        // feed.
        if (m_buffer.size() - pos - 4 < length)
            break;
        frames.emplace_back(m_buffer, pos + 4, length);
        pos += 4 + length;
    }
    // The consumed prefix is erased once per call, not once per frame.
    m_buffer.erase(0, pos);
    return frames;
}

} // namespace tarvolo::ipc
