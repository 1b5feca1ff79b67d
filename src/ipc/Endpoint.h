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
// The native host's first frame on a connection (and the one before each
// message): this text, the extension's origin, a space and the program name
// of the browser that started the host ("chromium", "firefox-esr").
inline constexpr const char* kHelloMarker = "TARVOLO-NATIVE-HOST ";

// The capture test. The capture proxy serves a page and a short clip under
// this path itself, at its own port and, through the proxy route, at the
// test host (a name that never resolves, so only the proxy can answer it).
// It tells the program what reached it by a frame of the route marker, then
// "page <token>" (the page was opened) or "proxy <token>" (the clip came
// through the proxy); the extension's heads of the clip name the route they
// took themselves.
inline constexpr const char* kTestPathPrefix = "/tarvolo-test/";
inline constexpr const char* kTestHost = "tarvolo-test.invalid";
inline constexpr const char* kTestRouteMarker = "TARVOLO-TEST-ROUTE ";
inline constexpr const char* kTestClipName = "test-clip.mp4";

// $XDG_RUNTIME_DIR when set, else /tmp/tarvolo-<uid>.
std::string EndpointFolder();
// The program's message endpoint for a process id.
std::string EndpointPath(pid_t pid);
// The capture library's relay socket, through which the native host hands
// over the heads it sees.
std::string RelayPath();
// The running program's link with the browser extension's native hosts:
// both ways, frames of versioned JSON messages.
std::string BrowserLinkPath();
// The running program's own socket, through which a second start asks it to
// show its window; in the endpoint folder, or in the given one.
std::string InstancePath();
std::string InstancePathIn(const std::string& folder);

// Makes the folder (mode 0700) when missing; true when it is a private folder
// of this user (a real folder, not a link, owned by us, closed to others).
// Another user could otherwise put a socket of theirs in our place.
bool EnsurePrivateFolder(const std::string& folder, std::string* error = nullptr);
bool IsPrivateFolder(const std::string& folder);
// True when the process at the other end of a local socket runs as this user.
bool PeerIsSameUser(int fd);
// A connected local stream socket (close-on-exec) to the socket at path, or
// -1 when nothing answers there.
int ConnectLocal(const std::string& path);

} // namespace tarvolo::ipc
