// A stand-in for the capture library: records the calls it gets in the file
// named by CORE_DOUBLE_LOG and, on StartHook, connects to the message
// endpoint of the given process and delivers a few frames.

#include "core_double_frames.h"
#include "ipc/Endpoint.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void record(const char* line)
{
    if (const char* log = std::getenv("CORE_DOUBLE_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fputs(line, f);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }
}

void writeAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return;
        p += n;
        size -= size_t(n);
    }
}

void deliver(int32_t pid)
{
    const std::string path = tarvolo::ipc::EndpointPath(pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        for (const char* frame : kDoubleFrames) {
            const uint32_t length = htonl(uint32_t(std::strlen(frame)));
            writeAll(fd, &length, 4);
            writeAll(fd, frame, std::strlen(frame));
        }
    }
    ::close(fd);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void StartHook(int32_t pid)
{
    char line[64];
    std::snprintf(line, sizeof line, "StartHook %d", int(pid));
    record(line);
    deliver(pid);
}

extern "C" __attribute__((visibility("default"))) void EndHook()
{
    record("EndHook");
}
