// Core.dll: the capture engine the program loads with dlopen. StartHook(pid)
// starts the loopback proxy that reports heads to the endpoint of that
// process; EndHook stops it and joins its threads, so the library can be
// unloaded afterwards.

#include "Proxy.h"
#include "ipc/Endpoint.h"
#include "ipc/SettingsLocation.h"

#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <string>

#define CORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_mutex;
std::unique_ptr<capture::Proxy> g_proxy;
// 0 stopped, 1 capturing, 2 failed to start.
int g_state = 0;
std::string g_message = "capture is off";

std::string libraryFolder()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

CORE_EXPORT void StartHook(std::int32_t pid)
{
    std::lock_guard lock(g_mutex);
    if (g_proxy)
        return;
    capture::ProxyOptions options;
    namespace ipc = tarvolo::ipc;
    options.port = ipc::CapturePortFromIni(ipc::ReadFile(ipc::SettingsPathFor(libraryFolder())));
    options.endpointPath = ipc::EndpointPath(pid);
    options.relayPath = ipc::RelayPath();
    options.testClip = ipc::ReadFile(libraryFolder() + '/' + ipc::kTestClipName);
    auto proxy = std::make_unique<capture::Proxy>(options);
    if (!proxy->start()) {
        g_state = 2;
        g_message = "capture proxy could not start: " + proxy->error();
        return;
    }
    g_state = 1;
    g_message = "capturing on " + proxy->listening();
    g_proxy = std::move(proxy);
}

CORE_EXPORT void EndHook()
{
    std::unique_ptr<capture::Proxy> proxy;
    {
        std::lock_guard lock(g_mutex);
        proxy = std::move(g_proxy);
        g_state = 0;
        g_message = "capture is off";
    }
    // Threads are joined outside the lock.
    proxy.reset();
}

// Where capture stands: 0 off, 1 capturing, 2 failed to start. The message
// (cut to fit, always NUL-terminated) says where it listens or why it could not.
CORE_EXPORT std::int32_t CaptureStatus(char* message, std::int32_t size)
{
    std::lock_guard lock(g_mutex);
    if (message && size > 0) {
        const std::size_t n = std::min<std::size_t>(g_message.size(), std::size_t(size) - 1);
        std::memcpy(message, g_message.data(), n);
        message[n] = '\0';
    }
    return g_state;
}

// The port of the capture proxy while it runs, else 0.
CORE_EXPORT std::int32_t CapturePort()
{
    std::lock_guard lock(g_mutex);
    return g_state == 1 && g_proxy ? g_proxy->port() : 0;
}
