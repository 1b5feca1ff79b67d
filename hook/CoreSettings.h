#pragma once

#include <cstdint>
#include <string>

namespace capture {

constexpr std::uint16_t kDefaultPort = 8849;

// The capture port from [Monitor] "Capture proxy port" of the INI text, or
// the default when the key is absent or not a port number.
std::uint16_t PortFromIni(const std::string& text);

// The settings file the program uses beside the library in folder: the one
// in the folder when the folder is writable, else the user's copy in
// $XDG_CONFIG_HOME/tarvolo/.
std::string SettingsPathFor(const std::string& folder);

// Reads the whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

} // namespace capture
