/*
 * Table-driven checks of the static DownloadRules helpers: the size above which a detected file is
 * offered, the name and extension proposed for it, the disk-space label, the cleaning of a typed
 * file name, and which browser downloads are taken over by extension. Each *_data slot builds rows
 * that its twin slot fetches by column name and checks against one helper call, so the rows spell
 * out the expected inputs and outputs of the rules. No state is shared between rows or slots.
 */
#include "detection/DownloadRules.h"

#include <QTest>

using namespace Qt::StringLiterals;

class tst_DownloadRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thresholds_data();
    void thresholds();
    void names_data();
    void names();
    void diskSpace_data();
    void diskSpace();
    void safeNames_data();
    void safeNames();
    void takeOverTypes_data();
    void takeOverTypes();
};

// The rows imply a per-second rate times the parsed seconds. With the filter on, 597330 bytes over
// "10" is exactly the threshold (59733 per second), and 7.5 seconds gives 447997.5, so 447998
// passes and 447997 does not. An .mp3 path uses 7168 per second (71680 at 10 s), matched
// case-insensitively but not when a query follows. With the filter off, the threshold at 10
// seconds is 204800.
void tst_DownloadRules::thresholds_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("offered");
    const QString video = u"http://v.ollisk.example/a.flv"_s;
    QTest::newRow("597330 is not offered") << video << true << u"10"_s << qint64(597330) << false;
    QTest::newRow("597331 is") << video << true << u"10"_s << qint64(597331) << true;
    QTest::newRow(".MP3 uses the audio rate") << u"http://x/SONG.MP3"_s << true << u"10"_s
                                              << qint64(71681) << true;
    QTest::newRow("audio threshold holds") << u"http://x/song.mp3"_s << true << u"10"_s
                                           << qint64(71680) << false;
    QTest::newRow("mp3 with a query uses the video rate")
        << u"http://x/song.mp3?x=1"_s << true << u"10"_s << qint64(71681) << false;
    QTest::newRow("filter off: 204800") << video << false << u"10"_s << qint64(204801) << true;
    QTest::newRow("filter off, below") << video << false << u"10"_s << qint64(204800) << false;
    QTest::newRow("7.5 seconds: 447997.5") << video << true << u"7.5"_s << qint64(447998) << true;
    QTest::newRow("7.5 seconds, below") << video << true << u"7.5"_s << qint64(447997) << false;
}

void tst_DownloadRules::thresholds()
{
    QFETCH(QString, url);
    QFETCH(bool, filter);
    QFETCH(QString, seconds);
    QFETCH(qint64, size);
    QFETCH(bool, offered);
    // Offered means strictly greater than the threshold, so a size equal to it is not offered.
    QCOMPARE(double(size) > DownloadRules::SizeThreshold(url, filter, seconds), offered);
}

// The proposed name is the host's second-to-last label, an underscore, then the decoded last path
// segment without its extension. A Content-Disposition name wins over the URL, and a Content-Type
// gives the extension when the path has none (video/mp4 gives mp4, audio/mp4 gives m4a); otherwise
// the extension is flv. The fixed time 10:35:12 becomes "103512" when nothing names the file, and
// a disposition keeps only its last path component.
void tst_DownloadRules::names_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("type");
    const QString none;
    QTest::newRow("the whole name, not its last ten characters")
        << u"http://video.clips.com/media/abcdefghij0123456789.flv"_s << u"clips_abcdefghij0123456789"_s
        << u"flv"_s << none << none;
    QTest::newRow("podcast.mp3 keeps its p")
        << u"http://a.music.org/feed/podcast.mp3"_s << u"music_podcast"_s << u"mp3"_s << none << none;
    QTest::newRow("a long name with underscores")
        << u"http://cdn.clips.com/Big_Buck_Bunny_trailer_720p.mp4"_s << u"clips_Big_Buck_Bunny_trailer_720p"_s
        << u"mp4"_s << none << none;
    QTest::newRow("a query is not the name, and an mp4 stays an mp4")
        << u"http://cdn.clips.com/clip.mp4?token=abc.flv&e=1"_s << u"clips_clip"_s << u"mp4"_s << none << none;
    QTest::newRow("percent-encoding is decoded")
        << u"http://cdn.clips.com/My%20Holiday%20%C3%A9t%C3%A9.mp4"_s << u"clips_My Holiday été"_s
        << u"mp4"_s << none << none;
    QTest::newRow("Content-Disposition wins")
        << u"http://cdn.clips.com/videoplayback?id=7"_s << u"clips_Concert 2024"_s << u"webm"_s
        << u"Concert 2024.webm"_s << u"video/mp4"_s;
    QTest::newRow("no extension: the Content-Type gives it")
        << u"http://cdn.clips.com/videoplayback?id=7"_s << u"clips_videoplayback"_s << u"mp4"_s << none
        << u"video/mp4; codecs=avc1"_s;
    QTest::newRow("audio type") << u"http://a.music.org/stream/track"_s << u"music_track"_s << u"m4a"_s
                                << none << u"audio/mp4"_s;
    QTest::newRow("nothing names the file: the time")
        << u"http://cdn.clips.com/?x=1"_s << u"clips_103512"_s << u"flv"_s << none << none;
    QTest::newRow("a disposition name cannot leave the folder")
        << u"http://cdn.clips.com/a"_s << u"clips_passwd"_s << u"flv"_s << u"../../etc/passwd"_s << none;
}

void tst_DownloadRules::names()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(QString, disposition);
    QFETCH(QString, type);
    const auto proposal = DownloadRules::ProposeName(url, QTime(10, 35, 12), disposition, type);
    QCOMPARE(proposal.name, name);
    QCOMPARE(proposal.extension, extension);
    // Each proposed extension must also build the matching format-list entry, e.g. mp4 gives
    // "Original Format(No Conversion)(*.mp4)".
    QCOMPARE(DownloadRules::OriginalFormatEntry(extension),
             u"Original Format(No Conversion)(*."_s + extension + u')');
}

// Sizes in GB are cut, not rounded, to at most two decimals, and trailing zeros are dropped:
// 123.456 shows as 123.45 and 100.0 as 100.
void tst_DownloadRules::diskSpace_data()
{
    QTest::addColumn<double>("gb");
    QTest::addColumn<QString>("text");
    QTest::newRow("cut, not rounded") << 123.456 << u"Disk Space: 123.45GB"_s;
    QTest::newRow("whole") << 100.0 << u"Disk Space: 100GB"_s;
    QTest::newRow("one decimal") << 5.5 << u"Disk Space: 5.5GB"_s;
    QTest::newRow("nothing measured") << 0.0 << u"Disk Space: 0GB"_s;
}

void tst_DownloadRules::diskSpace()
{
    QFETCH(double, gb);
    QFETCH(QString, text);
    QCOMPARE(DownloadRules::DiskSpaceText(gb), text);
}

// Path separators and line breaks become underscores, and a name that is only ".." or only blanks
// becomes "download". Every other character is kept, shell syntax and non-ASCII included.
void tst_DownloadRules::safeNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("safe");
    QTest::newRow("separators") << u"../../etc/passwd"_s << u".._.._etc_passwd"_s;
    QTest::newRow("dot-dot alone") << u".."_s << u"download"_s;
    QTest::newRow("empty") << u"  "_s << u"download"_s;
    QTest::newRow("shell text stays text") << u"$(rm -rf ~); \"q\""_s << u"$(rm -rf ~); \"q\""_s;
    QTest::newRow("line breaks") << u"a\nb"_s << u"a_b"_s;
    QTest::newRow("non-ASCII") << u"Vidéo 日本"_s << u"Vidéo 日本"_s;
}

void tst_DownloadRules::safeNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, safe);
    QCOMPARE(DownloadRules::SafeFileName(typed, u"flv"_s), safe);
    // This check runs for every row. 300 copies of é are 600 UTF-8 bytes, so the result must be
    // cut until the name plus ".flv" fits in 255 bytes.
    const QString longName = DownloadRules::SafeFileName(QString(300, u'é'), u"flv"_s);
    QVERIFY((longName + u".flv"_s).toUtf8().size() <= 255);
}

// Types is a semicolon list of dotted suffixes, matched case-insensitively against the end of the
// browser's file name. When that name is empty, the URL path is used with its query dropped. A
// name that is only the suffix, entries without a dot and an empty list all take nothing.
void tst_DownloadRules::takeOverTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("types");
    QTest::addColumn<bool>("taken");
    const QString types = u".zip;.tar.gz;.ISO;.mp4;"_s;
    QTest::newRow("the browser's name") << u"/home/ann/Downloads/set.zip"_s << u"http://h/get?id=1"_s << types << true;
    QTest::newRow("two-part extension") << u"src.tar.gz"_s << u"http://h/x"_s << types << true;
    QTest::newRow("case does not matter") << u"DISK.iso"_s << u"http://h/x"_s << types << true;
    QTest::newRow("no name yet: the URL's") << QString() << u"http://h/files/a.mp4?sig=1"_s << types << true;
    QTest::newRow("a type not listed") << u"notes.txt"_s << u"http://h/notes.txt"_s << types << false;
    QTest::newRow("the name decides, not the URL") << u"page.html"_s << u"http://h/a.zip"_s << types << false;
    QTest::newRow("a name that is only the extension") << u".zip"_s << u"http://h/"_s << types << false;
    QTest::newRow("entries without a dot take nothing") << u"set.zip"_s << u"http://h/x"_s << u"zip;;."_s << false;
    QTest::newRow("an empty list takes nothing") << u"set.zip"_s << u"http://h/x"_s << QString() << false;
}

void tst_DownloadRules::takeOverTypes()
{
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(QString, types);
    QFETCH(bool, taken);
    QCOMPARE(DownloadRules::TakesOver(name, url, types), taken);
}

QTEST_GUILESS_MAIN(tst_DownloadRules)
#include "tst_downloadrules.moc"
