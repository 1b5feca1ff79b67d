#pragma once

// What the Chromium tests share: the switches of a quiet headless browser,
// a fresh profile whose host manifest points at the application folder's
// native host (both extension ids allowed, as the program writes it), and a
// tab opened through the DevTools HTTP interface, which needs no WebSocket.

#include "TestSupport.h"
#include "desktop/NativeHostSetup.h"
#include "ipc/ExtensionIds.h"

#include <QDir>
#include <QFile>
#include <QProcess>

// Headless, on the profile's folder, with DevTools on the given port, and
// nothing of its own on the network; media plays without a gesture.
inline QStringList HeadlessChromium(const QString& profile, quint16 devtools)
{
    return {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
            QStringLiteral("--autoplay-policy=no-user-gesture-required"),
            QStringLiteral("--user-data-dir=") + profile,
            QStringLiteral("--remote-debugging-port=%1").arg(devtools)};
}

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

// The package's listing in /usr/share/chromium/extensions, naming the packed
// extension the build made in the application folder bin (with a trailing
// "/"), placed for the test's run only; why it cannot be placed, or nothing.
inline QString PlacePackedListing(SystemPlacement& listing, const QString& bin)
{
    return listing.placeFile(
        QStringLiteral("/usr/share/chromium/extensions/%1.json").arg(NativeHostSetup::PackedExtensionId),
        "{\"external_crx\": \"" + QFile::encodeName(bin) + "extension/tarvolo-media-finder.crx\", "
        "\"external_version\": \"" + QByteArray(tarvolo::ipc::kExtensionVersion) + "\"}");
}
