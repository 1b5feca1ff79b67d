/*
 * Finds the settings file and reads the capture port from its INI text using only the standard
 * library and POSIX calls. SettingsPathFor picks the file beside the program or the user's own;
 * ReadFile loads it; CapturePortFromIni gets the value through IniValue and falls back to the
 * default port.
 */
#include "SettingsLocation.h"

#include "Endpoint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace tarvolo::ipc {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string UserSettingsFolder()
{
    std::string config;
    // With neither variable set, config stays empty and the result is "/tarvolo".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"))
        config = std::string(home) + "/.config";
    return config + "/tarvolo";
}

std::string SettingsPathFor(const std::string& appFolder)
{
    std::string folder = appFolder;
    // Trailing slashes are dropped but a lone "/" is kept; for example, "/opt/app//" becomes
    // "/opt/app".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string marker = folder + "/" + kInstalledMarker;
    // The file goes beside the program only when no marker exists and the folder is writable;
    // every other case uses the user folder.
    if (::access(marker.c_str(), F_OK) != 0 && ::access(folder.c_str(), W_OK) == 0)
        return folder + "/" + kSettingsFileName;
    return UserSettingsFolder() + "/" + kSettingsFileName;
}

std::optional<std::string> IniValue(const std::string& text, std::string_view section, std::string_view key)
{
    std::istringstream in(text);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string_view l = trim(line);
        // A header matches without case after trimming, so "[ monitor ]" matches Monitor. A '['
        // line without ']' leaves the section.
        if (!l.empty() && l.front() == '[') {
            const auto close = l.find(']');
            inSection = close != std::string_view::npos && iequals(trim(l.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        // The first '=' splits the line, so a value may itself hold '='. A line without '=' is
        // skipped, and the first matching key wins, even across repeated sections of the same
        // name.
        const auto eq = l.find('=');
        if (eq != std::string_view::npos && iequals(trim(l.substr(0, eq)), key))
            return std::string(trim(l.substr(eq + 1)));
    }
    return std::nullopt;
}

std::uint16_t CapturePortFromIni(const std::string& text)
{
    const auto value = IniValue(text, "Monitor", "Capture proxy port");
    if (!value)
        return kDefaultCapturePort;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
    // The whole value must parse and lie in 1..65535; for example, "0", "70000", "-1" and "80x"
    // all give the default.
    if (ec == std::errc() && end == value->data() + value->size() && port >= 1 && port <= 65535)
        return static_cast<std::uint16_t>(port);
    return kDefaultCapturePort;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace tarvolo::ipc
