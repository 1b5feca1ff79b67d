#include "Proxy.h"

#include "HeadRules.h"
#include "Reporter.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <limits>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

namespace capture {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using beast::error_code;
using net::awaitable;
using net::redirect_error;
using net::use_awaitable;

namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kChunk = 256 * 1024;
// Bodies are streamed, so their size is not limited. (An empty optional would
// read as "no limit" but compares below every length in this Beast version.)
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
// Bodies from this size on are spliced between the sockets.
constexpr std::uint64_t kSpliceFrom = 1024 * 1024;

bool isTimeout(const error_code& ec)
{
    return ec == beast::error::timeout;
}

// The ways a kept-alive origin connection shows that the origin closed it.
bool isClosedByPeer(const error_code& ec)
{
    return ec == net::error::eof || ec == beast::http::error::end_of_stream ||
           ec == net::error::connection_reset || ec == net::error::broken_pipe ||
           ec == net::error::connection_aborted;
}

// True when an idle kept-alive connection can no longer carry a request:
// the origin has closed it (or sent something unasked) while it waited.
bool idleConnectionGone(tcp::socket& socket)
{
    char byte;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

// What the client is told when the origin cannot be reached or answers nothing.
std::string upstreamFailure(const error_code& ec)
{
    return isTimeout(ec) ? ErrorResponse(504, "Gateway Timeout", "the origin did not answer in time")
                         : ErrorResponse(502, "Bad Gateway", ec.message());
}

// Writes a whole text. Callers pass named strings: gcc 12 destroys a
// temporary argument of a co_await expression twice.
awaitable<void> sendText(beast::tcp_stream& stream, const std::string& text,
                         std::chrono::seconds timeout)
{
    error_code ec;
    stream.expires_after(timeout);
    co_await net::async_write(stream, net::buffer(text), redirect_error(use_awaitable, ec));
}

// Name lookup and connect, under one time-out.
awaitable<error_code> connectTo(beast::tcp_stream& stream, const Target& target,
                                std::chrono::seconds timeout)
{
    error_code ec;
    tcp::resolver resolver(stream.get_executor());
    stream.expires_after(timeout);
    const std::string service = std::to_string(target.port);
    const auto results =
        co_await resolver.async_resolve(target.host, service, redirect_error(use_awaitable, ec));
    if (ec)
        co_return ec;
    co_await stream.async_connect(results, redirect_error(use_awaitable, ec));
    if (!ec)
        stream.socket().set_option(tcp::no_delay(true), ec);
    co_return ec;
}

// Copies bytes one way until the source ends, then half-closes the sink.
awaitable<void> pump(std::shared_ptr<beast::tcp_stream> from, std::shared_ptr<beast::tcp_stream> to,
                     std::chrono::seconds idle)
{
    std::vector<char> buffer(kChunk);
    error_code ec;
    for (;;) {
        from->expires_after(idle);
        const std::size_t n =
            co_await from->async_read_some(net::buffer(buffer), redirect_error(use_awaitable, ec));
        if (n > 0) {
            to->expires_after(idle);
            error_code wec;
            co_await net::async_write(*to, net::buffer(buffer.data(), n),
                                      redirect_error(use_awaitable, wec));
            if (wec) {
                from->socket().close(wec);
                to->socket().close(wec);
                co_return;
            }
        }
        if (ec) {
            error_code ignored;
            if (ec == net::error::eof)
                to->socket().shutdown(tcp::socket::shutdown_send, ignored);
            else {
                from->socket().close(ignored);
                to->socket().close(ignored);
            }
            co_return;
        }
    }
}

// Relays bytes both ways between two connections until both directions end.
awaitable<void> tunnel(beast::tcp_stream& client, beast::tcp_stream& upstream,
                       beast::flat_buffer& toUpstream, beast::flat_buffer& toClient,
                       std::chrono::seconds idle)
{
    auto c = std::make_shared<beast::tcp_stream>(std::move(client));
    auto u = std::make_shared<beast::tcp_stream>(std::move(upstream));
    error_code ec;
    if (toUpstream.size() > 0) {
        co_await net::async_write(*u, toUpstream.data(), redirect_error(use_awaitable, ec));
        toUpstream.consume(toUpstream.size());
    }
    if (!ec && toClient.size() > 0) {
        co_await net::async_write(*c, toClient.data(), redirect_error(use_awaitable, ec));
        toClient.consume(toClient.size());
    }
    if (ec)
        co_return;
    auto executor = co_await net::this_coro::executor;
    net::co_spawn(executor, pump(u, c, idle), net::detached);
    co_await pump(c, u, idle);
}

// Streams one message body from `in` to `out` through a fixed buffer: memory
// stays bounded whatever the body's size, and a slow reader slows the writer.
// Returns the side that failed, if one did.
enum class Failed { None, Input, Output };

template <bool isRequest>
awaitable<Failed> relayMessage(beast::tcp_stream& out, beast::tcp_stream& in,
                               beast::flat_buffer& inBuffer,
                               beast::http::parser<isRequest, beast::http::buffer_body>& parser,
                               std::chrono::seconds timeout)
{
    namespace http = beast::http;
    // A buffer as large as the body needs, up to kChunk, held only while this
    // message is relayed: an idle keep-alive connection holds almost nothing.
    const auto length = parser.content_length();
    const std::size_t chunk = parser.is_done() ? 0
                              : length ? std::size_t(std::min<std::uint64_t>(*length, kChunk))
                                       : kChunk;
    std::vector<char> buffer(chunk);
    // Beast reads at most the free capacity of the input buffer at a time;
    // without room, a body would arrive a few hundred bytes per read.
    if (chunk > inBuffer.capacity() - inBuffer.size())
        inBuffer.reserve(inBuffer.size() + chunk);
    error_code ec;
    http::serializer<isRequest, http::buffer_body> serializer(parser.get());
    out.expires_after(timeout);
    co_await http::async_write_header(out, serializer, redirect_error(use_awaitable, ec));
    if (ec)
        co_return Failed::Output;
    do {
        auto& body = parser.get().body();
        if (!parser.is_done()) {
            body.data = buffer.data();
            body.size = buffer.size();
            in.expires_after(timeout);
            co_await http::async_read(in, inBuffer, parser, redirect_error(use_awaitable, ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec)
                co_return Failed::Input;
            body.size = buffer.size() - body.size;
            body.data = buffer.data();
            body.more = !parser.is_done();
        } else {
            body.data = nullptr;
            body.size = 0;
            body.more = false;
        }
        out.expires_after(timeout);
        co_await http::async_write(out, serializer, redirect_error(use_awaitable, ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec)
            co_return Failed::Output;
    } while (!parser.is_done() || !serializer.is_done());
    if (inBuffer.capacity() > 16 * 1024)
        inBuffer.shrink_to_fit();
    co_return Failed::None;
}

// Waits until the socket is ready, or the time-out passes (then false).
awaitable<bool> waitReady(tcp::socket& socket, tcp::socket::wait_type what,
                          std::chrono::seconds timeout)
{
    net::steady_timer timer(socket.get_executor());
    timer.expires_after(timeout);
    bool expired = false;
    timer.async_wait([&socket, &expired](const error_code& ec) {
        if (!ec) {
            expired = true;
            error_code ignored;
            socket.cancel(ignored);
        }
    });
    error_code ec;
    co_await socket.async_wait(what, redirect_error(use_awaitable, ec));
    timer.cancel();
    co_return !ec && !expired;
}

// Moves `remaining` body bytes from one socket to the other through a pipe
// with splice(2): the bytes never pass through this process's memory, which
// keeps a large download through the proxy nearly as fast as a direct one.
awaitable<Failed> spliceBody(tcp::socket& from, tcp::socket& to, std::uint64_t remaining,
                             std::chrono::seconds timeout)
{
    int pipe[2];
    if (::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        co_return Failed::Output;
    const int grown = ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
    const std::size_t capacity = grown > 0 ? std::size_t(grown) : 65536;
    error_code ec;
    from.native_non_blocking(true, ec);
    to.native_non_blocking(true, ec);
    std::size_t inPipe = 0;
    Failed result = Failed::None;
    while (remaining > 0 || inPipe > 0) {
        bool progressed = false;
        if (remaining > 0 && inPipe < capacity) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining, capacity - inPipe));
            const ssize_t n = ::splice(from.native_handle(), nullptr, pipe[1], nullptr, want,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                remaining -= std::uint64_t(n);
                inPipe += std::size_t(n);
                progressed = true;
            } else if (n == 0 || errno != EAGAIN) {
                result = Failed::Input; // the origin closed before the announced length
                break;
            }
        }
        if (inPipe > 0) {
            const ssize_t n = ::splice(pipe[0], nullptr, to.native_handle(), nullptr, inPipe,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                inPipe -= std::size_t(n);
                progressed = true;
            } else if (n == 0 || errno != EAGAIN) {
                result = Failed::Output;
                break;
            }
        }
        if (progressed)
            continue;
        const bool writable = inPipe > 0;
        if (!co_await waitReady(writable ? to : from,
                                writable ? tcp::socket::wait_write : tcp::socket::wait_read,
                                timeout)) {
            result = writable ? Failed::Output : Failed::Input;
            break;
        }
    }
    ::close(pipe[0]);
    ::close(pipe[1]);
    co_return result;
}

// Sends the response head, then a Content-Length body: what is already
// buffered first, the rest spliced straight from the origin's socket.
awaitable<Failed> spliceMessage(beast::tcp_stream& client, beast::tcp_stream& upstream,
                                beast::flat_buffer& upstreamBuffer,
                                const beast::http::response_header<>& head, std::uint64_t length,
                                std::chrono::seconds timeout)
{
    std::ostringstream text;
    text << head;
    const std::string serialized = text.str();
    error_code ec;
    client.expires_after(timeout);
    co_await net::async_write(client, net::buffer(serialized), redirect_error(use_awaitable, ec));
    if (ec)
        co_return Failed::Output;
    const std::size_t buffered = std::size_t(std::min<std::uint64_t>(upstreamBuffer.size(), length));
    if (buffered > 0) {
        co_await net::async_write(client, net::buffer(upstreamBuffer.data(), buffered),
                                  redirect_error(use_awaitable, ec));
        if (ec)
            co_return Failed::Output;
        upstreamBuffer.consume(buffered);
    }
    client.expires_never();
    upstream.expires_never();
    co_return co_await spliceBody(upstream.socket(), client.socket(), length - buffered, timeout);
}

} // namespace

struct Proxy::Impl
{
    explicit Impl(ProxyOptions o) : options(std::move(o)), reporter(io, options.endpointPath) {}

    awaitable<void> accept(tcp::acceptor& acceptor);
    awaitable<void> acceptRelay();
    awaitable<void> relaySession(net::local::stream_protocol::socket socket);
    bool openRelay();
    awaitable<void> session(tcp::socket socket);
    awaitable<void> connectMethod(beast::tcp_stream& client, beast::flat_buffer& buffer,
                                  const std::string& authority);

    void setError(std::string e)
    {
        std::lock_guard lock(mutex);
        lastError = std::move(e);
    }

    ProxyOptions options;
    net::io_context io;
    Reporter reporter;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::unique_ptr<net::local::stream_protocol::acceptor> relay;
    std::vector<std::thread> threads;
    mutable std::mutex mutex;
    std::string lastError;
    std::string where;
};

awaitable<void> Proxy::Impl::accept(tcp::acceptor& acceptor)
{
    for (;;) {
        error_code ec;
        tcp::socket socket(net::make_strand(io));
        co_await acceptor.async_accept(socket, redirect_error(use_awaitable, ec));
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec)
            continue; // a full file table and the like: keep serving the others
        socket.set_option(tcp::no_delay(true), ec);
        auto executor = socket.get_executor();
        net::co_spawn(executor, session(std::move(socket)), net::detached);
    }
}

awaitable<void> Proxy::Impl::connectMethod(beast::tcp_stream& client, beast::flat_buffer& buffer,
                                           const std::string& authority)
{
    const auto target = ParseAuthority(authority);
    if (!target) {
        const std::string reply = ErrorResponse(400, "Bad Request", "bad CONNECT target");
        co_await sendText(client, reply, options.ioTimeout);
        co_return;
    }
    beast::tcp_stream upstream(client.get_executor());
    const error_code ec = co_await connectTo(upstream, *target, options.connectTimeout);
    if (ec) {
        const std::string reply = upstreamFailure(ec);
        co_await sendText(client, reply, options.ioTimeout);
        co_return;
    }
    const std::string established = "HTTP/1.1 200 Connection Established\r\n\r\n";
    co_await sendText(client, established, options.ioTimeout);
    beast::flat_buffer none;
    co_await tunnel(client, upstream, buffer, none, options.tunnelIdle);
}

awaitable<void> Proxy::Impl::session(tcp::socket socket)
{
    namespace http = beast::http;
    beast::tcp_stream client(std::move(socket));
    beast::flat_buffer clientBuffer;
    beast::flat_buffer upstreamBuffer;
    std::optional<beast::tcp_stream> upstream;
    std::string upstreamKey;

    for (;;) {
        error_code ec;
        http::request_parser<http::buffer_body> request;
        request.header_limit(kHeadLimit);
        request.body_limit(kNoBodyLimit);
        client.expires_after(options.idleTimeout);
        co_await http::async_read_header(client, clientBuffer, request,
                                         redirect_error(use_awaitable, ec));
        if (ec == http::error::header_limit) {
            const std::string reply =
                ErrorResponse(431, "Request Header Fields Too Large", "request head over 64 KiB");
            co_await sendText(client, reply, options.ioTimeout);
            co_return;
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof || isTimeout(ec) ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted)
            co_return;
        if (ec) {
            const std::string reply = ErrorResponse(400, "Bad Request", ec.message());
            co_await sendText(client, reply, options.ioTimeout);
            co_return;
        }

        auto& head = request.get();
        if (head.method() == http::verb::connect) {
            const std::string authority(head.target());
            co_await connectMethod(client, clientBuffer, authority);
            co_return;
        }
        if (head.target() == kPacPath &&
            (head.method() == http::verb::get || head.method() == http::verb::head)) {
            // A browser set up with the proxy auto-configuration URL asks here.
            const std::string reply = PacResponse(options.port, head.method() == http::verb::get);
            co_await sendText(client, reply, options.ioTimeout);
            if (!head.keep_alive())
                co_return;
            continue;
        }
        const bool readOnly = head.method() == http::verb::get || head.method() == http::verb::head;
        // The capture test: the proxy answers its page and clip itself and
        // tells the program what reached it, never the heads.
        // Through the proxy it is asked at the test host, or at this proxy's
        // own address by a browser that sends even loopback requests here.
        const auto absolute = ParseAbsoluteUrl(head.target());
        const bool viaProxy = absolute && (absolute->host == tarvolo::ipc::kTestHost ||
                                           ((absolute->host == "127.0.0.1" || absolute->host == "localhost" ||
                                             absolute->host == "::1") &&
                                            absolute->port == options.port));
        if (const auto test = ParseTestPath(viaProxy ? std::string_view(absolute->path) : head.target());
            readOnly && test && (viaProxy || !absolute)) {
            if (viaProxy || !test->clip)
                reporter.send(std::string(tarvolo::ipc::kTestRouteMarker) + (viaProxy ? "proxy " : "page ") +
                              test->token);
            const std::string page = TestPage(test->token);
            const std::string* clip = options.testClip.empty() ? nullptr : &options.testClip;
            const std::string reply = test->clip ? OwnAnswer("video/mp4", clip, head.method() == http::verb::get)
                                                 : OwnAnswer("text/html; charset=utf-8", &page,
                                                             head.method() == http::verb::get);
            co_await sendText(client, reply, options.ioTimeout);
            if (!head.keep_alive() || (test->clip && !clip))
                co_return;
            continue;
        }
        const auto& target = absolute;
        if (!target) {
            const std::string reply =
                ErrorResponse(400, "Bad Request", "this proxy forwards absolute http:// requests");
            co_await sendText(client, reply, options.ioTimeout);
            co_return;
        }
        const bool clientKeepAlive = head.keep_alive();
        const bool clientHttp11 = head.version() >= 11;
        const bool upgrade = IsUpgradeRequest(head);
        const bool isHead = head.method() == http::verb::head;
        if (ExpectsContinue(head.base())) {
            // Answer the client's wait for "100 Continue" here, so that its
            // body comes along while the request is passed on.
            head.erase(http::field::expect);
            const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await sendText(client, interim, options.ioTimeout);
        }
        const std::string requestUrl(head.target());
        PrepareForOrigin(head.base(), *target, upgrade);
        reporter.send(RequestReport(head.base()));

        const std::string key = target->host + ':' + std::to_string(target->port);
        bool reused = upstream && key == upstreamKey && upstream->socket().is_open() &&
                      !idleConnectionGone(upstream->socket());
        // A request without a body that met a kept-alive connection the
        // origin had just closed is sent once more on a fresh connection, as
        // browsers do; the client never sees that the connection was stale.
        const auto method = head.method();
        const bool replayable = request.is_done() && !upgrade &&
                                (method == http::verb::get || method == http::verb::head ||
                                 method == http::verb::options);
        std::string replay;
        if (reused && replayable) {
            std::ostringstream text;
            text << head.base();
            replay = text.str();
        }
        const auto connectFresh = [&]() -> awaitable<error_code> {
            upstream.emplace(client.get_executor());
            upstreamBuffer.clear();
            upstreamKey = key;
            const error_code failed = co_await connectTo(*upstream, *target, options.connectTimeout);
            if (failed)
                upstream.reset();
            co_return failed;
        };
        const auto sendAgain = [&]() -> awaitable<error_code> {
            reused = false;
            error_code failed = co_await connectFresh();
            if (failed)
                co_return failed;
            upstream->expires_after(options.ioTimeout);
            co_await net::async_write(*upstream, net::buffer(replay), redirect_error(use_awaitable, failed));
            co_return failed;
        };
        if (!reused) {
            ec = co_await connectFresh();
            if (ec) {
                const std::string reply = upstreamFailure(ec);
                co_await sendText(client, reply, options.ioTimeout);
                co_return;
            }
        }

        const Failed sent =
            co_await relayMessage(*upstream, client, clientBuffer, request, options.ioTimeout);
        if (sent == Failed::Input)
            co_return; // the client went away or sent a broken body
        if (sent == Failed::Output) {
            ec = reused && replayable ? co_await sendAgain() : error_code(net::error::eof);
            if (ec) {
                const std::string reply = ErrorResponse(502, "Bad Gateway", "the origin closed");
                co_await sendText(client, reply, options.ioTimeout);
                co_return;
            }
        }

        // Interim responses are passed on; the final one follows.
        for (;;) {
            http::response_parser<http::buffer_body> response;
            response.header_limit(kHeadLimit);
            response.body_limit(kNoBodyLimit);
            if (isHead)
                response.skip(true);
            upstream->expires_after(options.ioTimeout);
            co_await http::async_read_header(*upstream, upstreamBuffer, response,
                                             redirect_error(use_awaitable, ec));
            if (ec && reused && replayable && isClosedByPeer(ec) && upstreamBuffer.size() == 0) {
                // Closed before any byte of the answer: the request never reached the origin.
                ec = co_await sendAgain();
                if (!ec)
                    continue;
            }
            if (ec) {
                const std::string reply = upstreamFailure(ec);
                co_await sendText(client, reply, options.ioTimeout);
                co_return;
            }
            reused = false; // the origin answered: this request is not sent again
            auto& res = response.get();
            const unsigned status = res.result_int();
            if (status == 101 && upgrade) {
                StripHopByHop(res, true);
                std::ostringstream switching;
                switching << res.base();
                const std::string reply = switching.str();
                co_await sendText(client, reply, options.ioTimeout);
                co_await tunnel(client, *upstream, clientBuffer, upstreamBuffer,
                                options.tunnelIdle);
                co_return;
            }
            if (status >= 100 && status < 200) {
                StripHopByHop(res, false);
                std::ostringstream interim;
                interim << res.base();
                const std::string reply = interim.str();
                co_await sendText(client, reply, options.ioTimeout);
                continue;
            }
            if (auto report = RedirectReport(res.base(), requestUrl))
                reporter.send(std::move(*report));
            else if (auto stream = StreamReport(res.base(), requestUrl))
                reporter.send(std::move(*stream));

            const bool originKeepAlive = res.keep_alive() && !response.need_eof();
            const bool closeDelimited = !isHead && status != 204 && status != 304 &&
                                        !res.has_content_length() && !res.chunked();
            StripHopByHop(res, false);
            res.version(clientHttp11 ? 11 : 10);
            bool keepClient = clientKeepAlive;
            if (closeDelimited) {
                // The origin ends this body by closing; a 1.1 client gets it
                // chunked so its connection can stay open.
                if (clientHttp11)
                    res.chunked(true);
                else
                    keepClient = false;
            }
            res.keep_alive(keepClient);

            // Large bodies of known length are spliced; the rest goes through
            // the parser, which re-frames chunked and close-delimited bodies.
            const auto length = response.content_length();
            const bool splice = !isHead && !res.chunked() && length && *length >= kSpliceFrom;
            Failed relayed = Failed::None;
            if (splice)
                relayed = co_await spliceMessage(client, *upstream, upstreamBuffer, res.base(),
                                                 *length, options.ioTimeout);
            else
                relayed = co_await relayMessage(client, *upstream, upstreamBuffer, response,
                                                options.ioTimeout);
            if (relayed != Failed::None || !originKeepAlive) {
                upstream.reset();
                upstreamBuffer.clear();
            }
            if (relayed != Failed::None || !keepClient) {
                error_code ignored;
                client.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
            break;
        }
    }
}

// The relay: the native host of the browser extension connects here and
// sends heads framed as for the program's endpoint; each is reported on.
bool Proxy::Impl::openRelay()
{
    if (options.relayPath.empty())
        return false;
    // Only a private folder of this user will do.
    const std::string folder = options.relayPath.substr(0, options.relayPath.rfind('/'));
    if (!tarvolo::ipc::IsPrivateFolder(folder))
        return false;
    ::unlink(options.relayPath.c_str()); // a file left by a crash
    error_code ec;
    auto acceptor = std::make_unique<net::local::stream_protocol::acceptor>(net::make_strand(io));
    const net::local::stream_protocol::endpoint endpoint(options.relayPath);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        ::chmod(options.relayPath.c_str(), 0600);
    if (!ec)
        acceptor->listen(16, ec);
    if (ec)
        return false;
    relay = std::move(acceptor);
    return true;
}

awaitable<void> Proxy::Impl::acceptRelay()
{
    for (;;) {
        error_code ec;
        net::local::stream_protocol::socket socket(net::make_strand(io));
        co_await relay->async_accept(socket, redirect_error(use_awaitable, ec));
        if (ec == net::error::operation_aborted || !relay->is_open())
            co_return;
        if (ec)
            continue;
        if (!tarvolo::ipc::PeerIsSameUser(socket.native_handle()))
            continue; // another user's process: closed unread
        auto executor = socket.get_executor();
        net::co_spawn(executor, relaySession(std::move(socket)), net::detached);
    }
}

awaitable<void> Proxy::Impl::relaySession(net::local::stream_protocol::socket socket)
{
    tarvolo::ipc::FrameDecoder frames;
    std::array<char, 16 * 1024> buffer{};
    error_code ec;
    for (;;) {
        const std::size_t n =
            co_await socket.async_read_some(net::buffer(buffer), redirect_error(use_awaitable, ec));
        for (std::string& frame : frames.feed(buffer.data(), n))
            reporter.send(std::move(frame));
        if (ec || frames.broken())
            co_return; // closed, or broken framing: the peer loses its connection
    }
}

Proxy::Proxy(ProxyOptions options) : d(std::make_unique<Impl>(std::move(options))) {}

Proxy::~Proxy()
{
    stop();
}

bool Proxy::start()
{
    std::string bound;
    std::string failure;
    for (const char* address : {"127.0.0.1", "::1"}) {
        error_code ec;
        const tcp::endpoint endpoint(net::ip::make_address(address), d->options.port);
        auto acceptor = std::make_unique<tcp::acceptor>(net::make_strand(d->io));
        acceptor->open(endpoint.protocol(), ec);
        if (!ec)
            acceptor->set_option(net::socket_base::reuse_address(true), ec);
        if (!ec && endpoint.address().is_v6())
            acceptor->set_option(net::ip::v6_only(true), ec);
        if (!ec)
            acceptor->bind(endpoint, ec);
        if (!ec)
            acceptor->listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            if (failure.empty())
                failure = std::string("port ") + std::to_string(d->options.port) + " on " +
                          address + ": " + ec.message();
            continue;
        }
        if (bound.empty())
            bound = address;
        d->acceptors.push_back(std::move(acceptor));
    }
    // IPv4 loopback is what browsers are pointed at: without it capture is off.
    if (d->acceptors.empty() ||
        !d->acceptors.front()->local_endpoint().address().is_v4()) {
        d->acceptors.clear();
        d->setError(failure.empty() ? "cannot listen" : failure);
        return false;
    }
    {
        std::lock_guard lock(d->mutex);
        d->where = bound + " port " + std::to_string(d->options.port);
        d->lastError.clear();
    }
    for (auto& acceptor : d->acceptors)
        net::co_spawn(acceptor->get_executor(), d->accept(*acceptor), net::detached);
    if (d->openRelay())
        net::co_spawn(d->relay->get_executor(), d->acceptRelay(), net::detached);
    for (int i = 0; i < std::max(1, d->options.threads); ++i)
        d->threads.emplace_back([this] { d->io.run(); });
    return true;
}

void Proxy::stop()
{
    if (d->threads.empty())
        return;
    d->io.stop();
    for (auto& thread : d->threads)
        thread.join();
    d->threads.clear();
    d->acceptors.clear();
    if (d->relay) {
        d->relay.reset();
        ::unlink(d->options.relayPath.c_str());
    }
}

std::string Proxy::error() const
{
    std::lock_guard lock(d->mutex);
    return d->lastError;
}

std::string Proxy::listening() const
{
    std::lock_guard lock(d->mutex);
    return d->where;
}

std::uint16_t Proxy::port() const
{
    std::lock_guard lock(d->mutex);
    return d->where.empty() ? 0 : d->options.port;
}

} // namespace capture
