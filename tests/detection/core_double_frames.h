#pragma once

// What the Core.dll test double delivers on StartHook, frame by frame.
inline constexpr const char* kDoubleFrames[] = {
    "GET /media/clip.flv HTTP/1.1\r\nHost: video.ollisk.example\r\nCookie: s=1\r\n\r\n",
    "HTTP/1.1 302 Found\r\nLocation: http://cdn.ollisk.example/v/clip.mp4\r\n\r\n",
    "GET /caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.mp4 HTTP/1.1\r\nHost: ollisk.example\r\n\r\n",
    "",
};
