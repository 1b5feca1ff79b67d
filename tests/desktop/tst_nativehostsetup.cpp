/*
 * Tests the native-messaging setup against a temporary home, and a temporary root where needed, so
 * no real browser folder is touched. The extension id is derived from the key in the extension's
 * manifest.json. Install writes or removes one manifest per browser folder, depending on whether
 * the host program exists. NativeHostWatch writes manifests for browsers whose folders appear
 * later, and rewrites ones that are deleted. ExtensionPresence turns a browser, what is on disk
 * and whether its host said hello into a state and a line of advice. The host is a copy of
 * /bin/true, so it exists and can be executed.
 */
#include "desktop/NativeHostSetup.h"
#include "desktop/NativeHostWatch.h"
#include "desktop/ExtensionPresence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_NativeHostSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void extensionIdMatchesTheShippedKey();
    void manifestsFollowTheHost();
    void browsersThatAppearLaterGetTheirManifest_data();
    void browsersThatAppearLaterGetTheirManifest();
    void extensionStateAndItsFix_data();
    void extensionStateAndItsFix();
};

// TARVOLO_SOURCE_DIR must name the source tree; the id worked out from the manifest's "key" must
// equal the built-in ExtensionId, so changing one without the other fails here.
void tst_NativeHostSetup::extensionIdMatchesTheShippedKey()
{
    QFile manifest(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/browser/extension/manifest.json"_s);
    QVERIFY(manifest.open(QIODevice::ReadOnly));
    const QByteArray key = QJsonDocument::fromJson(manifest.readAll()).object().value(u"key"_s).toString().toLatin1();
    QCOMPARE(NativeHostSetup::ExtensionIdForKey(key), NativeHostSetup::ExtensionId);
}

void tst_NativeHostSetup::manifestsFollowTheHost()
{
    QTemporaryDir home;
    // Chromium, Firefox and the Flatpak Chromium folders: Install gives one result for each
    // browser folder present, hence three.
    for (const QString& folder : {u".config/chromium"_s, u".mozilla"_s,
                                  u".var/app/org.chromium.Chromium/config/chromium"_s})
        QVERIFY(QDir().mkpath(home.filePath(folder)));
    const QString host = home.filePath(u"app/tarvolo-native-host"_s);
    QDir().mkpath(home.filePath(u"app"_s));

    // No host program: nothing may point at it.
    auto results = NativeHostSetup::Install(home.path(), host);
    QCOMPARE(results.size(), 3);
    for (const auto& r : results) {
        QCOMPARE(r.state, NativeHostSetup::Result::Removed);
        QVERIFY(!QFile::exists(r.manifestPath));
    }

    QVERIFY(QFile::copy(u"/bin/true"_s, host));
    results = NativeHostSetup::Install(home.path(), host);
    QCOMPARE(results.size(), 3);
    for (const auto& r : results) {
        QCOMPARE(r.state, NativeHostSetup::Result::Written);
        QFile f(r.manifestPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject m = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(m.value(u"name"_s).toString(), u"com.tarvolo.native_host"_s);
        QCOMPARE(m.value(u"path"_s).toString(), host);
        QCOMPARE(m.value(u"type"_s).toString(), u"stdio"_s);
        // Firefox manifests name the extension by id under allowed_extensions; Chromium-family
        // manifests list two origins, the packed id and the id of the unpacked copy.
        if (r.browser.firefox)
            QCOMPARE(m.value(u"allowed_extensions"_s).toArray().at(0).toString(), NativeHostSetup::FirefoxId);
        else
            QCOMPARE(m.value(u"allowed_origins"_s).toArray().toVariantList(),
                     QVariantList({u"chrome-extension://%1/"_s.arg(NativeHostSetup::PackedExtensionId),
                                   u"chrome-extension://lhhghmjdhmenplpjpkihmglledobpeoh/"_s}));
    }
    // Results come in a fixed order: plain Chromium first, and the Flatpak Chromium third and
    // marked sandboxed.
    QCOMPARE(results.at(0).manifestPath,
             home.filePath(u".config/chromium/NativeMessagingHosts/com.tarvolo.native_host.json"_s));
    QVERIFY(results.at(2).browser.sandboxed);

    // The host goes away: its manifests go too.
    QFile::remove(host);
    // Running Install again after the host is removed deletes the manifests it had written.
    for (const auto& r : NativeHostSetup::Install(home.path(), host))
        QVERIFY(!QFile::exists(r.manifestPath));
}

void tst_NativeHostSetup::browsersThatAppearLaterGetTheirManifest_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("manifest");
    // This row starts with no .config at all, so the watch must follow folders that appear several
    // levels deep.
    QTest::newRow("Chromium, with no .config yet") << u".config/chromium/Default"_s
                                                   << u".config/chromium/NativeMessagingHosts"_s;
    QTest::newRow("Firefox") << u".mozilla/firefox/abc.default-esr"_s << u".mozilla/native-messaging-hosts"_s;
    QTest::newRow("Brave, deep under .config")
        << u".config/BraveSoftware/Brave-Browser/Default"_s << u".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"_s;
}

void tst_NativeHostSetup::browsersThatAppearLaterGetTheirManifest()
{
    QFETCH(QString, profile);
    QFETCH(QString, manifest);
    QTemporaryDir home;
    const QString host = home.filePath(u"app/tarvolo-native-host"_s);
    QVERIFY(QDir().mkpath(home.filePath(u"app"_s)));
    QVERIFY(QFile::copy(u"/bin/true"_s, host));
    NativeHostWatch watch(home.path(), host);
    QSignalSpy updated(&watch, &NativeHostWatch::Updated);
    watch.Start();
    // Start reports once straight away, with no wait, and finds no browser yet.
    QCOMPARE(updated.size(), 1);
    QVERIFY(watch.Results().isEmpty()); // no browser yet
    // The browser is installed and started: its folders appear, one level at a time.
    QVERIFY(QDir().mkpath(home.filePath(profile)));
    const QString path = home.filePath(manifest + u"/com.tarvolo.native_host.json"_s);
    // Polls for up to 5 s while the watch notices the new folders and writes the manifest.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
    QCOMPARE(watch.Results().size(), 1);
    // A manifest the user deletes comes back.
    QVERIFY(QFile::remove(path));
    // Deleting the manifest makes the watch write it again.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
}

void tst_NativeHostSetup::extensionStateAndItsFix_data()
{
    // A browser of the home, what is on disk (a file under the home or under
    // the system root), whether its host said hello, how Tarvolo runs, and
    // how the state reads.
    QTest::addColumn<QString>("browser");
    // The file column has the form "home:" or "root:" plus a path, then optionally "|" and the
    // file's contents; an empty value means no file.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("installedCopy");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const QString& browser, const QString& file, bool connected,
                        bool installedCopy, ExtensionPresence::State state, const QString& text) {
        QTest::newRow(name) << browser << file << connected << installedCopy << int(state) << text;
    };
    const QString packed = NativeHostSetup::PackedExtensionId;
    using S = ExtensionPresence::State;
    // A host that said hello gives Connected; this row has no file on disk.
    row("its host said hello", u"Chromium"_s, {}, true, true, S::Connected, u"connected"_s);
    row("listed by the package: added at the next start", u"Chromium"_s,
        u"root:/usr/share/chromium/extensions/%1.json"_s.arg(packed), false, true, S::InstalledNotRunning,
        u"installed, not running: start Chromium"_s);
    row("in a profile, packed", u"Google Chrome"_s,
        u"home:.config/google-chrome/Profile 1/Extensions/%1/0.1.0_0/manifest.json"_s.arg(packed), false, true,
        S::InstalledNotRunning, u"installed, not running: start Google Chrome"_s);
    // An unpacked load is found through the profile's Secure Preferences naming the unpacked id,
    // even without an installed copy.
    row("loaded unpacked", u"Chromium"_s, u"home:.config/chromium/Default/Secure Preferences|{\"lhhghmjdhmenplpjpkihmglledobpeoh\":{}}"_s,
        false, false, S::InstalledNotRunning, u"installed, not running: start Chromium"_s);
    row("Firefox's system scope", u"Firefox"_s,
        u"root:/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/media-finder@tarvolo.local/manifest.json"_s,
        false, true, S::InstalledNotRunning, u"installed, not running: start Firefox"_s);
    // With nothing on disk, the advice depends on installedCopy: restart the browser when the
    // package provides the extension, or load it by hand otherwise.
    row("not yet, with the package: a restart", u"Chromium"_s, {}, false, true, S::NotInstalled,
        u"not installed: restart Chromium, which adds the extension from the Tarvolo package"_s);
    row("not yet, built from source: load it unpacked", u"Chromium"_s, {}, false, false, S::NotInstalled,
        u"not installed: open Chromium's extensions page, turn on developer mode, \"Load unpacked\" and choose "_s);
    row("a browser the package lists nothing for", u"Brave"_s, {}, false, true, S::NotInstalled,
        u"not installed: open Brave's extensions page, turn on developer mode"_s);
    row("Firefox, built from source", u"Firefox"_s, {}, false, false, S::NotInstalled,
        u"not installed: about:debugging, This Firefox, \"Load Temporary Add-on\""_s);
    // A Flatpak browser reads Sandboxed even when the package is installed.
    row("a sandboxed browser", u"Chromium (Flatpak)"_s, {}, false, true, S::Sandboxed,
        u"cannot connect from its sandbox: use the proxy route, or a Chromium from Debian's packages"_s);
}

void tst_NativeHostSetup::extensionStateAndItsFix()
{
    QFETCH(QString, browser);
    QFETCH(QString, file);
    QFETCH(bool, connected);
    QFETCH(bool, installedCopy);
    QFETCH(int, state);
    QFETCH(QString, text);
    QTemporaryDir home, root;
    if (!file.isEmpty()) {
        const QString where = file.section(u'|', 0, 0);
        // mid(5) drops the five-character "root:" or "home:" prefix; root paths are absolute, so
        // they are appended to the temporary root.
        const QString path = where.startsWith(u"root:"_s) ? root.path() + where.mid(5) : home.filePath(where.mid(5));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // With no "|" the second section is empty, so an empty file is written.
        f.write(file.section(u'|', 1).toUtf8());
    }
    NativeHostSetup::Browser found;
    // If no known browser has the wanted name, found keeps its default and the next compare fails.
    for (const NativeHostSetup::Browser& b : NativeHostSetup::KnownBrowsers(home.path())) {
        if (b.name == browser)
            found = b;
    }
    QCOMPARE(found.name, browser);
    const ExtensionPresence::Status status =
        ExtensionPresence::StatusOf(found, connected, installedCopy, u"/usr/lib/tarvolo/"_s, root.path());
    QCOMPARE(int(status.state), state);
    // Only the opening of the advice is fixed, so the text after it, such as a folder to load, may
    // vary.
    QVERIFY2(status.text.startsWith(text), qPrintable(status.text));
}

QTEST_GUILESS_MAIN(tst_NativeHostSetup)
#include "tst_nativehostsetup.moc"
