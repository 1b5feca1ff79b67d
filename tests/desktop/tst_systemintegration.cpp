/*
 * Tests three helpers: the autostart desktop entry, the quoting of an Exec path and the elevation
 * check. initTestCase redirects XDG_CONFIG_HOME to a temporary folder, so the entry is written
 * there and not in the user's config. execQuoting reads each quoted value back as a desktop-entry
 * reader would and expects the path unchanged.
 */
#include "desktop/SystemIntegration.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_SystemIntegration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void autostartFollowsTheFlag();
    void execQuoting_data();
    void execQuoting();
    void elevationPolicy();

private:
    QTemporaryDir m_config;
};

void tst_SystemIntegration::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Set before any call, so AutostartEntryPath resolves under the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void tst_SystemIntegration::autostartFollowsTheFlag()
{
    const QString exe = u"/opt/Tarvolo Apps/bin/tarvolo"_s;
    const QString entry = m_config.path() + u"/autostart/tarvolo.desktop"_s;
    QCOMPARE(AutostartEntryPath(u"tarvolo"_s), entry);

    // Removing an entry that does not exist is no error.
    QVERIFY(SetRunAtStartup(false, exe));
    QVERIFY(!QFile::exists(entry));

    // The written Exec value keeps the path with spaces in double quotes.
    QVERIFY(SetRunAtStartup(true, exe));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(u"[Desktop Entry]\n"_s));
    QVERIFY(text.contains(u"\nType=Application\n"_s));
    QVERIFY(text.contains(u"\nExec=\"/opt/Tarvolo Apps/bin/tarvolo\"\n"_s));

    // A moved program rewrites the entry with its new path.
    QVERIFY(SetRunAtStartup(true, u"/usr/local/bin/tarvolo"_s));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Exec=\"/usr/local/bin/tarvolo\"\n"));

    QVERIFY(SetRunAtStartup(false, exe));
    QVERIFY(!QFile::exists(entry));
}

void tst_SystemIntegration::execQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("spaces") << u"/opt/my apps/tarvolo"_s;
    // $, backticks, semicolons and quotes must all come back unchanged and never appear unescaped.
    QTest::newRow("shell characters") << u"/tmp/$(touch x)`id`;\"q\"/tarvolo"_s;
    QTest::newRow("backslash and percent") << u"/tmp/a\\b%f/tarvolo"_s;
}

void tst_SystemIntegration::execQuoting()
{
    // Reading the Exec value back as a desktop-entry reader does (string
    // unescape, then argument unquoting) must give the path whole.
    QFETCH(QString, path);
    QString value = DesktopExecQuote(path);
    // First undoes the string escaping, where a doubled backslash stands for one.
    value.replace(u"\\\\"_s, u"\\"_s);
    QVERIFY(value.startsWith(u'"') && value.endsWith(u'"'));
    value = value.mid(1, value.size() - 2);
    QString argument;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\' && i + 1 < value.size()) {
            argument += value.at(++i);
        } else if (value.at(i) == u'%' && i + 1 < value.size() && value.at(i + 1) == u'%') {
            argument += value.at(++i);
        } else {
            // Any unescaped double quote, backtick or dollar sign fails the row.
            QVERIFY2(value.at(i) != u'"' && value.at(i) != u'`' && value.at(i) != u'$',
                     "unescaped reserved character");
            argument += value.at(i);
        }
    }
    QCOMPARE(argument, path);
}

void tst_SystemIntegration::elevationPolicy()
{
    // The elevation check is expected to return false here.
    QVERIFY(!IsUACEnabled());
}

QTEST_GUILESS_MAIN(tst_SystemIntegration)
#include "tst_systemintegration.moc"
