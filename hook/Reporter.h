#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <deque>
#include <string>

namespace capture {

// Sends captured heads to the program's message endpoint, one frame each
// (4-byte big-endian length, then the text). Frames are queued and written
// in the background; while the endpoint is missing, or when the program
// reads too slowly, heads are dropped rather than held.
class Reporter
{
public:
    static constexpr std::size_t MaxQueuedBytes = 4 * 1024 * 1024;

    Reporter(boost::asio::io_context& io, std::string endpointPath);

    // Thread-safe.
    void send(std::string text);

private:
    void connect();
    void writeNext();
    void reset();

    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
    boost::asio::local::stream_protocol::socket m_socket;
    std::string m_path;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_connected = false;
    bool m_busy = false;
    std::chrono::steady_clock::time_point m_lastAttempt{};
};

} // namespace capture
