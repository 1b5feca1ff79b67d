/*
 * Table-driven QtTest checks of the string and path helpers in the settings headers. Each `_data`
 * slot fills rows of input and expected output, and its matching slot fetches one row at a time
 * and compares the helper's result. The free-file-name, disk-space and application-folder tests
 * work against the real file system instead. They use a temporary folder, `statvfs` and the
 * running test binary.
 */
#include "settings/Common.h"
#include "settings/StringOperation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

class tst_StringOperation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanFileName_data();
    void cleanFileName();
    void cleanFolderPath_data();
    void cleanFolderPath();
    void urlFileName_data();
    void urlFileName();
    void splitting_data();
    void splitting();
    void excludeBackSlash_data();
    void excludeBackSlash();
    void siteName_data();
    void siteName();
    void freeFileName();
    void freeFileNameBadFolder();
    void diskFree();
    void appFolder();
};

void tst_StringOperation::cleanFileName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every unsafe character becomes _")
        << u"A:B/C*D?E<F>G|H"_s << u"A_B_C_D_E_F_G_H"_s;
    // The fullwidth colon is a different code point from ':', yet this row expects `CleanFileName`
    // to replace it the same way.
    QTest::newRow("fullwidth colon too") << u"a\uFF1Ab"_s << u"a_b"_s;
    // Backslash and double quote are not among the replaced characters, so they come back
    // unchanged.
    QTest::newRow("backslash and quote pass") << u"a\\b\"c"_s << u"a\\b\"c"_s;
    // Slashes become '_' while the dots stay, so ".." survives only as part of one flat name
    // inside the folder.
    QTest::newRow("no way out of the folder") << u"../../etc/passwd"_s << u".._.._etc_passwd"_s;
}

void tst_StringOperation::cleanFileName()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(CleanFileName(input), expected);
}

void tst_StringOperation::cleanFolderPath_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash appended") << u"/home/u/Videos"_s << u"/home/u/Videos/"_s;
    QTest::newRow("trailing slash kept") << u"/home/u/Videos/"_s << u"/home/u/Videos/"_s;
    // Unlike `CleanFileName`, `CleanFolderPath` keeps ':' and '/' and still replaces ?*<>|. It
    // then appends one trailing slash.
    QTest::newRow("unsafe characters replaced, colon kept")
        << u"/mnt/d:/a?b*c<d>e|f"_s << u"/mnt/d:/a_b_c_d_e_f/"_s;
    // A null path does not come back empty: it gives just the separator.
    QTest::newRow("empty gives the separator") << QString() << u"/"_s;
}

void tst_StringOperation::cleanFolderPath()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(CleanFolderPath(input), expected);
}

void tst_StringOperation::urlFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ending in upper case") << u"http://v.example.com/a/clip.FLV"_s << u"clip.FLV"_s;
    // The media ending must be the very end of the URL: text after it, such as a query string,
    // gives an empty name.
    QTest::newRow("query string makes it empty")
        << u"http://v.example.com/a/clip.flv?start=0"_s << QString();
    QTest::newRow("no media ending") << u"http://v.example.com/watch"_s << QString();
    // The endings differ in length (five, three and four characters across these rows), so
    // matching is checked on each.
    QTest::newRow("rmvb, five characters") << u"http://x.com/m.rmvb"_s << u"m.rmvb"_s;
    QTest::newRow("rm, three characters") << u"http://x.com/m.rm"_s << u"m.rm"_s;
    // "moviflv" is accepted although no dot comes before "flv": the ending is matched on the last
    // characters alone.
    QTest::newRow("iflv without a dot") << u"http://x.com/moviflv"_s << u"moviflv"_s;
    QTest::newRow("unsafe characters cleaned") << u"http://x.com/a|b:c.mp4"_s << u"a_b_c.mp4"_s;
    // ".." carries no media ending, so nothing is returned.
    QTest::newRow("dot-dot is no media name") << u"http://x.com/a/.."_s << QString();
}

void tst_StringOperation::urlFileName()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(GetURLFileName(url), expected);
}

void tst_StringOperation::splitting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("beforeDot");
    // `GetFileExt` takes the text after the last dot and lower-cases it: "Movie.Part1.MP4" gives
    // "mp4". `GetNameBeforeDot` stops at the first dot and gives "Movie".
    QTest::newRow("two dots") << u"Movie.Part1.MP4"_s << u"mp4"_s << u"Movie"_s;
    // With no dot, the whole name counts as the ending, lower-cased ("readme"), and nothing lies
    // before a dot.
    QTest::newRow("no dot") << u"README"_s << u"readme"_s << QString();
    QTest::newRow("leading dot") << u".hidden"_s << u"hidden"_s << QString();
    QTest::newRow("empty") << QString() << QString() << QString();
}

void tst_StringOperation::splitting()
{
    QFETCH(QString, name);
    QFETCH(QString, ext);
    QFETCH(QString, beforeDot);
    QCOMPARE(GetFileExt(name), ext);
    QCOMPARE(GetNameBeforeDot(name), beforeDot);
}

void tst_StringOperation::excludeBackSlash_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one slash dropped") << u"/home/u/Downloads/"_s << u"/home/u/Downloads"_s;
    QTest::newRow("no slash unchanged") << u"/home/u/Downloads"_s << u"/home/u/Downloads"_s;
    // Only one trailing slash is removed, so "/a//" keeps one.
    QTest::newRow("only one of two") << u"/a//"_s << u"/a/"_s;
    QTest::newRow("empty stays empty") << QString() << QString();
}

void tst_StringOperation::excludeBackSlash()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(ExcludeBackSlash(input), expected);
    // These two checks do not depend on the row, so they run once per row. The file name is the
    // text after the last '/', or the whole string when there is none.
    QCOMPARE(GetFileNameOfPath(u"/a/b/clip.flv"_s), u"clip.flv"_s);
    QCOMPARE(GetFileNameOfPath(u"clip.flv"_s), u"clip.flv"_s);
}

void tst_StringOperation::siteName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // The label just before the last one is taken: "video.clips.com" gives "clips", and "a.b.c.d"
    // gives "c".
    QTest::newRow("three labels") << u"http://video.clips.com/x"_s << u"clips"_s;
    QTest::newRow("four labels") << u"http://a.b.c.d/x"_s << u"c"_s;
    // A host with only two labels has no such label, so the result is empty.
    QTest::newRow("two labels") << u"http://clips.com/x"_s << QString();
    QTest::newRow("no //") << u"clips.video.com/x"_s << QString();
    // The host must be closed by a '/', and "//" must come before it, or the result is empty.
    QTest::newRow("no / after the host") << u"http://video.clips.com"_s << QString();
    QTest::newRow("host starting with a dot") << u"http://.com/x"_s << QString();
}

void tst_StringOperation::siteName()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(GetSiteName(url), expected);
}

void tst_StringOperation::freeFileName()
{
    // `QTemporaryDir` removes the folder and the file made in it when the test ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile taken(dir.filePath(u"clip(1).flv"_s));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.close();
    // "clip(1).flv" exists, so numbering moves to (2). With the last argument false, the extension
    // is left off the result, yet the check still used it.
    QCOMPARE(GetFreeFileName(dir.path(), u"clip"_s, u"flv"_s, false), u"clip(2)"_s);
    // A folder with or without a trailing slash, and an extension with or without its dot, give
    // the same name.
    QCOMPARE(GetFreeFileName(dir.path() + u'/', u"clip"_s, u".flv"_s, true), u"clip(2).flv"_s);
    // For a base name with no existing files, numbering starts at (1), not at the bare name.
    QCOMPARE(GetFreeFileName(dir.path(), u"other"_s, u"flv"_s, true), u"other(1).flv"_s);
    // With an empty extension the candidate is "clip(1).", which differs from the existing
    // "clip(1).flv". So (1) is free and the trailing dot stays.
    QCOMPARE(GetFreeFileName(dir.path(), u"clip"_s, QString(), true), u"clip(1)."_s);
}

void tst_StringOperation::freeFileNameBadFolder()
{
    QCOMPARE(GetFreeFileName(QString(), u"clip"_s, u"flv"_s, true), QString());
    // The `_s` literal keeps the embedded NUL, so this folder path cannot be handed to the file
    // system, and the result is empty.
    QCOMPARE(GetFreeFileName(u"/tmp/a\0b"_s, u"clip"_s, u"flv"_s, true), QString());
}

void tst_StringOperation::diskFree()
{
    QTemporaryDir dir;
    struct statvfs st {};
    QCOMPARE(statvfs(QFile::encodeName(dir.path()).constData(), &st), 0);
    // The expected space is f_bavail blocks times f_frsize bytes, divided by 2^30. For example,
    // 10485760 blocks of 4096 bytes give 40.0. The 0.1 margin allows for other disk use between
    // the two readings.
    const double expected = double(st.f_bavail) * double(st.f_frsize) / (1 << 30);
    QVERIFY(qAbs(GetDiskFreeGB(dir.path()) - expected) < 0.1);
    // A folder that does not exist yet is measured on its nearest parent.
    QVERIFY(qAbs(GetDiskFreeGB(dir.path() + u"/not/yet/there"_s) - expected) < 0.1);
    // An empty path yields exactly 0.0 rather than the space of some default folder.
    QCOMPARE(GetDiskFreeGB(QString()), 0.0);
}

void tst_StringOperation::appFolder()
{
    // `AppFolder` must end in exactly one slash, so that appending `AppExeName` forms the path of
    // an existing file.
    const QString folder = AppFolder();
    QVERIFY(folder.endsWith(u'/'));
    QVERIFY(!folder.endsWith(u"//"_s));
    QVERIFY(QFile::exists(folder + AppExeName()));
    // The executable name is the test binary's own, with no extension.
    QCOMPARE(AppExeName(), u"tst_stringoperation"_s);
}

// `QTEST_GUILESS_MAIN` runs the slots under a non-GUI application. The moc include is needed
// because `Q_OBJECT` is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_StringOperation)
#include "tst_stringoperation.moc"
