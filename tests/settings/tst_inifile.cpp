/*
 * Tests cInifile against real files in a temporary folder, comparing the exact bytes it leaves.
 * Reads match section and key names regardless of case and trim the blanks around them. Writes
 * change only the targeted line, add a missing key at the end of its section and a missing section
 * at the end of the file, and leave the file as it was when they fail. Values lose NUL characters,
 * are cut to 254 characters and come back unchanged whatever line breaks or backslashes they hold.
 * init removes the file, so each test starts with none.
 */
#include "settings/cInifile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_cInifile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void readMissing();
    void readMatchesWithoutCase();
    void writeKeepsOtherLines();
    void writeAddsKeyAndSection();
    void writeRemovesNul();
    void longValueIsCut();
    void roundTrip_data();
    void roundTrip();
    void plainPathsStayPlain();
    void twoInstancesShareTheFile();
    void failedWriteKeepsFile();
    void garbageFile();

private:
    // Returns empty bytes when the file cannot be opened, such as after init removed it.
    QByteArray contents() const;
    void setContents(const QByteArray& data) const;

    QTemporaryDir m_dir;
    QString m_path;
};

QByteArray tst_cInifile::contents() const
{
    QFile f(m_path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates first, so the file holds only data; a failed open fails the calling test.
void tst_cInifile::setContents(const QByteArray& data) const
{
    QFile f(m_path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Runs before each test. The folder is shared, so removing the file is what keeps the tests apart.
void tst_cInifile::init()
{
    m_path = m_dir.filePath(u"setting.ini"_s);
    QFile::remove(m_path);
}

void tst_cInifile::readMissing()
{
    cInifile ini;
    ini.setPath(m_path);
    ini.setSection(u"General"_s);
    ini.setKey(u"Absent"_s);
    // A missing file with no default gives an empty string.
    QCOMPARE(ini.Value(), QString());
    ini.setDefault(u"fallback"_s);
    QCOMPARE(ini.Value(), u"fallback"_s);
    setContents("[General]\nOther=1\n");
    // A file that exists but lacks the key also gives the default.
    QCOMPARE(ini.Value(), u"fallback"_s);
}

void tst_cInifile::readMatchesWithoutCase()
{
    // The section "[general]" and a key in another case with extra blanks still match. The value "
    // 0 " is trimmed to "0", and CRLF line ends are read.
    setContents("; comment\r\n[general]\r\n  enable VIDEO monitor engine = 0 \r\n[Monitor]\r\nFileSize=12\r\n");
    cInifile ini;
    ini.setPath(m_path);
    QCOMPARE(ini.read(u"General"_s, u"Enable video monitor engine"_s), u"0"_s);
    QCOMPARE(ini.read(u"MONITOR"_s, u"filesize"_s), u"12"_s);
    // A key found only in another section does not match, so the default comes back.
    QCOMPARE(ini.read(u"General"_s, u"FileSize"_s, u"none"_s), u"none"_s);
}

void tst_cInifile::writeKeepsOtherLines()
{
    // Latin-1 bytes and CRLF ends must survive a write untouched.
    const QByteArray before = "; kept comment\r\n[General]\r\nA=1\r\nB = old\r\n\r\n[Monitor]\r\n"
                              "Latin1=\xe9t\xe9\r\nFileSize=10\r\n";
    setContents(before);
    cInifile ini;
    ini.setPath(m_path);
    QVERIFY(ini.write(u"general"_s, u"b"_s, u"new"_s));
    // A successful write sets LastReturnCode to 1.
    QCOMPARE(ini.LastReturnCode(), 1);
    QByteArray expected = before;
    // Only the value changes: "B = old" keeps its key text and the blank before '=', and the new
    // value follows '=' directly. The match was made on "general" and "b".
    expected.replace("B = old", "B =new");
    QCOMPARE(contents(), expected);
    QCOMPARE(ini.read(u"General"_s, u"B"_s), u"new"_s);
}

void tst_cInifile::writeAddsKeyAndSection()
{
    setContents("[General]\nA=1\n\n[Monitor]\nX=2\n");
    cInifile ini;
    ini.setPath(m_path);
    QVERIFY(ini.write(u"General"_s, u"Start on system statup"_s, u"1"_s));
    QVERIFY(ini.write(u"Download"_s, u"Max simultaneous jobs"_s, u"5"_s));
    // The new key goes after the last key of General, before the blank line, and the new section
    // is appended after a blank line. LF ends stay LF.
    QCOMPARE(contents(), QByteArray("[General]\nA=1\nStart on system statup=1\n\n[Monitor]\nX=2\n"
                                    "\n[Download]\nMax simultaneous jobs=5\n"));

    // A missing file is created by the first write.
    QFile::remove(m_path);
    QVERIFY(ini.write(u"General"_s, u"RunDays"_s, u"1"_s));
    QCOMPARE(contents(), QByteArray("[General]\nRunDays=1\n"));
}

void tst_cInifile::writeRemovesNul()
{
    cInifile ini;
    ini.setPath(m_path);
    // The literal holds two NUL characters, which the write drops, so "abc" comes back and no NUL
    // reaches the file.
    QVERIFY(ini.write(u"General"_s, u"K"_s, u"a\0b\0c"_s));
    QCOMPARE(ini.read(u"General"_s, u"K"_s), u"abc"_s);
    QVERIFY(!contents().contains('\0'));
}

void tst_cInifile::longValueIsCut()
{
    cInifile ini;
    ini.setPath(m_path);
    const QString value(300, u'x');
    QVERIFY(ini.write(u"General"_s, u"K"_s, value));
    // A value is cut to its first 254 characters, whether it is 300 or 10240 long.
    QCOMPARE(ini.read(u"General"_s, u"K"_s), value.left(254));
    QVERIFY(ini.write(u"General"_s, u"Big"_s, QString(10 * 1024, u'y')));
    QCOMPARE(ini.read(u"General"_s, u"Big"_s).size(), 254);
}

void tst_cInifile::roundTrip_data()
{
    QTest::addColumn<QString>("value");
    // Each row holds line breaks or backslashes that must come back exactly, so whatever writing
    // does to keep the value on one line, reading has to undo it.
    QTest::newRow("line breaks") << u".flv;.mp4;\n.avi;\r\n.wav;\n"_s;
    QTest::newRow("literal backslash-n") << u"C:\\new\\folder"_s;
    QTest::newRow("backslash before a line feed") << u"a\\\nb"_s;
    QTest::newRow("double backslash") << u"a\\\\b"_s;
    QTest::newRow("trailing backslash") << u"C:\\Downloads\\"_s;
    QTest::newRow("equals and brackets") << u"a=b [c]"_s;
    QTest::newRow("non-ASCII") << u"/home/ü/Vidéos/日本/"_s;
    QTest::newRow("empty") << QString();
}

void tst_cInifile::roundTrip()
{
    QFETCH(QString, value);
    cInifile ini;
    ini.setPath(m_path);
    QVERIFY(ini.write(u"Monitor"_s, u"Monitor file types"_s, value));
    QCOMPARE(ini.read(u"Monitor"_s, u"Monitor file types"_s), value);
    // The whole value stays on one line of the file.
    QCOMPARE(contents().count('\n'), 2);
}

void tst_cInifile::plainPathsStayPlain()
{
    cInifile ini;
    ini.setPath(m_path);
    // A value with angle brackets and slashes is written as it is, with no escaping.
    QVERIFY(ini.write(u"Download"_s, u"Default location"_s, u"<HomeDrive>/Downloads/"_s));
    QCOMPARE(contents(), QByteArray("[Download]\nDefault location=<HomeDrive>/Downloads/\n"));
}

void tst_cInifile::twoInstancesShareTheFile()
{
    cInifile a, b;
    a.setPath(m_path);
    b.setPath(m_path);
    QVERIFY(a.write(u"General"_s, u"K"_s, u"1"_s));
    // Each read goes back to the file, so b sees a's write and a sees b's.
    QCOMPARE(b.read(u"General"_s, u"K"_s), u"1"_s);
    QVERIFY(b.write(u"General"_s, u"K"_s, u"2"_s));
    QCOMPARE(a.read(u"General"_s, u"K"_s), u"2"_s);
}

void tst_cInifile::failedWriteKeepsFile()
{
    cInifile ini;
    ini.setPath(m_dir.filePath(u"gone/setting.ini"_s));
    // The folder "gone" does not exist, so the write fails: the return code is 0, Success is false
    // and LastError names the path.
    QVERIFY(!ini.write(u"General"_s, u"K"_s, u"1"_s));
    QCOMPARE(ini.LastReturnCode(), 0);
    QVERIFY(!ini.Success());
    QVERIFY(ini.LastError().contains(u"gone/setting.ini"_s));

    // A folder in place of the file is no file to replace.
    QVERIFY(QDir().mkpath(m_path));
    ini.setPath(m_path);
    // With a folder at the path, the write fails and the folder is left in place.
    QVERIFY(!ini.write(u"General"_s, u"K"_s, u"1"_s));
    QVERIFY(QFileInfo(m_path).isDir());
    QDir(m_path).removeRecursively();
}

void tst_cInifile::garbageFile()
{
    QByteArray garbage;
    // Builds 4096 bytes from a fixed formula, so every run reads the same file.
    for (int i = 0; i < 4096; ++i)
        garbage += char((i * 7919) & 0xff);
    setContents(garbage);
    cInifile ini;
    ini.setPath(m_path);
    // With nothing readable, the default comes back.
    QCOMPARE(ini.read(u"General"_s, u"Enable video monitor engine"_s, u"1"_s), u"1"_s);
    // Writing still works and keeps the garbage bytes as they were.
    QVERIFY(ini.write(u"General"_s, u"K"_s, u"v"_s));
    // Only the start is compared: the first line of the garbage, cut at its first line feed within
    // 64 bytes, must still open the file.
    QVERIFY(contents().startsWith(garbage.left(64).split('\n').first()));
    QCOMPARE(ini.read(u"General"_s, u"K"_s), u"v"_s);
}

QTEST_GUILESS_MAIN(tst_cInifile)
#include "tst_inifile.moc"
