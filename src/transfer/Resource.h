#pragma once

#include <QString>

// A part of a remote file: the whole file when length is -1.
struct Resource
{
    QString url;
    qint64 offset = 0;
    qint64 length = -1;
    bool operator==(const Resource&) const = default;
};
