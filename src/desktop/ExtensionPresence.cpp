/*
 * Works out where the extension stands in one browser from files on disk and from whether its host
 * has connected. Installed looks for the extension's ids in system-wide listing folders under
 * systemRoot and in each profile of the browser's configuration folder. StatusOf ranks the
 * evidence as connected, then sandboxed, then installed, and only then picks one of three
 * not-installed texts. systemRoot is put in front of the /usr/share paths only, never in front of
 * the home-based configuration folders.
 */
#include "ExtensionPresence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace ExtensionPresence {

namespace {

// Folder name under the system-wide Mozilla extensions folder in which Installed looks for the
// Firefox id; used as it stands.
const QString kFirefoxApplication = u"{ec8030f7-c20a-464f-9b0e-13a3a9e97384}"_s;

// Reads at most 16 MiB, so only the first 16 MiB of a larger file are searched. A file that cannot
// be opened counts as not containing the text.
bool fileContains(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16 * 1024 * 1024).contains(text);
}

// The folder Chromium or Google Chrome reads external-extension listings from.
QString listingFolder(const NativeHostSetup::Browser& browser)
{
    // A sandboxed browser gets no listing folder, so Installed never checks /usr/share for it. Any
    // browser other than these two also gets an empty result, which StatusOf reads as "not listed
    // by the package".
    if (browser.sandboxed)
        return {};
    if (browser.name == u"Chromium"_s)
        return u"/usr/share/chromium/extensions/"_s;
    if (browser.name == u"Google Chrome"_s)
        return u"/usr/share/google-chrome/extensions/"_s;
    return {};
}

} // namespace

bool Installed(const NativeHostSetup::Browser& browser, const QString& systemRoot)
{
    // For Firefox, a system-wide copy counts only outside a sandbox. Otherwise each folder
    // directly under <configFolder>/firefox (for example ~/.mozilla/firefox/<profile>) is searched
    // for the Firefox id in its extensions.json, and Firefox never reaches the Chromium checks
    // below.
    if (browser.firefox) {
        if (!browser.sandboxed &&
            QFileInfo::exists(systemRoot + u"/usr/share/mozilla/extensions/"_s + kFirefoxApplication + u'/' +
                              NativeHostSetup::FirefoxId))
            return true;
        const QDir profiles(browser.configFolder + u"/firefox"_s);
        for (const QString& profile : profiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (fileContains(profiles.filePath(profile + u"/extensions.json"_s), NativeHostSetup::FirefoxId.toLatin1()))
                return true;
        }
        return false;
    }
    // For the Chromium family, the package's listing file <packed id>.json in the listing folder
    // comes first. Only the packed id is looked for there.
    if (const QString folder = listingFolder(browser);
        !folder.isEmpty() && QFileInfo::exists(systemRoot + folder + NativeHostSetup::PackedExtensionId + u".json"_s))
        return true;
    const QDir config(browser.configFolder);
    for (const QString& profile : config.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Every subfolder of the configuration folder is tried with both ids: an Extensions/<id>
        // folder, or the id anywhere in its Secure Preferences file. Subfolders that are not
        // profiles fail both tests.
        for (const QString& id : {NativeHostSetup::PackedExtensionId, NativeHostSetup::ExtensionId}) {
            if (QFileInfo(config.filePath(profile + u"/Extensions/"_s + id)).isDir() ||
                fileContains(config.filePath(profile + u"/Secure Preferences"_s), id.toLatin1()))
                return true;
        }
    }
    return false;
}

// The first matching case returns, so a connected browser reads "connected" even when sandboxed or
// not installed. appFolder is joined directly with "extension", so it is expected to end in a
// separator.
Status StatusOf(const NativeHostSetup::Browser& browser, bool connected, bool installedCopy,
                const QString& appFolder, const QString& systemRoot)
{
    Status status{browser, State::NotInstalled, {}};
    if (connected) {
        status.state = State::Connected;
        status.text = u"connected"_s;
        return status;
    }
    // Sandboxed comes before Installed, so a Flatpak browser that has the extension still reports
    // Sandboxed. section() keeps the text before " (": "Chromium (Flatpak)" gives "a Chromium from
    // Debian's packages".
    if (browser.sandboxed) {
        status.state = State::Sandboxed;
        status.text = u"cannot connect from its sandbox: use the proxy route, or a %1 from Debian's packages"_s.arg(
            browser.name.section(u" ("_s, 0, 0));
        return status;
    }
    if (Installed(browser, systemRoot)) {
        status.state = State::InstalledNotRunning;
        status.text = u"installed, not running: start %1 (or restart it; if it asks about the new extension, "
                      "accept it)"_s.arg(browser.name);
        return status;
    }
    // The package lists the extension for Chromium, Google Chrome and
    // Firefox; other browsers, and a copy built from source, load it unpacked.
    const bool listed = !listingFolder(browser).isEmpty() || browser.firefox;
    // A packaged copy plus a listed browser needs only a restart. Otherwise Firefox gets the
    // temporary add-on route and every other browser the unpacked one, both pointing into
    // appFolder.
    if (installedCopy && listed)
        status.text = u"not installed: restart %1, which adds the extension from the Tarvolo package"_s.arg(browser.name);
    else if (browser.firefox)
        status.text = u"not installed: about:debugging, This Firefox, \"Load Temporary Add-on\" and choose "
                      "%1extension/firefox/manifest.json (the Tarvolo package installs it for good)"_s.arg(appFolder);
    else
        status.text = u"not installed: open %1's extensions page, turn on developer mode, \"Load unpacked\" "
                      "and choose %2extension"_s.arg(browser.name, appFolder);
    return status;
}

} // namespace ExtensionPresence
