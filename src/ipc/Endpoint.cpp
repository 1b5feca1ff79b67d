#include "Endpoint.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvolo::ipc {

std::string EndpointFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return runtime;
    return "/tmp/tarvolo-" + std::to_string(::getuid());
}

std::string EndpointPath(pid_t pid)
{
    return EndpointFolder() + "/" + kEndpointName + "." + std::to_string(pid);
}

std::string RelayPath()
{
    return EndpointFolder() + "/tarvolo-relay";
}

std::string InstancePath()
{
    return EndpointFolder() + "/tarvolo-instance";
}

bool IsPrivateFolder(const std::string& folder)
{
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0077) == 0;
}

bool EnsurePrivateFolder(const std::string& folder, std::string* error)
{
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
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

} // namespace tarvolo::ipc
