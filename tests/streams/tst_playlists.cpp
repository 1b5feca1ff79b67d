// The HLS and DASH readers on texts the test gives: what they read, and
// what they refuse. No network, no files.
#include "streams/Dash.h"
#include "streams/LivePeriods.h"
#include "streams/Hls.h"

#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

// A QTest suite for the HLS and DASH readers. QTest runs each private slot as a test, and runs a
// slot named x_data before x to build a table of rows. In x, each QFETCH reads one column of the
// current row by name, so its name and type must match the addColumn that declared it.
class TestPlaylists : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks a multivariant playlist with one audio rendition and two variants. The reader must
    // resolve relative URIs against the playlist's address, keep absolute ones as written, and
    // order the variants best first even though the text lists the 800000 one first.
    void hlsMaster()
    {
        // The quoted NAME and CODECS values hold commas. Attribute lists must therefore split only
        // on commas outside quotes, or "English, main" and the codec pair would break apart.
        const QByteArray text = "#EXTM3U\n"
                                "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English, main\",DEFAULT=YES,URI=\"audio/en.m3u8\"\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"a\"\n"
                                "low/index.m3u8\n"
                                "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"a\"\n"
                                "https://cdn.example/high/index.m3u8?sig=1\n";
        const auto list = Playlists::ReadHls(text, QUrl(u"https://site.example/v/master.m3u8"_s));
        QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
        QVERIFY(list.isMaster);
        QCOMPARE(list.variants.size(), 2);
        QCOMPARE(list.variants.at(0).height, 1080); // best first
        QCOMPARE(list.variants.at(0).url, u"https://cdn.example/high/index.m3u8?sig=1"_s);
        QCOMPARE(list.variants.at(1).url, u"https://site.example/v/low/index.m3u8"_s);
        QCOMPARE(list.audio.size(), 1);
        QCOMPARE(list.audio.at(0).name, u"English, main"_s);
        QCOMPARE(list.audio.at(0).url, u"https://site.example/v/audio/en.m3u8"_s);
        // Describe joins the resolution, the bandwidth in megabits with one decimal (3000000 gives
        // 3.0 Mbit/s) and the CODECS text as given, separated by ", ".
        QCOMPARE(Playlists::Describe(list.variants.at(0)), u"1920x1080, 3.0 Mbit/s, avc1.640028,mp4a.40.2"_s);
    }

    // Checks a media playlist: numbering from EXT-X-MEDIA-SEQUENCE, keys shared through an index,
    // a METHOD=NONE that ends encryption, byte ranges with and without an offset, and an init
    // section from EXT-X-MAP.
    void hlsMedia()
    {
        // The IV is a 0x-prefixed hex sequence of 32 digits, that is 16 bytes. The key line
        // applies to seg7 only, because METHOD=NONE follows it.
        const QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
                                "#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x0000000000000000000000000000000A\n"
                                "#EXTINF:4.0,\nseg7.m4s\n"
                                "#EXT-X-KEY:METHOD=NONE\n"
                                "#EXTINF:3.5,\n#EXT-X-BYTERANGE:1000@2000\nall.m4s\n"
                                "#EXTINF:1.5,\n#EXT-X-BYTERANGE:500\nall.m4s\n"
                                "#EXT-X-ENDLIST\n";
        const auto list = Playlists::ReadHls(text, QUrl(u"http://h/p/media.m3u8"_s));
        QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
        QVERIFY(!list.isMaster);
        const Playlists::Track& t = list.track;
        QVERIFY(!t.live);
        QCOMPARE(t.segments.size(), 3);
        // With EXT-X-MEDIA-SEQUENCE:7, the first segment is numbered 7 instead of 0.
        QCOMPARE(t.segments.at(0).sequence, 7);
        // A segment's key is an index into t.keys, so segments under the same EXT-X-KEY share one
        // entry.
        QCOMPARE(t.segments.at(0).key, 0);
        QCOMPARE(t.keys.at(0).url, u"http://h/p/k1"_s);
        QCOMPARE(t.keys.at(0).iv, QByteArray::fromHex("0000000000000000000000000000000a"));
        // After METHOD=NONE the segment has key -1, meaning it is not encrypted.
        QCOMPARE(t.segments.at(1).key, -1);
        // "1000@2000" gives length 1000 at offset 2000. The next range, "500" with no "@", must
        // then start at 2000 + 1000 = 3000.
        QCOMPARE(t.segments.at(1).media.offset, 2000);
        QCOMPARE(t.segments.at(2).media.offset, 3000); // follows the previous range
        QCOMPARE(t.segments.at(2).media.length, 500);
        // The EXT-X-MAP BYTERANGE "720@0" becomes an init entry of length 720.
        QCOMPARE(t.inits.at(0).length, 720);
        // The single EXT-X-MAP comes before the first segment and still applies to the third.
        QCOMPARE(t.segments.at(2).init, 0);
        // Duration sums the EXTINF values: 4.0 + 3.5 + 1.5 = 9.0.
        QCOMPARE(t.Duration(), 9.0);
        // A playlist without EXT-X-ENDLIST is read as live.
        QVERIFY(Playlists::ReadHls("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\na.ts\n", QUrl(u"http://h/"_s)).track.live);
    }

    // RFC 8216bis 4.3 (variable substitution) and 4.4.2.3 (EXT-X-DEFINE):
    // references in URI lines, quoted strings and hexadecimal sequences take
    // the value defined before them; a reference without a definition, a
    // second definition, an IMPORT the multivariant playlist does not offer
    // and a QUERYPARAM the address lacks make the playlist unreadable.
    void hlsVariables_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("imported"); // name=value
        QTest::addColumn<QStringList>("urls");     // segments (media) or variants (master), then the key
        QTest::addColumn<QString>("error");
        // Every media row starts with this shared header; the rows append their own DEFINE lines
        // and segments.
        const QByteArray media = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
        // Substitution must work in a URI line, in a quoted URI attribute and in a hexadecimal IV
        // after "0x". Both variables are defined before any line that uses them.
        QTest::newRow("NAME and VALUE in a URI line, a key's URI and its IV")
            << media + "#EXT-X-DEFINE:NAME=\"host\",VALUE=\"https://cdn.example\"\n"
                       "#EXT-X-DEFINE:NAME=\"iv\",VALUE=\"0000000000000000000000000000000B\"\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"{$host}/k\",IV=0x{$iv}\n"
                       "#EXTINF:4,\n{$host}/a/s1.ts\n#EXT-X-ENDLIST\n"
            << u"http://h/p/media.m3u8"_s << QStringList()
            << QStringList{u"https://cdn.example/a/s1.ts"_s, u"https://cdn.example/k"_s} << QString();
        // The value of "token" comes from the query of the playlist's own address, "abc123". The
        // other parameter x=1 does not appear in the segment's address.
        QTest::newRow("QUERYPARAM from the playlist's own address")
            << media + "#EXT-X-DEFINE:QUERYPARAM=\"token\"\n#EXTINF:4,\ns1.ts?token={$token}\n#EXT-X-ENDLIST\n"
            << u"http://h/p/media.m3u8?token=abc123&x=1"_s << QStringList()
            << QStringList{u"http://h/p/s1.ts?token=abc123"_s} << QString();
        // An IMPORT value arrives through the HlsVariables argument of ReadHls, which hlsVariables
        // builds from the "imported" column.
        QTest::newRow("IMPORT from the multivariant playlist")
            << media + "#EXT-X-DEFINE:IMPORT=\"prefix\"\n#EXTINF:4,\n{$prefix}s1.ts\n#EXT-X-ENDLIST\n"
            << u"http://h/p/media.m3u8"_s << QStringList{u"prefix=https://edge.example/v/"_s}
            << QStringList{u"https://edge.example/v/s1.ts"_s} << QString();
        // The master row also has its definitions checked: hlsVariables expects them in
        // list.variables, where its media playlists can import them.
        QTest::newRow("a master's variables in its URI lines and renditions")
            << QByteArray("#EXTM3U\n#EXT-X-DEFINE:NAME=\"p\",VALUE=\"https://cdn.example/x\"\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"{$p}/en.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n{$p}/v.m3u8\n")
            << u"http://h/p/master.m3u8"_s << QStringList()
            << QStringList{u"https://cdn.example/x/v.m3u8"_s} << QString();
        // Error rows are matched with contains, so the expected text only needs to be a part of
        // the reader's message.
        QTest::newRow("a reference with no definition")
            << media + "#EXTINF:4,\n{$host}/s1.ts\n#EXT-X-ENDLIST\n" << u"http://h/p/media.m3u8"_s << QStringList()
            << QStringList() << u"uses the variable \"host\" that no EXT-X-DEFINE before it defines"_s;
        // The EXT-X-MAP uses "i" one line before the DEFINE that sets it. This must fail like a
        // reference that is never defined.
        QTest::newRow("a reference before its definition")
            << media + "#EXT-X-MAP:URI=\"{$i}.mp4\"\n#EXT-X-DEFINE:NAME=\"i\",VALUE=\"init\"\n#EXTINF:4,\ns.m4s\n"
            << u"http://h/p/media.m3u8"_s << QStringList() << QStringList() << u"variable \"i\""_s;
        // A second NAME="a" is refused, even though its value differs from the first.
        QTest::newRow("a variable defined twice")
            << media + "#EXT-X-DEFINE:NAME=\"a\",VALUE=\"1\"\n#EXT-X-DEFINE:NAME=\"a\",VALUE=\"2\"\n#EXTINF:4,\ns.ts\n"
            << u"http://h/p/media.m3u8"_s << QStringList() << QStringList() << u"defines the variable \"a\" twice"_s;
        // The imported set offers only "other", so IMPORT="gone" has nothing to take.
        QTest::newRow("an IMPORT the multivariant playlist does not define")
            << media + "#EXT-X-DEFINE:IMPORT=\"gone\"\n#EXTINF:4,\ns.ts\n" << u"http://h/p/media.m3u8"_s
            << QStringList{u"other=1"_s} << QStringList() << u"imports the variable \"gone\""_s;
        // The address has a query, but without "token", so QUERYPARAM finds nothing.
        QTest::newRow("a QUERYPARAM the address does not carry")
            << media + "#EXT-X-DEFINE:QUERYPARAM=\"token\"\n#EXTINF:4,\ns.ts\n" << u"http://h/p/media.m3u8?x=1"_s
            << QStringList() << QStringList() << u"whose query has no such parameter"_s;
        // A space is not allowed in a variable name.
        QTest::newRow("a name with a character names may not hold")
            << media + "#EXT-X-DEFINE:NAME=\"a b\",VALUE=\"1\"\n#EXTINF:4,\ns.ts\n" << u"http://h/p/media.m3u8"_s
            << QStringList() << QStringList() << u"invalid name"_s;
        // RFC 8216 4.3.2.1: each media segment has its EXTINF; a URI without
        // one is an error, never a shorter list.
        QTest::newRow("a URI line without its EXTINF")
            << media + "#EXTINF:4,\ns1.ts\ns2.ts\n#EXT-X-ENDLIST\n" << u"http://h/p/media.m3u8"_s << QStringList()
            << QStringList() << u"a segment address with no #EXTINF before it (\"s2.ts\")"_s;
    }

    // Feeds each row to ReadHls with its imported variables. Error rows only check the message.
    // Success rows compare the first segment's URL, or the first variant's on a master, and the
    // key when the row gives one.
    void hlsVariables()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, base);
        QFETCH(QStringList, imported);
        QFETCH(QStringList, urls);
        QFETCH(QString, error);
        Playlists::HlsVariables given;
        for (const QString& pair : imported)
            given.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        const auto list = Playlists::ReadHls(text, QUrl(base), given);
        // An error row stops here after checking only that the message contains the expected text.
        // Nothing else in the result is compared.
        if (!error.isEmpty()) {
            QVERIFY2(list.error.contains(error), qPrintable(list.error));
            return;
        }
        QVERIFY2(list.error.isEmpty(), qPrintable(list.error));
        // Only one master row exists, so its audio URL and the variable "p" are fixed here instead
        // of coming from a column.
        if (list.isMaster) {
            QCOMPARE(list.variants.at(0).url, urls.at(0));
            QCOMPARE(list.audio.at(0).url, u"https://cdn.example/x/en.m3u8"_s);
            // What the master defines, its media playlists may import.
            QCOMPARE(list.variables.value(u"p"_s), u"https://cdn.example/x"_s);
            return;
        }
        // urls holds the first segment's address and, when there is a second entry, the key's
        // address. Only the row with a key has two entries, which is why the IV ...0B can be fixed
        // here.
        QCOMPARE(list.track.segments.at(0).media.url, urls.at(0));
        if (urls.size() > 1) {
            QCOMPARE(list.track.keys.at(0).url, urls.at(1));
            QCOMPARE(list.track.keys.at(0).iv, QByteArray::fromHex("0000000000000000000000000000000b"));
        }
    }

    // Manifests players accept, read as they read them: a representation is
    // told apart by its place where its id does not (ISO/IEC 23009-1 5.3.5.2
    // wants a unique id; players do without), an undeclared prefix is
    // ignored, and a text codec (14496-30 stpp, wvtt) is never a picture.
    void dashPlayersAccept_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("variants"); // references, best first
        QTest::addColumn<QStringList>("audio");
        // unkept counts the entries of mpd.unkept: tracks the manifest offers that are not kept,
        // each with a reason.
        QTest::addColumn<int>("unkept");
        // The Period lasts 4 s. The template has duration 2 and no timescale, which DASH takes as
        // 1, so every Representation gets segments; dashPlayersAccept checks that.
        const QByteArray head = "<MPD type=\"static\" mediaPresentationDuration=\"PT4S\"><Period>";
        const QByteArray tail = "</Period></MPD>";
        const auto set = [](const QByteArray& attrs, const QByteArray& reps) {
            return "<AdaptationSet " + attrs + "><SegmentTemplate media=\"$Bandwidth$-$Number$.m4s\" duration=\"2\"/>" +
                   reps + "</AdaptationSet>";
        };
        // Without ids, a Representation is named "#set.rep" with both counted from 1. "#1.1" is
        // the 640x360 one, which comes first both in the text and best first.
        QTest::newRow("representations without ids")
            << head + set("contentType=\"video\"", "<Representation bandwidth=\"1000\" width=\"640\" height=\"360\"/>"
                                                   "<Representation bandwidth=\"500\" width=\"320\" height=\"180\"/>") +
                   set("contentType=\"audio\"", "<Representation bandwidth=\"64\"/>") + tail
            << QStringList{u"#1.1"_s, u"#1.2"_s} << QStringList{u"#2.1"_s} << 0;
        // The id "a" is used in both sets, so both of those Representations fall back to their
        // place ("#1.1", "#2.1"). The id "v2", used once, is kept.
        QTest::newRow("one id in two adaptation sets; a unique one is kept")
            << head + set("contentType=\"video\"", "<Representation id=\"a\" bandwidth=\"1000\" width=\"640\" height=\"360\"/>"
                                                   "<Representation id=\"v2\" bandwidth=\"500\" width=\"320\" height=\"180\"/>") +
                   set("contentType=\"audio\"", "<Representation id=\"a\" bandwidth=\"64\"/>") + tail
            << QStringList{u"#1.1"_s, u"v2"_s} << QStringList{u"#2.1"_s} << 0;
        // The prefix "yt" is never declared with xmlns. The reader still has to accept its
        // attributes and the yt:Extra child and find the one video Representation.
        QTest::newRow("an undeclared namespace prefix")
            << "<MPD yt:contentId=\"x\" type=\"static\" mediaPresentationDuration=\"PT4S\"><Period yt:p=\"1\">" +
                   set("contentType=\"video\" yt:kind=\"main\"",
                       "<Representation id=\"v\" bandwidth=\"1000\" width=\"640\" height=\"360\"><yt:Extra/></Representation>") +
                   tail
            << QStringList{u"v"_s} << QStringList{} << 0;
        // The stpp and wvtt sets have a video-free mimeType and no contentType, and neither
        // becomes a variant. Only the German stpp set adds an unkept entry, so the count is 1.
        QTest::newRow("stpp without contentType is text, listed with why")
            << head + set("mimeType=\"video/mp4\"", "<Representation id=\"v\" bandwidth=\"1000\" width=\"640\" height=\"360\"/>") +
                   set("mimeType=\"application/mp4\" codecs=\"stpp\" lang=\"de\"", "<Representation id=\"t\" bandwidth=\"1\"/>") +
                   set("mimeType=\"application/mp4\" codecs=\"wvtt\"", "<Representation id=\"w\" bandwidth=\"1\"/>") + tail
            << QStringList{u"v"_s} << QStringList{} << 1;
    }

    // Reads each row and lists variant and audio references in reader order. It checks that each
    // reference leads through TrackOf to a track with segments, then checks the unkept count and,
    // when there is one, the exact text of the first entry.
    void dashPlayersAccept()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, variants);
        QFETCH(QStringList, audio);
        QFETCH(int, unkept);
        const auto mpd = Playlists::ReadDash(text, QUrl(u"http://h/m.mpd"_s), QDateTime::currentDateTimeUtc());
        QVERIFY2(mpd.error.isEmpty(), qPrintable(mpd.error));
        QStringList read, sound;
        for (const Playlists::Variant& v : mpd.variants)
            read << v.url;
        for (const Playlists::Rendition& r : mpd.audio)
            sound << r.url;
        QCOMPARE(read, variants);
        QCOMPARE(sound, audio);
        for (const QString& ref : read + sound)
            QVERIFY2(mpd.TrackOf(ref) && !mpd.TrackOf(ref)->segments.isEmpty(), qPrintable(ref));
        QCOMPARE(mpd.unkept.size(), unkept);
        if (unkept > 0)
            QCOMPARE(mpd.unkept.first(), u"Subtitles (de) in TTML cannot be kept: ffmpeg can neither convert TTML nor "
                                         "put it into MP4 or Matroska."_s);
    }

    // A presentation is its Periods in order (ISO/IEC 23009-1 5.3.2.1): a
    // Period without a start begins where the one before ends, and its end
    // is the next one's start or the presentation's end. The user chooses
    // in the longest Period; a choice stands in each other Period for the
    // same id, else the same rank (video) or language (audio).
    void dashPeriods_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("ref");
        // role is cast to DashManifest::Role. The rows use 0 with video ids and 1 with audio ids.
        QTest::addColumn<int>("role"); // DashManifest::Role
        QTest::addColumn<QStringList>("matches"); // per Period
        QTest::addColumn<QList<double>>("starts");
        QTest::addColumn<double>("duration");
        // main is the index the reader is expected to report as mainPeriod, the longest Period.
        QTest::addColumn<int>("main");
        // Bandwidth is width × height (1920 × 1080 = 2073600), so ranking by bandwidth and ranking
        // by resolution give the same order.
        const auto video = [](const QByteArray& id, int width, int height) {
            return "<Representation id=\"" + id + "\" bandwidth=\"" + QByteArray::number(width * height) +
                   "\" width=\"" + QByteArray::number(width) + "\" height=\"" + QByteArray::number(height) + "\"/>";
        };
        // With timescale 1 and duration 1, every segment lasts one second. The media path puts the
        // Representation id between slashes, which dashPeriods uses to tell which track a segment
        // came from.
        const auto set = [](const QByteArray& attrs, const QByteArray& reps) {
            return "<AdaptationSet " + attrs + "><SegmentTemplate timescale=\"1\" duration=\"1\" "
                   "media=\"$RepresentationID$/$Number$.m4s\"/>" + reps + "</AdaptationSet>";
        };
        // The programme offers three video ranks (v1 best, v3 lowest) and audio in English and
        // German.
        const QByteArray programme = set("contentType=\"video\"", video("v1", 1920, 1080) + video("v2", 1280, 720) +
                                                                   video("v3", 640, 360)) +
                                     set("contentType=\"audio\" lang=\"en\"", "<Representation id=\"aen\" bandwidth=\"1\"/>") +
                                     set("contentType=\"audio\" lang=\"de\"", "<Representation id=\"ade\" bandwidth=\"1\"/>");
        // The advert offers two video ranks and only German audio, under ids that differ from the
        // programme's.
        const QByteArray advert = set("contentType=\"video\"", video("ad1", 640, 360) + video("ad2", 320, 180)) +
                                  set("contentType=\"audio\" lang=\"de\"", "<Representation id=\"x\" bandwidth=\"1\"/>");
        const QByteArray head = "<MPD type=\"static\" mediaPresentationDuration=\"PT25S\">";
        // The advert lasts 5 s. The programme has no start, so it begins at 5 and runs to the
        // presentation's end at 25: 20 s, the longest, hence main 1. v2 is the second rank, which
        // matches ad2 in the advert.
        QTest::newRow("an advert first: video by rank")
            << head + "<Period duration=\"PT5S\">" + advert + "</Period><Period>" + programme + "</Period></MPD>"
            << u"v2"_s << 0 << QStringList{u"ad2"_s, u"v2"_s} << QList<double>{0, 5} << 25.0 << 1;
        // The German "ade" matches "x", the advert's only German audio.
        QTest::newRow("an advert first: audio by language")
            << head + "<Period duration=\"PT5S\">" + advert + "</Period><Period>" + programme + "</Period></MPD>"
            << u"ade"_s << 1 << QStringList{u"x"_s, u"ade"_s} << QList<double>{0, 5} << 25.0 << 1;
        // The advert has no English audio, so the match in Period 0 is an empty string.
        QTest::newRow("an advert first: no audio of that language")
            << head + "<Period duration=\"PT5S\">" + advert + "</Period><Period>" + programme + "</Period></MPD>"
            << u"aen"_s << 1 << QStringList{QString(), u"aen"_s} << QList<double>{0, 5} << 25.0 << 1;
        // The starts 0, 12 and 15 give lengths 12, 3 and 10, so Period 0 is the longest. v3 is the
        // third rank, but the advert has only two, and the test expects ad2.
        QTest::newRow("an advert in the middle, placed by starts")
            << head + "<Period start=\"PT0S\">" + programme + "</Period><Period start=\"PT12S\">" + advert +
                   "</Period><Period start=\"PT15S\">" + programme + "</Period></MPD>"
            << u"v3"_s << 0 << QStringList{u"v3"_s, u"ad2"_s, u"v3"_s} << QList<double>{0, 12, 15} << 25.0 << 0;
        // There is no mediaPresentationDuration. Three 4 s Periods start at 0, 4 and 8 and total
        // 12 s. With all lengths equal, main is expected to be the first.
        QTest::newRow("three Periods of the same ids, one after the other")
            << "<MPD type=\"static\"><Period duration=\"PT4S\">" + programme + "</Period><Period duration=\"PT4S\">" +
                   programme + "</Period><Period duration=\"PT4S\">" + programme + "</Period></MPD>"
            << u"v1"_s << 0 << QStringList{u"v1"_s, u"v1"_s, u"v1"_s} << QList<double>{0, 4, 8} << 12.0 << 0;
    }

    // For each Period it collects the match and start, and counts the matched track's segments. It
    // then asks Presentation for the whole chosen track and checks its numbering, order, source
    // and total length against those per-Period figures.
    void dashPeriods()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, ref);
        QFETCH(int, role);
        QFETCH(QStringList, matches);
        QFETCH(QList<double>, starts);
        QFETCH(double, duration);
        QFETCH(int, main);
        const auto mpd = Playlists::ReadDash(text, QUrl(u"http://h/m.mpd"_s), QDateTime::currentDateTimeUtc());
        QVERIFY2(mpd.error.isEmpty(), qPrintable(mpd.error));
        QCOMPARE(mpd.periods.size(), matches.size());
        QCOMPARE(mpd.mainPeriod, main);
        QVERIFY(qAbs(mpd.duration - duration) < 1e-6);
        const auto r = Playlists::DashManifest::Role(role);
        QStringList matched;
        QList<double> at;
        int expected = 0;
        for (int p = 0; p < mpd.periods.size(); ++p) {
            matched << mpd.MatchIn(p, ref, r);
            at << mpd.periods.at(p).start;
            // A Period whose match is empty, or whose match TrackOf cannot find, adds no segments
            // to the expected count.
            if (const Playlists::Track* t = mpd.periods.at(p).TrackOf(matched.last()))
                expected += int(t->segments.size());
        }
        QCOMPARE(matched, matches);
        QCOMPARE(at, starts);
        // The chosen track through all Periods: each segment once, in play
        // order, numbered anew, saying its Period; its length the sum of theirs.
        QString error;
        // Presentation returns an empty optional on failure and writes the reason through the
        // pointer it is given.
        const std::optional<Playlists::Track> whole = mpd.Presentation(ref, r, &error);
        QVERIFY2(whole, qPrintable(error));
        QCOMPARE(whole->segments.size(), expected);
        double seconds = 0;
        for (int i = 0; i < whole->segments.size(); ++i) {
            const Playlists::Segment& s = whole->segments.at(i);
            // Numbers run 0, 1, 2 … across the whole presentation, whatever the Periods' own
            // numbering.
            QCOMPARE(s.sequence, qint64(i));
            QVERIFY(i == 0 || s.period >= whole->segments.at(i - 1).period);
            // Each segment's URL must contain "/id/" for the id matched in its own Period.
            // Segments from one Period's track cannot stand in another's.
            QVERIFY2(s.media.url.contains(u'/' + matched.at(s.period) + u'/'), qPrintable(s.media.url));
            seconds += s.duration;
        }
        double matchedSeconds = 0;
        for (int p = 0; p < mpd.periods.size(); ++p)
            matchedSeconds += matched.at(p).isEmpty() ? 0 : mpd.periods.at(p).duration;
        QVERIFY2(qAbs(seconds - matchedSeconds) < 1e-6, qPrintable(QString::number(seconds)));
    }

    // A Period placed after the presentation's end (the one before it runs
    // long) has no known length: never a negative one.
    void periodPastTheEnd()
    {
        // The first Period's timeline has one segment of 2000 units at timescale 1, running to
        // 2000 s, far past PT50S. The second Period has no start, so it begins at 2000, after the
        // presentation's 50 s end.
        const auto mpd = Playlists::ReadDash(
            "<MPD type=\"static\" mediaPresentationDuration=\"PT50S\"><Period><AdaptationSet contentType=\"video\">"
            "<SegmentTemplate timescale=\"1\" media=\"$Time$.m4s\"><SegmentTimeline><S t=\"0\" d=\"2000\"/>"
            "</SegmentTimeline></SegmentTemplate><Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet></Period>"
            "<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\"><BaseURL>whole.mp4"
            "</BaseURL></Representation></AdaptationSet></Period></MPD>",
            QUrl(u"http://h/m.mpd"_s), QDateTime::currentDateTimeUtc());
        QVERIFY2(mpd.error.isEmpty(), qPrintable(mpd.error));
        QCOMPARE(mpd.periods.size(), 2);
        // 0 + 2000 / 1 = 2000 s: the start follows the first Period's end, not the presentation's.
        QCOMPARE(mpd.periods.at(1).start, 2000.0);
        QString why;
        const auto whole = mpd.Presentation(u"v"_s, Playlists::DashManifest::Role::Video, &why);
        QVERIFY(whole);
        // Every segment, including the single file of the second Period, must have a duration of
        // at least zero.
        for (const Playlists::Segment& s : whole->segments)
            QVERIFY(s.duration >= 0);
    }

    // A live presentation read three times as its Periods come and go: each
    // segment keeps its number from read to read, the numbers rise through
    // the Periods, and the choice is found in a Period of other ids by rank.
    void liveFollowsNewPeriods()
    {
        // Builds a Period whose Representations are listed best first (width 1000, 999, …) and
        // whose timeline starts at t = first × 2 with count segments of 2 s. For example, first 10
        // and count 3 give Numbers 10, 11 and 12.
        const auto period = [](const QByteArray& id, int start, const QList<QByteArray>& videos, int first, int count) {
            QByteArray reps;
            // Listed best first.
            for (qsizetype i = 0; i < videos.size(); ++i)
                reps += "<Representation id=\"" + videos.at(i) + "\" bandwidth=\"1\" width=\"" +
                        QByteArray::number(1000 - i) + "\" height=\"2\"/>";
            return "<Period id=\"" + id + "\" start=\"PT" + QByteArray::number(start) +
                   "S\"><AdaptationSet contentType=\"video\"><SegmentTemplate timescale=\"1\" startNumber=\"" +
                   QByteArray::number(first) + "\" media=\"" + id + "/$RepresentationID$/$Number$.m4s\"><SegmentTimeline><S t=\"" +
                   QByteArray::number(first * 2) + "\" d=\"2\" r=\"" + QByteArray::number(count - 1) +
                   "\"/></SegmentTimeline></SegmentTemplate>" + reps + "</AdaptationSet></Period>";
        };
        // Every read is a dynamic manifest at the same address. Only the Periods differ between
        // reads.
        const auto mpd = [](const QByteArray& periods) {
            return Playlists::ReadDash("<MPD type=\"dynamic\" availabilityStartTime=\"2026-01-01T00:00:00Z\">" + periods +
                                           "</MPD>",
                                       QUrl(u"http://h/live.mpd"_s), QDateTime::currentDateTimeUtc());
        };
        const auto urls = [](const Playlists::Track& t) {
            QStringList out;
            for (const Playlists::Segment& s : t.segments)
                out << u"%1=%2"_s.arg(s.sequence).arg(s.media.url.section(u'/', 3));
            return out;
        };
        // The test expects the n-th Period seen, counted from 0, to number its segments from n ×
        // PeriodStride. The first Period seen numbers from 0, whatever its startNumber.
        const qint64 next = LivePeriods::PeriodStride;
        // LivePeriods keeps what earlier reads numbered, so the same object must follow every read
        // of one presentation.
        LivePeriods live;
        // The second best of two variants is chosen.
        const auto first = mpd(period("a", 0, {"hi", "lo"}, 10, 3));
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        // In the first read, "lo" is taken by its id. Its Numbers 10 to 12 become 0 to 2.
        auto track = live.Follow(first, 0, u"lo"_s, LivePeriods::Role::Video);
        QVERIFY(track);
        QCOMPARE(urls(*track), (QStringList{u"0=a/lo/10.m4s"_s, u"1=a/lo/11.m4s"_s, u"2=a/lo/12.m4s"_s}));
        // An advert Period of other ids comes, numbered from 1.
        const auto second = mpd(period("a", 0, {"hi", "lo"}, 11, 3) + period("ad", 6, {"x1", "x2", "x3"}, 1, 2));
        // The window has moved on by one: Numbers 11 and 12 keep 1 and 2, and the new 13 gets 3.
        // In the advert, "lo", the second rank, matches x2, whose numbering starts at one stride.
        track = live.Follow(second, 0, u"lo"_s, LivePeriods::Role::Video);
        QVERIFY(track);
        QCOMPARE(urls(*track), (QStringList{u"1=a/lo/11.m4s"_s, u"2=a/lo/12.m4s"_s, u"3=a/lo/13.m4s"_s,
                                            u"%1=ad/x2/1.m4s"_s.arg(next), u"%1=ad/x2/2.m4s"_s.arg(next + 1)}));
        // period is the index within this read's manifest, and the advert is the second Period
        // here.
        QCOMPARE(track->segments.last().period, 1);
        // The first Period has left the window; the programme comes back with its ids.
        const auto third = mpd(period("ad", 6, {"x1", "x2", "x3"}, 1, 2) + period("b", 10, {"hi", "lo"}, 1, 1));
        // Period "a" is gone, but the advert keeps its numbers. Period "b" is the third one seen,
        // so its first segment gets 2 × stride. There "lo" is found again by id.
        track = live.Follow(third, 0, u"lo"_s, LivePeriods::Role::Video);
        QVERIFY(track);
        QCOMPARE(urls(*track), (QStringList{u"%1=ad/x2/1.m4s"_s.arg(next), u"%1=ad/x2/2.m4s"_s.arg(next + 1),
                                            u"%1=b/lo/1.m4s"_s.arg(2 * next)}));
        // Periods "a", "ad" and "b" have each been seen once, so the count is 3.
        QCOMPARE(live.periodsSeen(), 3);
    }

    // A length of 0 or NaN has no text. Seconds are rounded (14.6 gives 15, so "0:15"; 3599.4
    // gives 3599, so "59:59"), and an hour or more shows hours: 6123 = 3600 + 42 × 60 + 3 gives
    // "1:42:03". Live shows "live" whatever the length.
    void lengthText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown") << 0.0 << false << QString();
        QTest::newRow("a short advert, rounded") << 14.6 << false << u"0:15"_s;
        QTest::newRow("a trailer") << 125.0 << false << u"2:05"_s;
        QTest::newRow("just under the hour") << 3599.4 << false << u"59:59"_s;
        QTest::newRow("a film") << 6123.0 << false << u"1:42:03"_s;
        QTest::newRow("live, whatever its window") << 30.0 << true << u"live"_s;
        QTest::newRow("not a number") << std::nan("") << false << QString();
    }

    void lengthText()
    {
        QFETCH(double, seconds);
        QFETCH(bool, live);
        QFETCH(QString, text);
        QCOMPARE(Playlists::LengthText(seconds, live), text);
    }

    void dashManifests_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("firstUrls"); // of the best video track
        QTest::addColumn<int>("segments");
        QTest::addColumn<double>("duration");
        const QByteArray head = "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
                                "mediaPresentationDuration=\"PT10S\"><BaseURL>media/</BaseURL><Period>";
        const QByteArray tail = "</Period></MPD>";
        // t=0 d=4000 r=1 gives segments at 0 and 4000, and d=2000 one more at 8000: three
        // segments, 10 s at timescale 1000. v2 is listed second but is best, so its init comes
        // first in the compared list.
        QTest::newRow("template with a timeline")
            << head + "<AdaptationSet contentType=\"video\"><SegmentTemplate timescale=\"1000\" "
                      "initialization=\"$RepresentationID$/init.mp4\" media=\"$RepresentationID$/$Time$.m4s\">"
                      "<SegmentTimeline><S t=\"0\" d=\"4000\" r=\"1\"/><S d=\"2000\"/></SegmentTimeline></SegmentTemplate>"
                      "<Representation id=\"v1\" bandwidth=\"500000\" width=\"640\" height=\"360\"/>"
                      "<Representation id=\"v2\" bandwidth=\"2000000\" width=\"1280\" height=\"720\"/></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/v2/init.mp4"_s, u"http://h/d/media/v2/0.m4s"_s, u"http://h/d/media/v2/4000.m4s"_s}
            << 3 << 10.0;
        // Timescale 10 with duration 40 gives 4 s segments: three cover the 10 s, starting at
        // Number 5 and padded by %03d to s005, s006 and s007. Duration() must still total 10, not
        // 12.
        QTest::newRow("template with a duration and widths")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\" width=\"2\" height=\"2\">"
                      "<SegmentTemplate timescale=\"10\" duration=\"40\" startNumber=\"5\" media=\"s$Number%03d$.m4s\"/>"
                      "</Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/s005.m4s"_s, u"http://h/d/media/s006.m4s"_s, u"http://h/d/media/s007.m4s"_s}
            << 3 << 10.0;
        // duration 5 without a timescale means 5 s per URL, so two URLs cover 10 s. The init comes
        // first in the compared list.
        QTest::newRow("segment list")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
                      "<SegmentList duration=\"5\"><Initialization sourceURL=\"i.mp4\"/><SegmentURL media=\"a.m4s\"/>"
                      "<SegmentURL media=\"b.m4s\"/></SegmentList></Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/i.mp4"_s, u"http://h/d/media/a.m4s"_s, u"http://h/d/media/b.m4s"_s} << 2
            << 10.0;
        // ISO/IEC 23009-1 5.3.9.3 and 5.3.9.6: a SegmentList's i-th URL takes
        // the timeline's i-th entry, and a URL past the Period's end is none.
        QTest::newRow("segment list with a timeline")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
                      "<SegmentList timescale=\"1000\"><SegmentTimeline><S t=\"0\" d=\"6000\"/><S d=\"4000\"/>"
                      "<S d=\"4000\"/></SegmentTimeline><SegmentURL media=\"a.m4s\"/><SegmentURL media=\"b.m4s\"/>"
                      "<SegmentURL media=\"c.m4s\"/></SegmentList></Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/a.m4s"_s, u"http://h/d/media/b.m4s"_s} << 2 << 10.0;
        // 5.3.9.2: the AdaptationSet's SegmentList gives what the
        // Representation's leaves out (its timescale, duration, initialization).
        QTest::newRow("segment list merged from the adaptation set")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><SegmentList timescale=\"10\" duration=\"50\">"
                      "<Initialization sourceURL=\"i.mp4\"/></SegmentList><Representation id=\"v\" bandwidth=\"1\">"
                      "<SegmentList><SegmentURL media=\"a.m4s\"/><SegmentURL media=\"b.m4s\"/></SegmentList>"
                      "</Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/i.mp4"_s, u"http://h/d/media/a.m4s"_s, u"http://h/d/media/b.m4s"_s} << 2
            << 10.0;
        // The Representation has no segment information of its own, so the Period's SegmentList
        // supplies two 5 s segments.
        QTest::newRow("segment list on the period")
            << head + "<SegmentList timescale=\"1\" duration=\"5\"><SegmentURL media=\"p1.m4s\"/>"
                      "<SegmentURL media=\"p2.m4s\"/></SegmentList><AdaptationSet mimeType=\"video/mp4\">"
                      "<Representation id=\"v\" bandwidth=\"1\"/></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/p1.m4s"_s, u"http://h/d/media/p2.m4s"_s} << 2 << 10.0;
        // 5.3.9.6: r="-1" repeats up to the Period's end in media time, which
        // starts at presentationTimeOffset.
        QTest::newRow("r=-1 with a presentation time offset")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
                      "<SegmentTemplate timescale=\"1000\" presentationTimeOffset=\"90000\" media=\"$Time$.m4s\">"
                      "<SegmentTimeline><S t=\"90000\" d=\"2000\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>"
                      "</Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/90000.m4s"_s, u"http://h/d/media/92000.m4s"_s} << 5 << 10.0;
        // r=7 asks for eight 2 s entries, 16 s in all, but the Period ends at 10 s, leaving five.
        // $Number$ without startNumber starts at 1.
        QTest::newRow("timeline entries after the period's end are left out")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
                      "<SegmentTemplate timescale=\"1\" media=\"$Number$.m4s\"><SegmentTimeline>"
                      "<S t=\"0\" d=\"2\" r=\"7\"/></SegmentTimeline></SegmentTemplate>"
                      "</Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/1.m4s"_s} << 5 << 10.0;
        // A Representation with only a BaseURL becomes one segment for the whole file, lasting the
        // whole Period.
        QTest::newRow("one file per representation")
            << head + "<AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
                      "<BaseURL>whole.mp4</BaseURL></Representation></AdaptationSet>" + tail
            << QStringList{u"http://h/d/media/whole.mp4"_s} << 1 << 10.0;
    }

    // Reads each row, takes the best variant's track, and compares the start of its addresses
    // (inits first, then segments) with the row's list. It also checks the segment count and the
    // total Duration within 1e-6.
    void dashManifests()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, firstUrls);
        QFETCH(int, segments);
        QFETCH(double, duration);
        const auto mpd = Playlists::ReadDash(text, QUrl(u"http://h/d/x.mpd"_s), QDateTime::currentDateTimeUtc());
        QVERIFY2(mpd.error.isEmpty(), qPrintable(mpd.error));
        QVERIFY(!mpd.variants.isEmpty());
        const Playlists::Track* track = mpd.TrackOf(mpd.variants.first().url);
        QVERIFY(track);
        QCOMPARE(track->segments.size(), segments);
        QStringList urls;
        for (const auto& r : track->inits)
            urls << r.url;
        for (const auto& s : track->segments)
            urls << s.media.url;
        QCOMPARE(urls.mid(0, firstUrls.size()), firstUrls);
        QVERIFY(qAbs(track->Duration() - duration) < 1e-6);
    }

    void refusedInput_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("error");
        // The loop runs while i <= MaxSegments, so the playlist has one segment more than the
        // limit.
        QByteArray many = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
        for (int i = 0; i <= Playlists::MaxSegments; ++i)
            many += "#EXTINF:1,\ns.ts\n";
        QTest::newRow("a web page") << QByteArray("<html><body>Not found</body></html>") << false
                                    << u"not an HLS playlist"_s;
        // The expected message writes its number out, so this row matches only while the limit's
        // text reads 100000.
        QTest::newRow("too many segments") << many << false << u"more than 100000 segments"_s;
        QTest::newRow("a duration that is no number") << QByteArray("#EXTM3U\n#EXTINF:abc,\ns.ts\n") << false
                                                       << u"no readable duration"_s;
        // Protected rows give no error text. They are checked only through isProtected.
        QTest::newRow("SAMPLE-AES") << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n#EXTINF:1,\ns.ts\n")
                                    << true << QString();
        QTest::newRow("a key format other than identity")
            << QByteArray("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n"
                          "#EXTINF:1,\ns.ts\n")
            << true << QString();
        QTest::newRow("DASH ContentProtection")
            << QByteArray("<MPD type=\"static\" mediaPresentationDuration=\"PT4S\"><Period><AdaptationSet mimeType=\"video/mp4\">"
                          "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
                          "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>v.mp4</BaseURL></Representation>"
                          "</AdaptationSet></Period></MPD>")
            << true << QString();
        // Period and AdaptationSet are never closed, so the XML is not well-formed.
        QTest::newRow("broken XML") << QByteArray("<MPD><Period><AdaptationSet></MPD>") << false << u"not well-formed"_s;
        // A Period without adaptation sets leaves neither video nor audio.
        QTest::newRow("a manifest with no media") << QByteArray("<MPD type=\"static\"><Period/></MPD>") << false
                                                  << u"no video or audio"_s;
    }

    // Sends each row to ReadDash or ReadHls, whichever LooksLikeDash chooses, and gathers the
    // error and protection flag from that reader. Protection is compared on every row, and the
    // error only when the row gives one.
    void refusedInput()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isProtected);
        QFETCH(QString, error);
        const QUrl base(u"http://h/x"_s);
        QString got;
        bool prot = false;
        if (Playlists::LooksLikeDash(text)) {
            const auto mpd = Playlists::ReadDash(text, base, QDateTime::currentDateTimeUtc());
            got = mpd.error;
            prot = mpd.isProtected;
        } else {
            const auto list = Playlists::ReadHls(text, base);
            got = list.error;
            prot = list.isProtected;
            // An HLS read that ends with no error and no protection may never hold more than
            // MaxSegments segments.
            QVERIFY(!got.isEmpty() || prot || list.track.segments.size() <= Playlists::MaxSegments);
        }
        QCOMPARE(prot, isProtected);
        if (!error.isEmpty())
            QVERIFY2(got.contains(error), qPrintable(got));
    }

};

// QTEST_GUILESS_MAIN supplies main() without a GUI application. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPlaylists)
#include "tst_playlists.moc"
