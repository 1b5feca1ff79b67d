/*
 * Holds the table of known browsers with their folders, derives Chromium extension ids and the
 * origins a manifest allows, and writes or removes the native-messaging host manifest per browser.
 * Install walks KnownBrowsers once per call and handles each browser on its own. One browser's
 * failure yields a Failed result while the others proceed. A browser whose configuration folder is
 * missing yields no result at all.
 */
#include "NativeHostSetup.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace NativeHostSetup {

QList<Browser> KnownBrowsers(const QString& home)
{
    const QString config = home + u"/.config/"_s;
    const QString flatpak = home + u"/.var/app/"_s;
    // Chromium-family browsers keep host manifests in NativeMessagingHosts inside their own
    // folder. The lambda always sets firefox to false.
    const auto chromium = [](const QString& name, const QString& folder, bool sandboxed) {
        return Browser{name, folder, folder + u"/NativeMessagingHosts"_s, false, sandboxed};
    };
    return {
        chromium(u"Chromium"_s, config + u"chromium"_s, false),
        chromium(u"Google Chrome"_s, config + u"google-chrome"_s, false),
        chromium(u"Brave"_s, config + u"BraveSoftware/Brave-Browser"_s, false),
        chromium(u"Vivaldi"_s, config + u"vivaldi"_s, false),
        chromium(u"Microsoft Edge"_s, config + u"microsoft-edge"_s, false),
        chromium(u"Opera"_s, config + u"opera"_s, false),
        Browser{u"Firefox"_s, home + u"/.mozilla"_s, home + u"/.mozilla/native-messaging-hosts"_s, true, false},
        chromium(u"Chromium (Flatpak)"_s, flatpak + u"org.chromium.Chromium/config/chromium"_s, true),
        chromium(u"Google Chrome (Flatpak)"_s, flatpak + u"com.google.Chrome/config/google-chrome"_s, true),
        chromium(u"Brave (Flatpak)"_s, flatpak + u"com.brave.Browser/config/BraveSoftware/Brave-Browser"_s, true),
        Browser{u"Firefox (Flatpak)"_s, flatpak + u"org.mozilla.firefox/.mozilla"_s,
                flatpak + u"org.mozilla.firefox/.mozilla/native-messaging-hosts"_s, true, true},
    };
}

QStringList AllowedOrigins()
{
    QStringList origins;
    // An origin already in the list is skipped, so identical packed and unpacked ids give one
    // origin instead of two.
    for (const QString& id : {PackedExtensionId, ExtensionId}) {
        const QString origin = u"chrome-extension://%1/"_s.arg(id);
        if (!origins.contains(origin))
            origins << origin;
    }
    return origins;
}

QString ExtensionIdForKey(const QByteArray& base64Key)
{
    // SHA-256 of the decoded DER key, hex-encoded; the first 32 hex digits (16 bytes) are kept.
    const QByteArray hex =
        QCryptographicHash::hash(QByteArray::fromBase64(base64Key), QCryptographicHash::Sha256).toHex().left(32);
    QString id;
    // Each lowercase hex digit maps 0-9 to a-j and a-f to k-p: "0f" becomes "ap" and "9a" becomes
    // "jk".
    for (char c : hex)
        id += QChar(u'a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    return id;
}

QList<Result> Install(const QString& home, const QString& hostPath)
{
    QList<Result> results;
    // Checked once per call: a host path that is missing or not executable turns every found
    // browser's step into a removal.
    const bool hostThere = QFileInfo(hostPath).isExecutable();
    for (const Browser& browser : KnownBrowsers(home)) {
        if (!QFileInfo(browser.configFolder).isDir())
            continue;
        Result result;
        result.browser = browser;
        result.manifestPath = browser.manifestFolder + u'/' + HostName + u".json"_s;
        // Removal counts as success when the manifest was deleted or was never there. The result
        // is Failed only when the file is still on disk.
        if (!hostThere) {
            // Never leave a manifest that points at a missing program.
            result.state = QFile::remove(result.manifestPath) || !QFileInfo::exists(result.manifestPath)
                               ? Result::Removed
                               : Result::Failed;
            results << result;
            continue;
        }
        QJsonObject manifest{{u"name"_s, HostName},
                             {u"description"_s, u"Tarvolo media finder"_s},
                             {u"path"_s, hostPath},
                             {u"type"_s, u"stdio"_s}};
        // Firefox manifests name the extension by id under allowed_extensions; Chromium ones list
        // chrome-extension origins under allowed_origins.
        if (browser.firefox)
            manifest.insert(u"allowed_extensions"_s, QJsonArray{FirefoxId});
        else
            manifest.insert(u"allowed_origins"_s, QJsonArray::fromStringList(AllowedOrigins()));
        // The result of mkpath is not checked; a folder that cannot be made shows up as an open
        // failure below.
        QDir().mkpath(browser.manifestFolder);
        // QSaveFile writes a temporary file and replaces the manifest only on commit, so a failed
        // write leaves any earlier manifest in place. errorString gives the reason stored with
        // Failed.
        QSaveFile file(result.manifestPath);
        if (file.open(QIODevice::WriteOnly) &&
            file.write(QJsonDocument(manifest).toJson()) >= 0 && file.commit()) {
            result.state = Result::Written;
        } else {
            result.state = Result::Failed;
            result.error = file.errorString();
        }
        results << result;
    }
    return results;
}

} // namespace NativeHostSetup
