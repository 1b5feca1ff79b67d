/*
 * Builds the socket paths that the program, the capture library and the native host share, all
 * inside one endpoint folder. It also gives plain POSIX helpers: one connects to such a socket,
 * one checks that the folder is private, and one checks that a peer runs as this user.
 */
#include "Endpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvolo::ipc {

std::string EndpointFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    // The fallback folder is named per user id; for example, uid 1000 gives /tmp/tarvolo-1000.
    return "/tmp/tarvolo-" + std::to_string(::getuid());
}

std::string EndpointPath(pid_t pid)
{
    // For example, pid 4321 gives "<folder>/<kEndpointName>.4321".
    return EndpointFolder() + "/" + kEndpointName + "." + std::to_string(pid);
}

std::string RelayPath()
{
    return EndpointFolder() + "/tarvolo-relay";
}

std::string BrowserLinkPath()
{
    return EndpointFolder() + "/tarvolo-browser";
}

std::string InstancePath()
{
    return InstancePathIn(EndpointFolder());
}

std::string InstancePathIn(const std::string& folder)
{
    return folder + "/tarvolo-instance";
}

int ConnectLocal(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path of sizeof(sun_path)
    // characters or more gets -1 instead of being cut short.
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // On failure the descriptor is closed, so the caller gets -1 and owns nothing.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool IsPrivateFolder(const std::string& folder)
{
    struct stat st {};
    // lstat judges a symbolic link itself, so a link fails S_ISDIR. The mask 0077 requires that no
    // group or other permission bit is set.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0077) == 0;
}

bool EnsurePrivateFolder(const std::string& folder, std::string* error)
{
    // EEXIST is accepted because the folder may already exist; the privacy test then decides, so
    // an existing folder of mode 0755 fails.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "cannot create " + folder;
        return false;
    }
    if (!IsPrivateFolder(folder)) {
        if (error)
            *error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool PeerIsSameUser(int fd)
{
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the uid of the connected peer's process, which is compared with the
    // effective uid.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

} // namespace tarvolo::ipc
