#pragma once

// Where setting.ini is and the one value the capture library reads from it.
// Plain C++ without Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolo::ipc {

inline constexpr const char* kSettingsFileName = "setting.ini";
// A file of this name in the program's folder marks an installed copy
// (a package): its settings are the user's own, whoever runs it.
inline constexpr const char* kInstalledMarker = "installed-copy";

// The settings file of a program in appFolder: beside the program when the
// folder is writable and holds no installed-copy marker, else the user's own
// in $XDG_CONFIG_HOME/tarvolo/.
std::string SettingsPathFor(const std::string& appFolder);
// The user's own settings folder: $XDG_CONFIG_HOME/tarvolo (~/.config/tarvolo).
std::string UserSettingsFolder();

// The value of a key in a section of INI text (names without case, the
// value trimmed); none when the key is absent.
std::optional<std::string> IniValue(const std::string& text, std::string_view section, std::string_view key);
// The capture port from [Monitor] "Capture proxy port" of the INI text, or
// the default when the key is absent or not a port number.
std::uint16_t CapturePortFromIni(const std::string& text);

// Reads the whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace tarvolo::ipc
