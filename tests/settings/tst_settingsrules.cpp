/*
 * Tests the SettingsRules helpers: reading a leading number and judging it as seconds, expanding
 * and collapsing path macros, and parsing flags and bounded integers. It also covers counting the
 * days the program ran through a cInifile and choosing where the settings file lives. Most tests
 * are pure calls on data rows. runDay writes a fresh setting.ini for each row, and
 * settingsLocation creates files and sets XDG_CONFIG_HOME for the call.
 */
#include "settings/SettingsRules.h"
#include "settings/cInifile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_SettingsRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void seconds_data();
    void seconds();
    void macros_data();
    void macros();
    void parse();
    void runDay_data();
    void runDay();
    void settingsLocation();
};

void tst_SettingsRules::seconds_data()
{
    // LeadingNumber skips leading blanks and reads the number at the start, ignoring what follows,
    // so "12abc" gives 12 and "4.5s" gives 4.5. Text with no number, including "." and an empty
    // string, gives 0.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("acceptable");
    // SecondsAcceptable judges the same leading number. By these rows it refuses 0, 61, negatives
    // and 1e23, and keeps 45, 12, 7 and 4.5.
    QTest::newRow("0 is too small") << u"0"_s << 0.0 << false;
    QTest::newRow("61 is too large") << u"61"_s << 61.0 << false;
    QTest::newRow("abc is no number") << u"abc"_s << 0.0 << false;
    QTest::newRow("empty is no number") << QString() << 0.0 << false;
    QTest::newRow("45 is kept") << u"45"_s << 45.0 << true;
    QTest::newRow("12abc counts as 12") << u"12abc"_s << 12.0 << true;
    QTest::newRow("leading blanks skipped") << u"  7"_s << 7.0 << true;
    QTest::newRow("fraction") << u"4.5s"_s << 4.5 << true;
    QTest::newRow("negative") << u"-5"_s << -5.0 << false;
    QTest::newRow("huge") << u"99999999999999999999999"_s << 1e23 << false;
    QTest::newRow("lone dot") << u"."_s << 0.0 << false;
}

void tst_SettingsRules::seconds()
{
    QFETCH(QString, text);
    QFETCH(double, number);
    QFETCH(bool, acceptable);
    QCOMPARE(SettingsRules::LeadingNumber(text), number);
    QCOMPARE(SettingsRules::SecondsAcceptable(text), acceptable);
}

void tst_SettingsRules::macros_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("writtenBack");
    const QString app = u"/opt/tarvolo/bin/"_s;
    // The app macro expands to the app folder, and CollapseAppFolder turns that folder back into
    // the macro.
    QTest::newRow("app macro comes back")
        << u"<app>/Video/"_s << app + u"Video/"_s << u"<app>/Video/"_s;
    // The home macro expands to the home folder, but only the app folder is collapsed again, so
    // the plain path is written back.
    QTest::newRow("home macro is written as the path")
        << u"<HomeDrive>/Downloads/"_s << u"/home/ann/Downloads/"_s << u"/home/ann/Downloads/"_s;
    QTest::newRow("plain path unchanged") << u"/srv/media/"_s << u"/srv/media/"_s << u"/srv/media/"_s;
}

void tst_SettingsRules::macros()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, writtenBack);
    const QString app = u"/opt/tarvolo/bin/"_s;
    const QString expanded = SettingsRules::ExpandPathMacros(stored, app, u"/home/ann"_s);
    QCOMPARE(expanded, shown);
    QCOMPARE(SettingsRules::CollapseAppFolder(expanded, app), writtenBack);
}

void tst_SettingsRules::parse()
{
    // ParseFlag trims blanks, reads "1" and "2" as true and "0" as false, and gives the default
    // for empty text. "yes" gives false here.
    QCOMPARE(SettingsRules::ParseFlag(u"1"_s, false), true);
    QCOMPARE(SettingsRules::ParseFlag(u" 0 "_s, true), false);
    QCOMPARE(SettingsRules::ParseFlag(u"2"_s, true), true);
    QCOMPARE(SettingsRules::ParseFlag(u"yes"_s, false), false);
    QCOMPARE(SettingsRules::ParseFlag(QString(), true), true);
    // ParseInt keeps a number only inside 1 to 20. Below or above that range, too big for an int,
    // or with trailing text, it gives the default 1.
    QCOMPARE(SettingsRules::ParseInt(u"5"_s, 1, 20, 1), 5);
    QCOMPARE(SettingsRules::ParseInt(u"0"_s, 1, 20, 1), 1);
    QCOMPARE(SettingsRules::ParseInt(u"21"_s, 1, 20, 1), 1);
    QCOMPARE(SettingsRules::ParseInt(u"99999999999"_s, 1, 20, 1), 1);
    QCOMPARE(SettingsRules::ParseInt(u"5x"_s, 1, 20, 1), 1);
}

void tst_SettingsRules::runDay_data()
{
    QTest::addColumn<QString>("storedDay");
    QTest::addColumn<QString>("storedDays");
    QTest::addColumn<int>("expectedDays");
    const QDate today(2026, 12, 12);
    // An empty column means that key is not written. Another day, including a day that is no date,
    // adds one to the stored count, so 7 becomes 8. The same day keeps the count. A count that is
    // no number, or below 1, starts again at 1.
    QTest::newRow("first start ever") << QString() << QString() << 1;
    QTest::newRow("second start the same day") << u"12-12-2026"_s << u"3"_s << 3;
    QTest::newRow("first start of the next day") << u"12-11-2026"_s << u"3"_s << 4;
    QTest::newRow("a count of 0 still counts today") << u"12-12-2026"_s << u"0"_s << 1;
    QTest::newRow("a count that is no number") << u"12-12-2026"_s << u"many"_s << 1;
    QTest::newRow("a day that is no date") << u"garbage"_s << u"7"_s << 8;
    QTest::newRow("a negative count") << u"12-11-2026"_s << u"-4"_s << 1;
}

void tst_SettingsRules::runDay()
{
    QFETCH(QString, storedDay);
    QFETCH(QString, storedDays);
    QFETCH(int, expectedDays);
    QTemporaryDir dir;
    cInifile ini;
    ini.setPath(dir.filePath(u"setting.ini"_s));
    if (!storedDay.isEmpty())
        QVERIFY(ini.write(u"General"_s, u"RunDay"_s, storedDay));
    if (!storedDays.isEmpty())
        QVERIFY(ini.write(u"General"_s, u"RunDays"_s, storedDays));

    QString runDay;
    // CountRunDay returns the count, hands back today's text through runDay and writes both keys,
    // with today stored as "12-12-2026".
    QCOMPARE(SettingsRules::CountRunDay(ini, QDate(2026, 12, 12), &runDay), expectedDays);
    QCOMPARE(runDay, u"12-12-2026"_s);
    QCOMPARE(ini.read(u"General"_s, u"RunDay"_s), u"12-12-2026"_s);
    QCOMPARE(ini.read(u"General"_s, u"RunDays"_s).toInt(), expectedDays);
    // Starting again the same day changes nothing.
    QCOMPARE(SettingsRules::CountRunDay(ini, QDate(2026, 12, 12)), expectedDays);
}

void tst_SettingsRules::settingsLocation()
{
    QTemporaryDir app;
    const QString folder = app.path() + u'/';
    // Without the installed-copy marker, the settings file sits in the program's folder.
    QCOMPARE(SettingsRules::SettingsFilePath(folder), folder + u"setting.ini"_s);

    // An installed copy (a package) keeps the user's settings in the user's
    // folder, even for a user who could write the program's folder (root),
    // copied once from the shipped file.
    QTemporaryDir config;
    // Points the user's config folder at a temporary one, so the copy is made there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QFile shipped(folder + u"setting.ini"_s);
    QVERIFY(shipped.open(QIODevice::WriteOnly));
    shipped.write("[Monitor]\nCapture proxy port=8849\n");
    shipped.close();
    // An empty file named "installed-copy" in the program's folder is what marks an installed
    // copy.
    QFile marker(folder + u"installed-copy"_s);
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString own = config.path() + u"/tarvolo/setting.ini"_s;
    QCOMPARE(SettingsRules::SettingsFilePath(folder), own);
    QVERIFY(QFile::exists(own));
    // The copy can be read by neither group nor others.
    QCOMPARE(QFile(own).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_GUILESS_MAIN(tst_SettingsRules)
#include "tst_settingsrules.moc"
