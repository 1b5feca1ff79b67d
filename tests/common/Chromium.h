#pragma once

// What the Chromium tests share: a fresh profile whose host manifest points
// at the application folder's native host (both extension ids allowed, as
// the program writes it), and a tab opened through the DevTools HTTP
// interface, which needs no WebSocket.

#include "desktop/NativeHostSetup.h"

#include <QDir>
#include <QFile>
#include <QProcess>

inline bool MakeChromiumProfile(const QString& profile, const QString& app)
{
    if (!QDir().mkpath(profile + QStringLiteral("/NativeMessagingHosts")))
        return false;
    QFile manifest(profile + QStringLiteral("/NativeMessagingHosts/com.tarvolo.native_host.json"));
    const QByteArray text = "{\"name\":\"com.tarvolo.native_host\",\"description\":\"Tarvolo\",\"path\":\"" +
                            QFile::encodeName(app) + "tarvolo-native-host\",\"type\":\"stdio\",\"allowed_origins\":[\"" +
                            NativeHostSetup::AllowedOrigins().join(QStringLiteral("\",\"")).toUtf8() + "\"]}";
    return manifest.open(QIODevice::WriteOnly) && manifest.write(text) == text.size();
}

inline bool OpenTab(quint16 devtools, const QString& url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                        QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("--noproxy"),
                                        QStringLiteral("*"),
                                        QStringLiteral("http://127.0.0.1:%1/json/new?%2").arg(devtools).arg(url)});
    return curl.waitForFinished(10000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}
