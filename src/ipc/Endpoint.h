#pragma once

// What the program, the capture library (Core.dll) and the browser
// extension's native host agree on: where their sockets live, how a peer is
// checked, the hello marker, the capture port's default. Plain C++ without
// Qt, since the capture library has none.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tarvolo::ipc {

inline constexpr const char* kEndpointName = "VAvorezuZO_SnifferVC_frmMessage";
inline constexpr std::uint16_t kDefaultCapturePort = 8849;
// The native host's first frame on a connection: this text, then the
// extension's origin.
inline constexpr const char* kHelloMarker = "TARVOLO-NATIVE-HOST ";

// $XDG_RUNTIME_DIR when set, else /tmp/tarvolo-<uid>.
std::string EndpointFolder();
// The program's message endpoint for a process id.
std::string EndpointPath(pid_t pid);
// The capture library's relay socket, through which the native host hands
// over the heads it sees.
std::string RelayPath();
// The running program's own socket, through which a second start asks it to
// show its window.
std::string InstancePath();

// Makes the folder (mode 0700) when missing; true when it is a private folder
// of this user (a real folder, not a link, owned by us, closed to others).
// Another user could otherwise put a socket of theirs in our place.
bool EnsurePrivateFolder(const std::string& folder, std::string* error = nullptr);
bool IsPrivateFolder(const std::string& folder);
// True when the process at the other end of a local socket runs as this user.
bool PeerIsSameUser(int fd);

} // namespace tarvolo::ipc
