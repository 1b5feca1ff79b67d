// The capture proxy (Core.dll, loaded as the program loads it) against a
// loopback origin: bulk throughput through the proxy against the same
// download made directly (both with curl), the added latency of small
// requests over keep-alive, 1,000 concurrent keep-alive connections, 500
// browser-like connections while large downloads pass, and the memory a slow
// reader of a large body costs.
//
// Usage: bench_proxy [seconds for the concurrency run, default 10]

#include "ipc/Endpoint.h"

#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono;

namespace {

// 2^30 bytes is the size of the /big body; curlSpeed counts a download only when exactly this many
// bytes arrived.
constexpr std::uint64_t kBig = std::uint64_t(1) << 30;
// Sixteen bytes, matching the Content-Length of every small reply and the 16 bytes each client
// strips after a head.
const std::string kSmallBody = "0123456789abcdef";

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // atol skips the spaces after the label and stops at " kB", leaving the number of KiB.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Origin: GET /big answers 1 GiB, anything else 16 bytes; keep-alive.
net::awaitable<void> originSession(tcp::socket socket)
{
    // One shared 1 MiB block, written 1024 times, gives the 1 GiB body.
    static const std::string block(1 << 20, 'x');
    std::string buffer;
    try {
        for (;;) {
            const std::size_t end = co_await net::async_read_until(
                socket, net::dynamic_buffer(buffer), "\r\n\r\n", net::use_awaitable);
            // Only a head starting exactly "GET /big " gets the large body; every other head,
            // whatever its method or target, gets the small reply.
            const bool big = buffer.compare(0, 9, "GET /big ") == 0;
            // read_until may have read past the blank line, so only the head is erased and any
            // pipelined request stays at the front of the buffer.
            buffer.erase(0, end);
            if (big) {
                const std::string head =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig) + "\r\n\r\n";
                co_await net::async_write(socket, net::buffer(head), net::use_awaitable);
                for (std::uint64_t sent = 0; sent < kBig; sent += block.size())
                    co_await net::async_write(socket, net::buffer(block), net::use_awaitable);
            } else {
                const std::string reply =
                    "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + kSmallBody;
                co_await net::async_write(socket, net::buffer(reply), net::use_awaitable);
            }
        }
    } catch (...) {
    }
}

net::awaitable<void> originAccept(tcp::acceptor& acceptor)
{
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(net::use_awaitable);
        // Disables Nagle's algorithm so small replies are not held back, which would inflate the
        // measured latency.
        socket.set_option(tcp::no_delay(true));
        auto executor = socket.get_executor();
        net::co_spawn(executor, originSession(std::move(socket)), net::detached);
    }
}

// The program's endpoint: takes the frames and drops them.
net::awaitable<void> endpointDrain(net::local::stream_protocol::acceptor& acceptor)
{
    for (;;) {
        // Each accepted connection gets its own reader that discards everything, so the writer on
        // the other end never blocks on a full socket.
        auto socket = co_await acceptor.async_accept(net::use_awaitable);
        auto executor = socket.get_executor();
        net::co_spawn(
            executor,
            [s = std::move(socket)]() mutable -> net::awaitable<void> {
                char buf[65536];
                try {
                    for (;;)
                        co_await s.async_read_some(net::buffer(buf), net::use_awaitable);
                } catch (...) {
                }
            },
            net::detached);
    }
}

double curlSpeed(const std::string& url, const std::string& proxy)
{
    const std::string cmd = "curl -s -o /dev/null --noproxy '' " +
                            (proxy.empty() ? std::string() : "-x " + proxy + " ") +
                            "-w '%{speed_download} %{size_download}' " + url;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    double speed = 0, size = 0;
    if (pipe) {
        // Output that does not parse as two numbers counts as speed 0.
        if (std::fscanf(pipe, "%lf %lf", &speed, &size) != 2)
            speed = 0;
        ::pclose(pipe);
    }
    // A transfer cut short returns 0, which the reports print as 0 MiB/s.
    return size == double(kBig) ? speed : 0;
}

// Median time of one small request over one keep-alive connection.
double medianMicros(tcp::endpoint to, const std::string& target, int count)
{
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(to);
    socket.set_option(tcp::no_delay(true));
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: origin\r\n\r\n";
    std::vector<double> times;
    std::string buffer;
    for (int i = 0; i < count; ++i) {
        const auto start = steady_clock::now();
        net::write(socket, net::buffer(request));
        const std::size_t end = net::read_until(socket, net::dynamic_buffer(buffer), "\r\n\r\n");
        buffer.erase(0, end);
        // Part of the 16-byte body may already have arrived with the head: with 10 bytes buffered,
        // only 6 more are read.
        if (buffer.size() < 16)
            net::read(socket, net::dynamic_buffer(buffer), net::transfer_exactly(16 - buffer.size()));
        buffer.erase(0, 16);
        times.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 3000 samples this is the value at index 1500, the upper of the two middle ones.
    return times[times.size() / 2];
}

// Counters shared by every client coroutine of one run, read once that run's io_context has
// returned.
struct LoadResult
{
    std::atomic<long> requests{0};
    std::atomic<long> errors{0};
};

// One keep-alive connection asking for target until keepGoing says no; a
// browser-like client sends a browser's headers and pauses between requests.
net::awaitable<void> loadClient(tcp::endpoint proxy, std::string target, std::function<bool()> keepGoing,
                                LoadResult& result, std::string headers = {},
                                milliseconds pause = milliseconds(0))
{
    auto executor = co_await net::this_coro::executor;
    tcp::socket socket(executor);
    net::steady_timer timer(executor);
    try {
        co_await socket.async_connect(proxy, net::use_awaitable);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: origin\r\n" + headers + "\r\n";
        std::string buffer;
        // keepGoing is checked only between requests, so a request in flight when time is up still
        // completes and counts.
        while (keepGoing()) {
            // The pause comes before every request, the first one included.
            if (pause.count() > 0) {
                timer.expires_after(pause);
                co_await timer.async_wait(net::use_awaitable);
            }
            co_await net::async_write(socket, net::buffer(request), net::use_awaitable);
            const std::size_t headEnd = co_await net::async_read_until(
                socket, net::dynamic_buffer(buffer), "\r\n\r\n", net::use_awaitable);
            // A reply whose status line does not start with "HTTP/1.1 200" counts as an error, but
            // its 16 bytes are still consumed and the client carries on.
            if (buffer.compare(0, 12, "HTTP/1.1 200") != 0)
                ++result.errors;
            buffer.erase(0, headEnd);
            if (buffer.size() < 16)
                co_await net::async_read(socket, net::dynamic_buffer(buffer),
                                         net::transfer_exactly(16 - buffer.size()),
                                         net::use_awaitable);
            buffer.erase(0, 16);
            ++result.requests;
        }
    } catch (...) {
        // Any exception, such as a refused connection or a closed socket, ends this client with
        // one error.
        ++result.errors;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int loadSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    namespace fs = std::filesystem;
    // The directory is named by process id, so two runs at once do not share files.
    const fs::path dir = fs::temp_directory_path() / ("bench_proxy." + std::to_string(::getpid()));
    fs::create_directories(dir / "run");
    // XDG_RUNTIME_DIR is pointed at an owner-only directory inside dir before EndpointPath is
    // called or the library is loaded.
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    fs::copy_file(CORE_DLL_PATH, dir / "Core.dll");

    net::io_context originIo;
    // Port 0 lets the system choose a free port, which is read back on the next line.
    tcp::acceptor origin(originIo, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const auto originPort = origin.local_endpoint().port();
    net::co_spawn(originIo, originAccept(origin), net::detached);
    // The endpoint path is derived from this process id, the same id later given to StartHook.
    net::local::stream_protocol::acceptor endpoint(
        originIo, net::local::stream_protocol::endpoint(tarvolo::ipc::EndpointPath(::getpid())));
    net::co_spawn(originIo, endpointDrain(endpoint), net::detached);
    std::thread originThread([&] { originIo.run(); });

    // Binds and then closes a socket only to learn a free port, which setting.ini then hands to
    // the proxy.
    tcp::acceptor probe(originIo, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const auto proxyPort = probe.local_endpoint().port();
    probe.close();
    std::ofstream(dir / "setting.ini") << "[Monitor]\nCapture proxy port=" << proxyPort << "\n";

    // RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here rather
    // than mid-run.
    void* core = ::dlopen((dir / "Core.dll").c_str(), RTLD_NOW);
    if (!core) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 1;
    }
    auto start = reinterpret_cast<void (*)(std::int32_t)>(::dlsym(core, "StartHook"));
    auto stop = reinterpret_cast<void (*)()>(::dlsym(core, "EndHook"));
    // StartHook receives this process id; EndHook is called before the library is unloaded.
    start(::getpid());

    const std::string originUrl = "http://127.0.0.1:" + std::to_string(originPort);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxyPort);
    const tcp::endpoint originEp(net::ip::make_address("127.0.0.1"), originPort);
    const tcp::endpoint proxyEp(net::ip::make_address("127.0.0.1"), proxyPort);

    double direct = 0, proxied = 0;
    for (int i = 0; i < 2; ++i) {
        direct = std::max(direct, curlSpeed(originUrl + "/big", ""));
        proxied = std::max(proxied, curlSpeed(originUrl + "/big", proxyUrl));
    }
    // Speeds are bytes a second divided by 1048576; the ratio prints 0 when the direct run failed.
    std::printf("1 GiB with curl: direct %.0f MiB/s, through the proxy %.0f MiB/s, ratio %.2f\n",
                direct / 1048576, proxied / 1048576, direct > 0 ? proxied / direct : 0);

    const double latDirect = medianMicros(originEp, "/small", 3000);
    // The proxied request uses the absolute URL as its target, as a proxy expects, while the
    // direct one uses the path alone.
    const double latProxy = medianMicros(proxyEp, originUrl + "/small", 3000);
    std::printf("small request, median: direct %.1f us, through the proxy %.1f us, added %.1f us\n",
                latDirect, latProxy, latProxy - latDirect);

    const long rssBefore = rssKiB();
    LoadResult load;
    {
        // All 1000 clients share this io_context on the main thread, and run returns once every
        // client has stopped.
        net::io_context clients;
        const auto end = steady_clock::now() + seconds(loadSeconds);
        const auto keepGoing = [end] { return steady_clock::now() < end; };
        for (int i = 0; i < 1000; ++i)
            net::co_spawn(clients, loadClient(proxyEp, originUrl + "/small", keepGoing, load), net::detached);
        clients.run();
    }
    std::printf("1000 keep-alive connections for %d s: %ld requests (%.0f/s), %ld errors, "
                "RSS %ld -> %ld KiB\n",
                loadSeconds, load.requests.load(), double(load.requests.load()) / loadSeconds,
                load.errors.load(), rssBefore, rssKiB());

    // 500 browser-like connections (a browser's headers, a pause between
    // requests) while two 1 GiB downloads go through the proxy as well.
    {
        const std::string browserHeaders =
            "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/156.0.0.0 Safari/537.36\r\n"
            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
            "Accept-Language: en-GB,en;q=0.9\r\nAccept-Encoding: gzip, deflate\r\n"
            "Referer: http://www.example.com/news/index.html\r\n"
            "Cookie: " + std::string(300, 'c') + "\r\n";
        const long before = rssKiB();
        // Counts the curl threads still running; keepGoing below keeps the browsing clients going
        // past loadSeconds until both downloads finish.
        std::atomic<int> downloading{2};
        double speeds[2] = {0, 0};
        std::vector<std::thread> downloads;
        for (double& speed : speeds) {
            // Each thread writes only its own element of speeds, which is read after the join.
            downloads.emplace_back([&, target = originUrl + "/big"] {
                speed = curlSpeed(target, proxyUrl);
                --downloading;
            });
        }
        LoadResult browsing;
        const auto began = steady_clock::now();
        const auto end = began + seconds(loadSeconds);
        const auto keepGoing = [&] { return steady_clock::now() < end || downloading > 0; };
        net::io_context clients;
        // i % 30 spreads the pauses over 20 to 49 ms, so the clients do not send in step.
        for (int i = 0; i < 500; ++i)
            net::co_spawn(clients,
                          loadClient(proxyEp, originUrl + "/small", keepGoing, browsing, browserHeaders,
                                     milliseconds(20 + i % 30)),
                          net::detached);
        clients.run();
        for (auto& t : downloads)
            t.join();
        // Measured from the start of browsing, this can exceed loadSeconds when the downloads take
        // longer.
        const double took = duration<double>(steady_clock::now() - began).count();
        std::printf("500 browser-like connections for %.1f s with two 1 GiB downloads through the proxy: "
                    "%ld requests (%.0f/s), %ld errors; downloads %.0f and %.0f MiB/s "
                    "(0 = incomplete); RSS %ld -> %ld KiB\n",
                    took, browsing.requests.load(), double(browsing.requests.load()) / took,
                    browsing.errors.load(), speeds[0] / 1048576, speeds[1] / 1048576, before, rssKiB());
    }

    // A slow reader of a 1 GiB body: the proxy holds a bounded amount for it.
    {
        net::io_context io;
        tcp::socket slow(io);
        slow.connect(proxyEp);
        const std::string request = "GET " + originUrl + "/big HTTP/1.1\r\nHost: origin\r\n\r\n";
        net::write(slow, net::buffer(request));
        // Taken after the request is sent, so the growth reflects what builds up while the body is
        // read slowly.
        const long before = rssKiB();
        char buf[16384];
        std::uint64_t got = 0;
        const auto end = steady_clock::now() + seconds(3);
        while (steady_clock::now() < end) {
            // At most 16 KiB every 10 ms is about 1.6 MB a second, so at most about 4.7 MiB arrive
            // in 3 s while the origin sends as fast as it can.
            got += slow.read_some(net::buffer(buf));
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::printf("slow reader (%.1f MiB read in 3 s): RSS grew by %ld KiB\n",
                    double(got) / 1048576, rssKiB() - before);
    }

    stop();
    ::dlclose(core);
    // Stopping originIo ends the origin, drain and session coroutines, so the join can return.
    originIo.stop();
    originThread.join();
    // Setting BENCH_KEEP leaves the directory, with setting.ini, in place.
    if (!std::getenv("BENCH_KEEP"))
        fs::remove_all(dir);
    return 0;
}
