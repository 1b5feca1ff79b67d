#include "desktop/NativeHostSetup.h"
#include "desktop/NativeHostWatch.h"

#include <QDir>
#include <QFile>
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
};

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
        if (r.browser.firefox)
            QCOMPARE(m.value(u"allowed_extensions"_s).toArray().at(0).toString(), NativeHostSetup::FirefoxId);
        else
            QCOMPARE(m.value(u"allowed_origins"_s).toArray().toVariantList(),
                     QVariantList({u"chrome-extension://%1/"_s.arg(NativeHostSetup::PackedExtensionId),
                                   u"chrome-extension://lhhghmjdhmenplpjpkihmglledobpeoh/"_s}));
    }
    QCOMPARE(results.at(0).manifestPath,
             home.filePath(u".config/chromium/NativeMessagingHosts/com.tarvolo.native_host.json"_s));
    QVERIFY(results.at(2).browser.sandboxed);

    // The host goes away: its manifests go too.
    QFile::remove(host);
    for (const auto& r : NativeHostSetup::Install(home.path(), host))
        QVERIFY(!QFile::exists(r.manifestPath));
}

void tst_NativeHostSetup::browsersThatAppearLaterGetTheirManifest_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("manifest");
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
    QCOMPARE(updated.size(), 1);
    QVERIFY(watch.Results().isEmpty()); // no browser yet
    // The browser is installed and started: its folders appear, one level at a time.
    QVERIFY(QDir().mkpath(home.filePath(profile)));
    const QString path = home.filePath(manifest + u"/com.tarvolo.native_host.json"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
    QCOMPARE(watch.Results().size(), 1);
    // A manifest the user deletes comes back.
    QVERIFY(QFile::remove(path));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 5000);
}

QTEST_GUILESS_MAIN(tst_NativeHostSetup)
#include "tst_nativehostsetup.moc"
