#pragma once

// Where the program's message endpoint for a process id lives. Plain C++ so
// that the capture library, which has no Qt, finds the same path.

#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace tarvolo {

inline constexpr const char* kEndpointName = "VAvorezuZO_SnifferVC_frmMessage";

// $XDG_RUNTIME_DIR when set, else /tmp/tarvolo-<uid>.
inline std::string EndpointFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp/tarvolo-" + std::to_string(::getuid());
}

inline std::string EndpointPath(pid_t pid)
{
    return EndpointFolder() + "/" + kEndpointName + "." + std::to_string(pid);
}

// The capture library's relay socket, through which the browser extension's
// native host hands over the heads it sees.
inline std::string RelayPath()
{
    return EndpointFolder() + "/tarvolo-relay";
}

} // namespace tarvolo
