// The settings store on arbitrary file contents: reads never fail, and any
// value written comes back the same.
#include "settings/cInifile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("setting.ini"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // One line-encoded value round-trips, whatever it holds.
    const QString value = QString::fromUtf8(bytes).remove(QChar(0));
    if (cInifile::decodeValue(cInifile::encodeValue(value)) != value)
        std::abort();

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(bytes);
    file.close();
    cInifile ini;
    ini.setPath(path);
    for (const char* key : {"Enable video monitor engine", "FileSize", "Default location", "RunDays"}) {
        const QString read = ini.read(QStringLiteral("General"), QString::fromLatin1(key), QStringLiteral("d"));
        if (read.size() > cInifile::MaxValueLength)
            std::abort();
    }
    return 0;
}
