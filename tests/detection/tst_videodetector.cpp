/*
 * Checks how VideoDetector turns packet text into download and stream offers, and also tests
 * StreamClaims, RecentHeads, Searcher and the static Filter and IsStreamType helpers. Most
 * detection tests set the site and file-type settings, call SetSites and SetFileTypes, feed text
 * to OnPacket, then count or collect PopDownloadWindow and PopStreamWindow emissions. The request
 * and redirect helpers build the HTTP heads, so each data row only gives a host, a path and any
 * extra header lines. The last test reads the browser extension's script from the source folder
 * and checks that its stream type list matches the IPC list.
 */
#include "detection/Searcher.h"
#include "detection/StreamClaims.h"
#include "detection/VideoDetector.h"
#include "ipc/StreamTypes.h"

#include <QFile>
#include <QRegularExpression>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a GET head with a fixed User-Agent and Accept line. Each header in extra must carry its
// own CR LF, because only the blank line that closes the head is added after it. For example,
// request(kHost, "/a.flv") gives a GET line for /a.flv, a Host line for video.ollisk.example, the
// two fixed lines and an empty line.
QString request(const QString& host, const QString& path, const QString& extra = {})
{
    return u"GET "_s + path + u" HTTP/1.1\r\nHost: "_s + host +
           u"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\nAccept: */*\r\n"_s + extra +
           u"\r\n"_s;
}

// Builds a 302 head with the location copied as given. Extra lines go between Location and the
// closing Content-Length, so a row can add a header with a site keyword to a redirect whose URL
// names no watched site.
QString redirect(const QString& location, const QString& extra = {})
{
    return u"HTTP/1.1 302 Found\r\nServer: nginx\r\nLocation: "_s + location + u"\r\n"_s + extra +
           u"Content-Length: 0\r\n\r\n"_s;
}

// This host contains the default site keyword, so heads sent to it pass the keyword check unless a
// row changes the setting.
const QString kHost = u"video.ollisk.example"_s;

} // namespace

class tst_VideoDetector : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void detection_data();
    void detection();
    void filter_data();
    void filter();
    void lists();
    void searcher_data();
    void searcher();
    void sites_data();
    void sites();
    void streamCandidates_data();
    void streamCandidates();
    void streamClaims_data();
    void streamClaims();
    void recentHeads();
    void theExtensionKnowsTheSameStreamTypes();
};

// Each row pairs a site setting with a host, and offered tells whether a media request and a
// playlist request to that host are both reported. The rows show the rules: keywords split on ; or
// , with blanks trimmed, * watches every host, an empty setting watches nothing, and a one-letter
// keyword is dropped.
void tst_VideoDetector::sites_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("offered");
    QTest::newRow("the default watches its site") << u"ollisk"_s << u"v.ollisk.example"_s << true;
    QTest::newRow("the default ignores another") << u"ollisk"_s << u"cdn.other.example"_s << false;
    QTest::newRow("* watches every site") << u"*"_s << u"cdn.other.example"_s << true;
    QTest::newRow("several keywords: the second") << u"ollisk; other ;third"_s << u"cdn.other.example"_s << true;
    QTest::newRow("several keywords: none") << u"ollisk;third"_s << u"cdn.other.example"_s << false;
    QTest::newRow("commas separate too") << u"ollisk,other"_s << u"cdn.other.example"_s << true;
    QTest::newRow("an empty setting watches nothing") << QString() << u"v.ollisk.example"_s << false;
    QTest::newRow("a one-letter keyword is ignored") << u"o"_s << u"v.ollisk.example"_s << false;
}

void tst_VideoDetector::sites()
{
    QFETCH(QString, setting);
    QFETCH(QString, host);
    QFETCH(bool, offered);
    VideoDetector detector;
    // strSites is assigned before SetSites runs, so the new setting is parsed before any packet
    // arrives.
    detector.strSites = setting;
    detector.SetSites();
    detector.SetFileTypes();
    QSignalSpy media(&detector, &VideoDetector::PopDownloadWindow);
    QSignalSpy streams(&detector, &VideoDetector::PopStreamWindow);
    // The .flv request should reach PopDownloadWindow and the .m3u8 request PopStreamWindow, so
    // each spy counts one at most.
    detector.OnPacket(request(host, u"/media/clip.flv"_s));
    detector.OnPacket(request(host, u"/live/master.m3u8"_s));
    QCOMPARE(media.size(), offered ? 1 : 0);
    QCOMPARE(streams.size(), offered ? 1 : 0);
}

// Covers playlists found by their path extension, with any letter case, and by a Content-Type
// answer that has a Content-Location. An .m3u8 that appears only in the query is offered as a
// plain media file, not as a stream.
void tst_VideoDetector::streamCandidates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stream"); // the URL offered as a stream, or empty
    QTest::addColumn<bool>("media");     // offered as a plain media file instead
    // The X-Forwarded-Proto: https line makes the reported URL start with https.
    QTest::newRow("an .m3u8 request") << request(kHost, u"/hls/master.m3u8?token=1"_s)
                                      << u"http://video.ollisk.example/hls/master.m3u8?token=1"_s << false;
    QTest::newRow("an .mpd request over HTTPS")
        << request(kHost, u"/dash/Manifest.MPD"_s, u"X-Forwarded-Proto: https\r\n"_s)
        << u"https://video.ollisk.example/dash/Manifest.MPD"_s << false;
    // This is an answer with no request line, so the URL comes from Content-Location and the
    // mpegurl type marks it as a stream.
    QTest::newRow("an HLS answer by its Content-Type")
        << u"HTTP/1.1 200 OK\r\nContent-Location: https://video.ollisk.example/play?id=4\r\n"
           "Content-Type: application/vnd.apple.mpegurl\r\n\r\n"_s
        << u"https://video.ollisk.example/play?id=4"_s << false;
    // The parameters after ; in Content-Type do not stop the type from matching.
    QTest::newRow("a DASH answer by its Content-Type, with parameters")
        << u"HTTP/1.1 200 OK\r\nContent-Location: http://video.ollisk.example/m\r\n"
           "Content-Type: application/dash+xml; charset=utf-8\r\n\r\n"_s
        << u"http://video.ollisk.example/m"_s << false;
    QTest::newRow("m3u8 in the query only") << request(kHost, u"/get.flv?list=a.m3u8"_s) << QString() << true;
}

void tst_VideoDetector::streamCandidates()
{
    QFETCH(QString, text);
    QFETCH(QString, stream);
    QFETCH(bool, media);
    VideoDetector detector;
    detector.SetSites();
    detector.SetFileTypes();
    QSignalSpy streams(&detector, &VideoDetector::PopStreamWindow);
    QSignalSpy files(&detector, &VideoDetector::PopDownloadWindow);
    detector.OnPacket(text);
    // The same text a second time repeats the last candidate, so each spy should still hold one
    // emission at most.
    detector.OnPacket(text); // the same again is no second candidate
    QCOMPARE(streams.size(), stream.isEmpty() ? 0 : 1);
    if (!stream.isEmpty())
        QCOMPARE(streams.first().first().toString(), stream);
    QCOMPARE(files.size(), media ? 1 : 0);
}

// Each candidate is checked against one claimed playlist, v/master.m3u8 on cdn.example, and the
// URLs it lists. The rows show what a claim covers: a listed URL whatever its query, and segment
// files in folders below the playlist's folder, even unlisted ones. It does not cover another
// host, a video elsewhere on the same host, or an .flv placed directly in the playlist's folder.
void tst_VideoDetector::streamClaims_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("claimed");
    QTest::newRow("a listed segment") << u"https://cdn.example/v/720/seg3.ts"_s << true;
    QTest::newRow("a listed segment with another query") << u"https://cdn.example/v/720/seg3.ts?range=1"_s << true;
    QTest::newRow("the init section") << u"https://cdn.example/v/720/init.mp4"_s << true;
    QTest::newRow("an unlisted segment in the stream's folder") << u"https://cdn.example/v/480/seg9.m4s"_s << true;
    QTest::newRow("a segment of another variant folder") << u"https://cdn.example/v/720/seg99.mp4"_s << true;
    QTest::newRow("a video elsewhere on the host") << u"https://cdn.example/films/trailer.mp4"_s << false;
    QTest::newRow("another host") << u"https://other.example/v/720/seg3.ts"_s << false;
    QTest::newRow("a page in the folder") << u"https://cdn.example/v/page.flv"_s << false;
}

void tst_VideoDetector::streamClaims()
{
    QFETCH(QString, candidate);
    QFETCH(bool, claimed);
    StreamClaims claims;
    // Claim takes the playlist URL together with every URL it lists. The listed segment has a
    // query (sig=x) that differs from the one in the candidate rows.
    claims.Claim(u"https://cdn.example/v/master.m3u8"_s,
                 {u"https://cdn.example/v/720/init.mp4"_s, u"https://cdn.example/v/720/seg3.ts?sig=x"_s,
                  u"https://keys.example/k1"_s});
    QVERIFY(claims.HasStream(u"https://cdn.example/v/master.m3u8"_s));
    QCOMPARE(claims.Claims(candidate), claimed);
    // After Forget the same candidate must no longer be claimed, so every row also checks that
    // forgetting the stream drops its claims.
    claims.Forget(u"https://cdn.example/v/master.m3u8"_s);
    QVERIFY(!claims.Claims(candidate));
}

void tst_VideoDetector::recentHeads()
{
    // The wanted head is added first and then Capacity - 1 others, so it is the oldest of exactly
    // Capacity heads. One more Add pushes it out.
    RecentHeads heads;
    const QString wanted = request(u"h.example"_s, u"/p?id=4"_s, u"Cookie: s=1\r\n"_s);
    heads.Add(wanted);
    for (int i = 0; i < RecentHeads::Capacity - 1; ++i)
        heads.Add(request(u"h.example"_s, u"/other%1"_s.arg(i)));
    // Find is given an https URL and still returns this head, which has no X-Forwarded-Proto line.
    // The head comes back as stored, Cookie line included.
    QCOMPARE(heads.Find(u"https://h.example/p?id=4"_s), wanted);
    QVERIFY(heads.Find(u"https://h.example/p?id=5"_s).isEmpty());
    heads.Add(request(u"h.example"_s, u"/one-more"_s));
    QVERIFY(heads.Find(u"https://h.example/p?id=4"_s).isEmpty()); // only the last few are kept
}

// Each row sets the monitor flag and the file-type list, feeds its texts in order, and lists every
// URL PopDownloadWindow should emit, in order.
void tst_VideoDetector::detection_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("fileTypes");
    QTest::addColumn<QStringList>("expected");

    const QString types = VideoDetector::strDefaultFileTypes;
    const QString flvUrl = u"http://video.ollisk.example/media/clip.flv"_s;
    const QString flvHead = request(kHost, u"/media/clip.flv"_s);

    QTest::newRow("request for an .flv gives http:// + host + path")
        << QStringList{flvHead} << true << types << QStringList{flvUrl};
    QTest::newRow("monitor switched off: nothing")
        << QStringList{flvHead} << false << types << QStringList{};
    // The X-Error-Code header contains the word Error, written with a capital E, and that alone
    // blocks the head.
    QTest::newRow("Error anywhere stops it")
        << QStringList{request(kHost, u"/a.flv"_s, u"X-Error-Code: 0\r\n"_s)} << true << types
        << QStringList{};
    QTest::newRow("error in lower case does not")
        << QStringList{request(kHost, u"/error/a.flv"_s)} << true << types
        << QStringList{u"http://video.ollisk.example/error/a.flv"_s};
    QTest::newRow("scanscout stops it")
        << QStringList{request(kHost, u"/scanscout/a.flv"_s)} << true << types << QStringList{};
    QTest::newRow("no keyword: nothing")
        << QStringList{request(u"video.example.com"_s, u"/a.flv"_s)} << true << types
        << QStringList{};
    // The site keyword may appear in any header, here the Referer, not only in Host.
    QTest::newRow("keyword in any header is enough")
        << QStringList{request(u"cdn.example.com"_s, u"/a.mp4"_s,
                               u"Referer: http://www.ollisk.example/\r\n"_s)}
        << true << types << QStringList{u"http://cdn.example.com/a.mp4"_s};
    QTest::newRow("keyword is case-sensitive")
        << QStringList{request(u"video.OLLISK.example"_s, u"/a.flv"_s)} << true << types
        << QStringList{};
    // A path ending in .swf is rejected before the Location line is looked at, so its redirect
    // target is never reported.
    QTest::newRow(".swf path stops before the Location is read")
        << QStringList{request(kHost, u"/player.swf"_s, u"Location: http://x.ollisk/a.flv\r\n"_s)}
        << true << types << QStringList{};
    QTest::newRow(".css path stops")
        << QStringList{request(kHost, u"/style.flv.css"_s)} << true << types << QStringList{};
    QTest::newRow("no HTTP/ after GET stops")
        << QStringList{u"GET /a.flv\r\nHost: video.ollisk.example\r\n\r\n"_s} << true << types
        << QStringList{};
    QTest::newRow("no Host line stops")
        << QStringList{u"GET /a.flv HTTP/1.1\r\nReferer: ollisk\r\n\r\n"_s} << true << types
        << QStringList{};
    QTest::newRow("redirect head gives its Location exactly")
        << QStringList{redirect(u"http://cdn.ollisk.example/v/clip.mp4?sig=a%20b&x=1"_s)} << true
        << types << QStringList{u"http://cdn.ollisk.example/v/clip.mp4?sig=a%20b&x=1"_s};
    // The Location value is read only up to a CR, so a head with bare LF line ends gives nothing.
    QTest::newRow("Location without CR is ignored")
        << QStringList{u"HTTP/1.1 302 Found\nLocation: http://cdn.ollisk.example/a.mp4\n"_s}
        << true << types << QStringList{};
    QTest::newRow("Host without CR LF and no Location: ignored")
        << QStringList{u"GET /a.flv HTTP/1.1\r\nHost: video.ollisk.example"_s} << true << types
        << QStringList{};
    // The Location value ends at the lone CR before Host, and the head is then handled as a
    // redirect that yields that value.
    QTest::newRow("Host without CR LF is read as a redirect")
        << QStringList{u"GET /a.flv HTTP/1.1\r\nLocation: http://r.example/b.wmv\rHost: ollisk"_s}
        << true << types << QStringList{u"http://r.example/b.wmv"_s};
    // Repeats are checked against the last URL seen. The same head right after itself emits
    // nothing, but after a different URL it is reported again.
    QTest::newRow("same text twice: one call")
        << QStringList{flvHead, flvHead} << true << types << QStringList{flvUrl};
    QTest::newRow("same text after another URL: called again")
        << QStringList{flvHead, request(kHost, u"/b.mp4"_s), flvHead} << true << types
        << QStringList{flvUrl, u"http://video.ollisk.example/b.mp4"_s, flvUrl};
    // A URL that is not media still replaces the last URL, so the .flv head after /page is
    // reported again.
    QTest::newRow("a non-media URL still counts as the last URL")
        << QStringList{flvHead, request(kHost, u"/page"_s), flvHead} << true << types
        << QStringList{flvUrl, flvUrl};
    // An empty Location also replaces the last URL, so the repeated .flv head emits again.
    QTest::newRow("an empty Location becomes the last URL")
        << QStringList{flvHead, u"HTTP/1.1 302\r\nLocation: \r\nVia: ollisk\r\n\r\n"_s, flvHead}
        << true << types << QStringList{flvUrl, flvUrl};
    QTest::newRow("upper-case .FLV matches .flv")
        << QStringList{request(kHost, u"/CLIP.FLV"_s)} << true << types
        << QStringList{u"http://video.ollisk.example/CLIP.FLV"_s};
    // The path's letter case is ignored, but an entry is used as written, so an upper-case entry
    // never matches.
    QTest::newRow("upper-case entry never matches")
        << QStringList{request(kHost, u"/clip.flv"_s)} << true << u".FLV;"_s << QStringList{};
    // Only entries closed by ; are used, so with .avi;.flv only the .avi request is offered.
    QTest::newRow("last entry without a final ; never matches")
        << QStringList{request(kHost, u"/clip.flv"_s), request(kHost, u"/clip.avi"_s)} << true
        << u".avi;.flv"_s << QStringList{u"http://video.ollisk.example/clip.avi"_s};
    // rm has only two characters, so that entry is skipped, while .mp4; stays usable.
    QTest::newRow("entries of 2 characters never match")
        << QStringList{request(kHost, u"/clip.rm"_s)} << true << u"rm;.mp4;"_s << QStringList{};
    QTest::newRow("entry with a blank is matched as stored")
        << QStringList{request(kHost, u"/clip.flv"_s)} << true << u" .flv;"_s << QStringList{};
    // CR and LF in the list are dropped, so .mpg; on its own line still counts.
    QTest::newRow("a line break in the list only wraps it")
        << QStringList{request(kHost, u"/clip.mpg"_s)} << true << u".avi;\r\n.mpg;\n"_s
        << QStringList{u"http://video.ollisk.example/clip.mpg"_s};
    // Besides file types, fixed URL patterns are matched with any letter case.
    QTest::newRow("pattern 1 in mixed case")
        << QStringList{request(kHost, u"/VideoPlayBack?id=1"_s)} << true << types
        << QStringList{u"http://video.ollisk.example/VideoPlayBack?id=1"_s};
    // Some patterns need a second word elsewhere in the head. Without it, get_video? and .fid give
    // nothing.
    QTest::newRow("get_video? without youtube: no row")
        << QStringList{request(kHost, u"/get_video?id=1"_s)} << true << types << QStringList{};
    QTest::newRow("get_video? with youtube")
        << QStringList{request(u"youtube.ollisk.example"_s, u"/get_video?id=1"_s)} << true << types
        << QStringList{u"http://youtube.ollisk.example/get_video?id=1"_s};
    QTest::newRow(".fid with empflix")
        << QStringList{request(u"empflix.ollisk.example"_s, u"/x.fid"_s)} << true << types
        << QStringList{u"http://empflix.ollisk.example/x.fid"_s};
    QTest::newRow(".fid with tnaflix")
        << QStringList{request(u"ollisk.tnaflix.example"_s, u"/x.fid"_s)} << true << types
        << QStringList{u"http://ollisk.tnaflix.example/x.fid"_s};
    QTest::newRow(".fid alone: no row")
        << QStringList{request(kHost, u"/x.fid"_s)} << true << types << QStringList{};
    QTest::newRow("getflv")
        << QStringList{request(kHost, u"/GetFLV.php?v=2"_s)} << true << types
        << QStringList{u"http://video.ollisk.example/GetFLV.php?v=2"_s};
    // A head that is not media but has a Location is examined a second time, with that Location as
    // its URL.
    QTest::newRow("non-media request is examined again through its Location")
        << QStringList{request(kHost, u"/watch"_s, u"Location: http://cdn.example/v.wmv\r\n"_s)}
        << true << types << QStringList{u"http://cdn.example/v.wmv"_s};
    // When the head's own URL is media, its Location is not examined.
    QTest::newRow("media request is not examined a second time")
        << QStringList{request(kHost, u"/a.flv"_s, u"Location: http://cdn.example/v.wmv\r\n"_s)}
        << true << types << QStringList{u"http://video.ollisk.example/a.flv"_s};
    // The first text emits v.wmv. In the second, the first pass sets the last URL to /watch, so
    // the Location is compared with /watch, not with the earlier v.wmv, and it is emitted again.
    QTest::newRow("second examination compares with the first one's URL")
        << QStringList{redirect(u"http://cdn.example/v.wmv"_s, u"X: ollisk\r\n"_s),
                       request(kHost, u"/watch"_s, u"Location: http://cdn.example/v.wmv\r\n"_s)}
        << true << types << QStringList{u"http://cdn.example/v.wmv"_s, u"http://cdn.example/v.wmv"_s};
    // Here the Location equals the head's own URL, which is not media, so the second pass finds a
    // repeat and nothing is emitted.
    QTest::newRow("request whose Location is its own URL: examined once")
        << QStringList{request(kHost, u"/watch"_s,
                               u"Location: http://video.ollisk.example/watch\r\n"_s)}
        << true << types << QStringList{};
    QTest::newRow("an HTTPS head from the extension gives https://")
        << QStringList{request(kHost, u"/clip.mp4"_s, u"X-Forwarded-Proto: https\r\n"_s)} << true << types
        << QStringList{u"https://video.ollisk.example/clip.mp4"_s};
    // The path runs up to the blank before HTTP/, so blanks inside the path stay in the URL.
    QTest::newRow("path may hold blanks up to the one before HTTP/")
        << QStringList{request(kHost, u"/a b.flv"_s)} << true << types
        << QStringList{u"http://video.ollisk.example/a b.flv"_s};
    // NUL and replacement characters pass into the URL unchanged, including the NUL inside the
    // host.
    QTest::newRow("NUL bytes and invalid text are just text")
        << QStringList{u"GET /\0\uFFFD.flv HTTP/1.1\r\nHost: ollisk\0\r\n\r\n"_s} << true << types
        << QStringList{u"http://ollisk\0/\0\uFFFD.flv"_s};
}

void tst_VideoDetector::detection()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, enabled);
    QFETCH(QString, fileTypes);
    QFETCH(QStringList, expected);

    VideoDetector detector;
    detector.strFileTypes = fileTypes;
    detector.bMonitorMenuChecked = enabled;
    detector.SetSites();
    detector.SetFileTypes();
    // SetFileTypes sets bEnableVideoMonitor from bMonitorMenuChecked, and this is checked before
    // any packet arrives.
    QCOMPARE(detector.bEnableVideoMonitor, enabled);

    QStringList calls;
    // Every emitted URL is collected in order, so a missing, extra or reordered emission fails the
    // comparison.
    connect(&detector, &VideoDetector::PopDownloadWindow, this,
            [&calls](const QString& url) { calls << url; });
    for (const QString& text : texts)
        detector.OnPacket(text);
    QCOMPARE(calls, expected);
}

// Filter rejects text whose last three characters, in any letter case, are one of the listed
// endings; only js has the dot in front. Text shorter than that is compared whole, so js alone
// passes. A query after the ending hides it.
void tst_VideoDetector::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rejected");
    for (const char* ending : {".js", "css", "vbs", "jpg", "gif", "png", "bmp", "swf", "tml"})
        QTest::addRow("ends in %s", ending) << u"/x/a."_s + QString::fromLatin1(ending) << true;
    QTest::newRow("upper case") << u"/INDEX.HTML"_s << true;
    QTest::newRow("media") << u"/a.flv"_s << false;
    QTest::newRow("short text compared whole") << u"js"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("query after the ending") << u"/a.jpg?x=1"_s << false;
}

void tst_VideoDetector::filter()
{
    QFETCH(QString, text);
    QFETCH(bool, rejected);
    QCOMPARE(VideoDetector::Filter(text), rejected);
}

void tst_VideoDetector::lists()
{
    VideoDetector detector;
    detector.SetSites();
    // With no setting, vSites holds the single default keyword, while nSites is 0.
    QCOMPARE(detector.vSites, QStringList{u"ollisk"_s});
    QCOMPARE(detector.nSites, 0);
    detector.SetFileTypes();
    QCOMPARE(detector.nFileTypes, 19); // the number of ";" in the default list
    QCOMPARE(detector.vFileTypes.at(0), u".flv"_s);
    // Splitting on ; leaves an empty element after the final ;, so index 19 exists and is empty.
    QCOMPARE(detector.vFileTypes.at(19), QString());
    detector.bMonitorMenuChecked = false;
    detector.SetFileTypes();
    QVERIFY(!detector.bEnableVideoMonitor);
}

// The rows aim at the skipping in a substring search: a partial match just before the real one,
// the needle's last character found early, a one-character needle, and text shorter than the
// needle.
void tst_VideoDetector::searcher_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::newRow("at the start") << u"ollisk"_s << u"ollisk.example"_s << true;
    QTest::newRow("at the end") << u"ollisk"_s << u"www.ollisk"_s << true;
    QTest::newRow("after a near miss") << u"ollisk"_s << u"olliollisk"_s << true;
    QTest::newRow("last character seen early") << u"ollisk"_s << u"k ollisk"_s << true;
    QTest::newRow("case matters") << u"ollisk"_s << u"OLLISK"_s << false;
    QTest::newRow("text shorter than needle") << u"ollisk"_s << u"isk"_s << false;
    QTest::newRow("empty text") << u"Error"_s << QString() << false;
    QTest::newRow("one-character needle") << u"E"_s << u"abcE"_s << true;
    QTest::newRow("whole text") << u"Error"_s << u"Error"_s << true;
}

void tst_VideoDetector::searcher()
{
    QFETCH(QString, needle);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QCOMPARE(Searcher(needle).in(text), found);
    // Each row is also checked against QString::contains, so Searcher must agree with a plain
    // case-sensitive search.
    QCOMPARE(text.contains(needle), found);
}

void tst_VideoDetector::theExtensionKnowsTheSameStreamTypes()
{
    // The extension is JavaScript: its copy of the list must say the same.
    QFile script(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/browser/extension/background.js"_s);
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    // Captures the text between the brackets of STREAM_TYPES. The capture stops at the first ], so
    // an entry must not contain that character.
    const QRegularExpressionMatch list =
        QRegularExpression(u"const STREAM_TYPES = \\[([^\\]]*)\\]"_s).match(text);
    QVERIFY(list.hasMatch());
    QStringList extension;
    // Each single-quoted entry is taken in order, so a difference in order between the two lists
    // also fails.
    for (const QRegularExpressionMatch& type :
         QRegularExpression(u"'([^']+)'"_s).globalMatch(list.captured(1)))
        extension << type.captured(1);
    QStringList ours;
    // kStreamTypes holds string_views, which are converted with an explicit size because a view
    // need not end in a NUL.
    for (const std::string_view type : tarvolo::ipc::kStreamTypes)
        ours << QString::fromLatin1(type.data(), qsizetype(type.size()));
    QCOMPARE(extension, ours);
    // IsStreamType ignores surrounding blanks, letter case and parameters after ;.
    QVERIFY(VideoDetector::IsStreamType(u" Application/DASH+XML ; charset=utf-8"_s));
    QVERIFY(!VideoDetector::IsStreamType(u"video/mp4"_s));
}

QTEST_GUILESS_MAIN(tst_VideoDetector)
#include "tst_videodetector.moc"
