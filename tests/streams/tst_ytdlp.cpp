// What Tarvolo takes from yt-dlp and gives it: argument vectors, its JSON
// of formats, its progress lines, its errors and the cookies file; and the
// real yt-dlp (Debian's package) asked for the formats of loopback pages.

#include "FolderOrigin.h"
#include "Media.h"
#include "streams/Ytdlp.h"
#include "streams/YtdlpFinder.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_Ytdlp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void acceptableUrls_data();
    void acceptableUrls();
    void argumentsEndWithTheUrlAfterDashes();
    void progressLines_data();
    void progressLines();
    void errorsWorded_data();
    void errorsWorded();
    void cookiesFile();
    void infoOfCannedJson();
    void infoOfLoopbackPages_data();
    void infoOfLoopbackPages();
    void programFromTheEnvironment();
    void theNewestCopyIsFound();
    void oldVersionsSayHowToUpdate_data();
    void oldVersionsSayHowToUpdate();

private:
    // Runs yt-dlp with args while the origin answers; its exit code.
    int runTool(const QStringList& args, QByteArray* out, QByteArray* err);

    // Holds the www folder served to yt-dlp for the whole run.
    QTemporaryDir m_dir;
    // Serves the www folder on loopback from this thread. It is made in initTestCase and used by
    // infoOfLoopbackPages.
    std::unique_ptr<FolderOrigin> m_origin;
};

void tst_Ytdlp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An empty Program() means no usable yt-dlp was found, and the loopback tests cannot run
    // without one.
    QVERIFY2(!Ytdlp::Program().isEmpty(), "yt-dlp is needed (the set-up scripts install it)");
    const QString www = m_dir.filePath(u"www"_s);
    QVERIFY(QDir().mkpath(www));
    // MakeClip writes the MP4 that the page's video tag points at. The empty page gives yt-dlp
    // nothing to find.
    QVERIFY(MakeClip(www + u"/clip.mp4"_s));
    QFile page(www + u"/page.html"_s);
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>A clip</title></head><body><video src=\"clip.mp4\" controls></video></body></html>");
    page.close();
    QFile empty(www + u"/empty.html"_s);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.write("<html><head><title>Nothing</title></head><body><p>No video here.</p></body></html>");
    empty.close();
    m_origin = std::make_unique<FolderOrigin>(www);
    // The origin must be listening before any test asks it for a URL.
    QVERIFY(m_origin->isListening());
}

int tst_Ytdlp::runTool(const QStringList& args, QByteArray* out, QByteArray* err)
{
    QProcess tool;
    tool.start(Ytdlp::Program(), args);
    // The origin answers from this thread: wait with the event loop running.
    if (!QTest::qWaitFor([&tool] { return tool.state() == QProcess::NotRunning; }, 60000))
        tool.kill();
    // Gives a killed process time to finish, so its output and exit status can be read.
    tool.waitForFinished(5000);
    *out = tool.readAllStandardOutput();
    *err = tool.readAllStandardError();
    // A crash or a kill reports -1 instead of an exit code.
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

void tst_Ytdlp::acceptableUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    // A URL counts as accepted only when why stays empty. Each refusal fills why.
    QTest::newRow("a page") << u"https://example.org/watch?v=1"_s << true;
    // Anything starting with a dash, even after leading blanks, would read as a yt-dlp option and
    // is refused.
    QTest::newRow("an option") << u"--exec=rm -rf ~"_s << false;
    QTest::newRow("an option after blanks") << u"  -o/tmp/x"_s << false;
    // file: URLs and URLs with no host are refused too.
    QTest::newRow("a file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("no host") << u"http://"_s << false;
}

void tst_Ytdlp::acceptableUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QString why;
    QCOMPARE(Ytdlp::AcceptableUrl(url, &why), ok);
    QCOMPARE(why.isEmpty(), ok);
}

void tst_Ytdlp::argumentsEndWithTheUrlAfterDashes()
{
    // Whatever the address, yt-dlp reads it as an address, not an option.
    for (const QStringList& args : {Ytdlp::InfoArguments(u"http://h/p"_s, u"/run/c.txt"_s),
                                    Ytdlp::DownloadArguments(u"http://h/p"_s, u"22"_s, u"/out/a.mp4"_s, {})}) {
        // The URL comes last, with -- right before it, in both the info and the download
        // arguments.
        QCOMPARE(args.last(), u"http://h/p"_s);
        QCOMPARE(args.at(args.size() - 2), u"--"_s);
    }
    // The space in the output path stays inside one argument, because these are argument vectors,
    // not shell text.
    const QStringList download = Ytdlp::DownloadArguments(u"http://h/p"_s, u"22"_s, u"/out/a b.mkv"_s, u"/c"_s);
    QVERIFY(download.contains(u"--continue"_s));
    QCOMPARE(download.at(download.indexOf(u"-o"_s) + 1), u"/out/a b.mkv"_s);
    // The merge format is taken from the output path's extension, here mkv from a b.mkv.
    QCOMPARE(download.at(download.indexOf(u"--merge-output-format"_s) + 1), u"mkv"_s);
    QCOMPARE(download.at(download.indexOf(u"--cookies"_s) + 1), u"/c"_s);
    // --cookies appears only when a cookies path is given, and an empty path leaves it out.
    QVERIFY(!Ytdlp::InfoArguments(u"http://h/p"_s, {}).contains(u"--cookies"_s));
}

void tst_Ytdlp::progressLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("finished");
    // A progress line has a tag, then done bytes, total bytes, an estimated total, a further field
    // and a status, with NA for anything unknown.
    QTest::newRow("with its size") << u"[tarvolo] 7168 37521 NA 2152095.28 downloading"_s << true << qint64(7168)
                                   << qint64(37521) << false;
    // With no exact total, the estimate 5000.5 becomes a total of 5000.
    QTest::newRow("an estimate only") << u"[tarvolo] 100 NA 5000.5 NA downloading"_s << true << qint64(100)
                                      << qint64(5000) << false;
    QTest::newRow("finished") << u"[tarvolo] 37521 37521 NA 4953400.2 finished"_s << true << qint64(37521)
                              << qint64(37521) << true;
    // A line without the expected tag is not progress. The -1 values are never compared, because
    // ok is false.
    QTest::newRow("another line") << u"[download] Destination: a.mp4"_s << false << qint64(-1) << qint64(-1) << false;
    // A line with no byte count is not taken as progress.
    QTest::newRow("no bytes") << u"[tarvolo] NA NA NA NA downloading"_s << false << qint64(-1) << qint64(-1) << false;
}

void tst_Ytdlp::progressLines()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(bool, finished);
    Ytdlp::Progress p;
    QCOMPARE(Ytdlp::ParseProgress(line, &p), ok);
    if (ok) {
        QCOMPARE(p.done, done);
        QCOMPARE(p.total, total);
        QCOMPARE(p.finished, finished);
    }
}

void tst_Ytdlp::errorsWorded_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("text");
    // ErrorText words the ERROR line briefly, after a yt-dlp: prefix. Warnings are ignored, and
    // the URL after the message is left out.
    QTest::newRow("unsupported") << u"WARNING: [generic] Falling back on generic information extractor\n"
                                    "ERROR: Unsupported URL: http://127.0.0.1:1/empty.html\n"_s
                                 << u"yt-dlp: Unsupported URL"_s;
    // The bracketed extractor name, the lead-in and the reason after HTTP Error 403 are all
    // dropped.
    QTest::newRow("forbidden") << u"ERROR: [generic] Unable to download webpage: HTTP Error 403: Forbidden "
                                  "(caused by <HTTPError 403: 'Forbidden'>)\n"_s
                               << u"yt-dlp: HTTP Error 403"_s;
    // Only the last of several ERROR lines is worded. The advice after the semicolon is dropped,
    // and the video id stays.
    QTest::newRow("the last error counts")
        << u"ERROR: first\nERROR: [youtube] abc: Video unavailable; please report this issue\n"_s
        << u"yt-dlp: abc: Video unavailable"_s;
    // Output without an ERROR line gives an empty string.
    QTest::newRow("no error") << u"[download] 100%\n"_s << QString();
}

void tst_Ytdlp::errorsWorded()
{
    QFETCH(QString, output);
    QFETCH(QString, text);
    QCOMPARE(Ytdlp::ErrorText(output), text);
}

void tst_Ytdlp::cookiesFile()
{
    // From a Cookie header, sid and theme are kept. A value with a tab, an empty name, and a word
    // without = are all dropped.
    const QByteArray file = Ytdlp::CookiesFile(QUrl(u"https://video.example/watch"_s),
                                               "sid=AB12; theme=dark; bad=a\tb; =novalue; plain");
    // Each line holds the host, FALSE for the subdomain flag, path /, TRUE as the secure flag for
    // this https URL, expiry 0, then the name and the value, separated by tabs.
    QCOMPARE(file, QByteArray("# Netscape HTTP Cookie File\n"
                              "video.example\tFALSE\t/\tTRUE\t0\tsid\tAB12\n"
                              "video.example\tFALSE\t/\tTRUE\t0\ttheme\tdark\n"));
    // No cookies give an empty result, not a header line on its own.
    QVERIFY(Ytdlp::CookiesFile(QUrl(u"http://h/"_s), "").isEmpty());
}

void tst_Ytdlp::infoOfCannedJson()
{
    // The three formats are audio only with an exact size, 360p with an approximate size, and
    // 1080p video only with no size.
    const QByteArray json = R"({"title":"T","extractor":"x","formats":[
        {"format_id":"140","ext":"m4a","vcodec":"none","acodec":"mp4a.40.2","filesize":1000},
        {"format_id":"18","ext":"mp4","width":640,"height":360,"vcodec":"avc1","acodec":"mp4a","filesize_approx":2000000},
        {"format_id":"137","ext":"mp4","width":1920,"height":1080,"vcodec":"avc1","acodec":"none"}]})";
    Ytdlp::Info info;
    QString why;
    QVERIFY2(Ytdlp::ParseInfo(json, &info, &why), qPrintable(why));
    QCOMPARE(info.title, u"T"_s);
    QStringList ids;
    for (const Ytdlp::Format& f : info.formats)
        ids << f.id;
    // A combined pick, bv*+ba/b, is put first, then the formats in the order 1080p, 360p, audio
    // only.
    QCOMPARE(ids, (QStringList{u"bv*+ba/b"_s, u"137"_s, u"18"_s, u"140"_s}));
    // 2000000 bytes over 1048576 is about 1.907, shown as 1.91MB. The about marks the size as
    // approximate.
    QCOMPARE(info.formats.at(2).Label(), u"640x360 mp4, about 1.91MB"_s);
    // 1000 bytes rounds to 0.00MB, with no about because the size is exact.
    QCOMPARE(info.formats.at(3).Label(), u"audio only m4a, 0.00MB"_s);
    // Text that is not JSON fails, and why is filled.
    QVERIFY(!Ytdlp::ParseInfo("not json", &info, &why));
    QVERIFY(!why.isEmpty());
    // A playlist is refused, even an empty one.
    QVERIFY(!Ytdlp::ParseInfo(R"({"_type":"playlist","entries":[]})", &info, &why));
}

void tst_Ytdlp::infoOfLoopbackPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error");
    // yt-dlp finds the page's video tag. The empty page makes it exit with an error.
    QTest::newRow("an HTML5 video") << u"page.html"_s << QString();
    QTest::newRow("a page without video") << u"empty.html"_s << u"yt-dlp: Unsupported URL"_s;
}

void tst_Ytdlp::infoOfLoopbackPages()
{
    QFETCH(QString, page);
    QFETCH(QString, error);
    QByteArray out, err;
    // No cookies file is passed here.
    const int code = runTool(Ytdlp::InfoArguments(m_origin->url(page), {}), &out, &err);
    if (!error.isEmpty()) {
        QVERIFY(code != 0);
        // The error text is taken from stderr.
        QCOMPARE(Ytdlp::ErrorText(QString::fromUtf8(err)), error);
        return;
    }
    QCOMPARE(code, 0);
    Ytdlp::Info info;
    QString why;
    QVERIFY2(Ytdlp::ParseInfo(out, &info, &why), qPrintable(why));
    // startsWith leaves room for anything yt-dlp adds to the page title.
    QVERIFY(info.title.startsWith(u"A clip"_s));
    QCOMPARE(info.formats.size(), 2); // its best pick, and the one file
    QCOMPARE(info.formats.at(1).ext, u"mp4"_s);
}

void tst_Ytdlp::programFromTheEnvironment()
{
    // When the variable names a missing file, Program() gives nothing instead of searching
    // elsewhere.
    qputenv("TARVOLO_YTDLP", QFile::encodeName(m_dir.filePath(u"no-such-tool"_s)));
    QVERIFY(Ytdlp::Program().isEmpty());
    qputenv("TARVOLO_YTDLP", "/bin/true");
    // A file that exists is used just as named.
    QCOMPARE(Ytdlp::Program(), u"/bin/true"_s);
    qunsetenv("TARVOLO_YTDLP");
    // With the variable gone, Program() finds an installed copy again.
    QVERIFY(!Ytdlp::Program().isEmpty());
}

namespace {

// A stand-in yt-dlp that says a version (or anything) and exits.
bool fakeYtdlp(const QString& path, const QByteArray& says)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    // The text is put between single quotes in the script, so it must not contain a single quote
    // itself.
    script.write("#!/bin/sh\necho '" + says + "'\n");
    script.close();
    // The script is made executable for its owner. The function returns false if that fails.
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

void tst_Ytdlp::theNewestCopyIsFound()
{
    // Debian's copy first on PATH, a newer one from pip in ~/.local/bin, the
    // newest in pipx's environment, and one that says no version.
    QTemporaryDir home;
    // The copy in other answers with no version.
    const QString system = home.filePath(u"usr/bin"_s), other = home.filePath(u"opt/bin"_s);
    QVERIFY(fakeYtdlp(system + u"/yt-dlp"_s, "2023.03.04"));
    QVERIFY(fakeYtdlp(other + u"/yt-dlp"_s, "not a version"));
    QVERIFY(fakeYtdlp(home.filePath(u".local/bin/yt-dlp"_s), "2025.06.30"));
    QVERIFY(fakeYtdlp(home.filePath(u".local/share/pipx/venvs/yt-dlp/bin/yt-dlp"_s), "2025.09.26.231442"));
    // system is named twice in the path, but Candidates asks each folder once, so four copies come
    // back, not five.
    const QString path = system + u':' + other + u':' + system; // named twice: asked once
    const QList<YtdlpFinder::Copy> copies = YtdlpFinder::Candidates(home.path(), path, {});
    QCOMPARE(copies.size(), 4);
    // The pipx copy comes first and the pip copy second, ahead of the copies on the path.
    QCOMPARE(copies.at(0).kind, YtdlpFinder::Copy::Kind::Pipx);
    QCOMPARE(copies.at(1).kind, YtdlpFinder::Copy::Kind::Pip);
    // TARVOLO_YTDLP, when set, is the only one.
    QCOMPARE(YtdlpFinder::Candidates(home.path(), path, system + u"/yt-dlp"_s).size(), 1);
    // A given program that does not exist gives no candidates at all, not a search elsewhere.
    QVERIFY(YtdlpFinder::Candidates(home.path(), path, home.filePath(u"none"_s)).isEmpty());

    const QByteArray oldPath = qgetenv("PATH");
    // Look takes only the home folder and reads PATH itself, so the fake folders are put in front
    // of the existing PATH.
    qputenv("PATH", (path + u':').toUtf8() + oldPath);
    // The guard restores PATH when the slot returns, even after a failed QVERIFY.
    const auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });
    YtdlpFinder finder;
    QSignalSpy found(&finder, &YtdlpFinder::Found);
    // Look finishes later and emits Found when the versions are known.
    finder.Look(home.path());
    QVERIFY(found.wait(20000));
    QVERIFY(finder.best());
    // The pipx copy reports the highest version, so it is chosen as best. The copy without a
    // version cannot win.
    QCOMPARE(finder.best()->program, home.filePath(u".local/share/pipx/venvs/yt-dlp/bin/yt-dlp"_s));
    QCOMPARE(finder.best()->version, u"2025.09.26.231442"_s);
}

void tst_Ytdlp::oldVersionsSayHowToUpdate_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text"); // empty: not old
    using Kind = YtdlpFinder::Copy::Kind;
    // Each row gives a version and a kind of copy. text is what StaleText returns, empty unless
    // the version's date is more than three months before the reference day.
    QTest::newRow("a month old") << u"2026.11.10"_s << int(Kind::System) << QString();
    QTest::newRow("Debian's, years old")
        << u"2023.03.04"_s << int(Kind::System)
        << u"yt-dlp 2023.03.04 is more than three months old, and sites change faster: update it with "
           "\"pipx install yt-dlp\"."_s;
    // The advice depends on the kind. System copies are told to install with pipx, pipx copies to
    // upgrade with it, pip copies to upgrade with pip, and a given program only to update.
    QTest::newRow("pipx's") << u"2026.01.02"_s << int(Kind::Pipx)
                            << u"yt-dlp 2026.01.02 is more than three months old, and sites change faster: update it "
                               "with \"pipx upgrade yt-dlp\"."_s;
    // A time after the date stays in the message, and the age still comes from the date.
    QTest::newRow("pip's") << u"2026.01.02.120000"_s << int(Kind::Pip)
                           << u"yt-dlp 2026.01.02.120000 is more than three months old, and sites change faster: "
                              "update it with \"python3 -m pip install --user --upgrade yt-dlp\"."_s;
    QTest::newRow("the user's own program") << u"2024.01.01"_s << int(Kind::Given)
                                            << u"yt-dlp 2024.01.01 is more than three months old, and sites change "
                                               "faster: update it."_s;
    // A version with no date in it is never called old.
    QTest::newRow("no date in the version") << u"unknown"_s << int(Kind::System) << QString();
}

void tst_Ytdlp::oldVersionsSayHowToUpdate()
{
    QFETCH(QString, version);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const YtdlpFinder::Copy copy{u"/x/yt-dlp"_s, YtdlpFinder::Copy::Kind(kind), version};
    // The reference day is fixed, so the result does not depend on when the test runs.
    QCOMPARE(YtdlpFinder::StaleText(copy, QDate(2026, 12, 13)), text);
}

QTEST_GUILESS_MAIN(tst_Ytdlp)
#include "tst_ytdlp.moc"
