#pragma once

#include "ipc/Endpoint.h"
#include "ipc/ExtensionIds.h"

#include <QList>
#include <QString>

// Makes the browsers find Tarvolo's native-messaging host: at every start
// the program writes (or refreshes) the host manifest for each browser whose
// configuration folder exists in the user's home, and removes its manifests
// when the host program is missing, so none ever points at nothing.
namespace NativeHostSetup {

inline const QString HostName = QStringLiteral("com.tarvolo.native_host");
// The ids the extension has in Chromium-family browsers: unpacked (the key
// of its manifest, for development) and packed (the CRX the package installs).
inline const QString ExtensionId = QString::fromLatin1(tarvolo::ipc::kUnpackedExtensionId);
inline const QString PackedExtensionId = QString::fromLatin1(tarvolo::ipc::kPackedExtensionId);
inline const QString FirefoxId = QString::fromLatin1(tarvolo::ipc::kFirefoxExtensionId);
// The origins a Chromium host manifest allows: both ids.
QStringList AllowedOrigins();

struct Browser
{
    QString name;
    QString configFolder;  // the browser's own folder; the browser is there when it exists
    QString manifestFolder;
    bool firefox = false;
    bool sandboxed = false; // a Flatpak browser cannot start a host outside its sandbox
};

struct Result
{
    Browser browser;
    QString manifestPath;
    enum State { Written, Removed, Failed } state = Written;
    QString error;
};

// The browsers Tarvolo knows, with their folders under the home folder.
QList<Browser> KnownBrowsers(const QString& home);
// The extension id for a public key (base64 of its DER form): the first 32
// hex digits of its SHA-256, 0-f written as a-p.
QString ExtensionIdForKey(const QByteArray& base64Key);
// Writes or removes the manifests for the browsers found; hostPath is the
// absolute path of tarvolo-native-host.
QList<Result> Install(const QString& home, const QString& hostPath);

// The first text the host sends on each connection, so that the program
// knows the extension is connected.
inline const QString HelloMarker = QString::fromLatin1(tarvolo::ipc::kHelloMarker);

} // namespace NativeHostSetup
