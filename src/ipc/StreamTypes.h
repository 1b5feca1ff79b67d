#pragma once

// What marks a stream's playlist or manifest, for every part that looks for
// one: the program's detector, the capture engine and the browser's native
// host. The browser extension keeps the same list (its test compares them).

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <string_view>

namespace tarvolo::ipc {

// Content types of HLS playlists and DASH manifests, in lower case.
inline constexpr std::string_view kStreamTypes[] = {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                                    "audio/mpegurl", "audio/x-mpegurl", "application/dash+xml"};

inline std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A Content-Type (parameters and blanks allowed) names a playlist or manifest.
inline bool IsStreamType(std::string_view contentType)
{
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    const std::string lower = Lower(type);
    return std::find(std::begin(kStreamTypes), std::end(kStreamTypes), lower) != std::end(kStreamTypes);
}

// A URL path names a playlist (.m3u8) or a manifest (.mpd).
inline bool IsStreamPath(std::string_view path)
{
    const std::string lower = Lower(path);
    const auto endsWith = [&lower](std::string_view end) {
        return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".m3u8") || endsWith(".mpd");
}

} // namespace tarvolo::ipc
