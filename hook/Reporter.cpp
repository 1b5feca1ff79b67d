/*
 * Frames text and writes it to a local stream socket, one frame at a time. send can be called from
 * any thread. It encodes on the caller's thread, then posts the queueing to the strand, where
 * connect, writeNext and reset also run, so the queue, the byte count and the flags are only
 * touched there. When a connect or write fails, reset closes the socket and discards everything
 * queued.
 */
#include "Reporter.h"

#include "ipc/Frames.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <cstring>

namespace capture {

namespace net = boost::asio;

Reporter::Reporter(net::io_context& io, std::string endpointPath)
    : m_strand(net::make_strand(io)), m_socket(m_strand), m_path(std::move(endpointPath))
{
}

void Reporter::send(std::string text)
{
    std::string frame = tarvolo::ipc::EncodeFrame(text);
    if (frame.empty())
        return; // over the frame limit: the endpoint would refuse it
    net::post(m_strand, [this, frame = std::move(frame)]() mutable {
        // A frame that would push the queue past MaxQueuedBytes is dropped whole. The queue is not
        // trimmed to make room for it.
        if (m_queuedBytes + frame.size() > MaxQueuedBytes)
            return;
        m_queuedBytes += frame.size();
        m_queue.push_back(std::move(frame));
        if (m_connected)
            writeNext();
        else
            connect();
    });
}

void Reporter::reset()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
    m_connected = false;
    m_busy = false;
    m_queue.clear();
    m_queuedBytes = 0;
}

void Reporter::connect()
{
    // m_busy covers both a pending connect and a pending write. A second connect therefore waits
    // for the first to complete.
    if (m_busy)
        return;
    // One attempt a second at most while the endpoint is missing.
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastAttempt < std::chrono::seconds(1)) {
        // Within the one-second window, everything queued is discarded, including the frame just
        // added, instead of being held for a later attempt.
        m_queue.clear();
        m_queuedBytes = 0;
        return;
    }
    m_lastAttempt = now;
    m_busy = true;
    m_socket.async_connect(net::local::stream_protocol::endpoint(m_path),
                           [this](const boost::system::error_code& ec) {
                               m_busy = false;
                               if (ec) {
                                   reset();
                                   return;
                               }
                               m_connected = true;
                               writeNext();
                           });
}

void Reporter::writeNext()
{
    if (m_busy || m_queue.empty())
        return;
    m_busy = true;
    net::async_write(m_socket, net::buffer(m_queue.front()),
                     [this](const boost::system::error_code& ec, std::size_t) {
                         m_busy = false;
                         if (ec) {
                             reset();
                             return;
                         }
                         // The front is popped only after its write completes, because async_write
                         // reads straight from that string's buffer.
                         m_queuedBytes -= m_queue.front().size();
                         m_queue.pop_front();
                         writeNext();
                     });
}

} // namespace capture
