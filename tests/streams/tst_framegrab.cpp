// Frames of videos: a real ffmpeg takes one from a clip the test makes,
// served by a loopback origin that answers only with the page's Referer and
// cookie, as a file and as the first segment of streams read by the stream
// reader (transport stream, fragmented MP4 with its init section, AES-128).

#include "FolderOrigin.h"
#include "Media.h"
#include "TestSupport.h"
#include "streams/FrameGrab.h"
#include "streams/StreamProbe.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Grabs share `m_network`. `FolderOrigin` records the requests it sees (`heads`, `requested`,
// `inFlight`) and can withhold or refuse answers, which the tests use to observe the grabber.
class tst_FrameGrab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fileFrame();
    void withoutTheFieldsNoFrame();
    void streamFrame_data();
    void streamFrame();
    void silentOriginNoHang();
    void atMostTwoAtOnce();
    void localFile();
    void jpegSize_data();
    void jpegSize();

private:
    QList<QPair<QByteArray, QByteArray>> fields() const
    {
        // The two header fields the origin demands; the same pairs are sent as request headers by
        // the tests that expect a frame.
        return {{"Referer", "http://www.ollisk.example/watch"}, {"Cookie", "session=s3cret"}};
    }
    // The folder's files, to see that a grab leaves none behind.
    QStringList filesIn(const QString& folder) const
    {
        QStringList all;
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            all << info.fileName();
        return all;
    }
    // The JPEG's picture; null when it is none.
    static QImage decoded(const QByteArray& jpeg) { return QImage::fromData(jpeg, "JPEG"); }

    QTemporaryDir m_dir;
    QTemporaryDir m_tmp; // TMPDIR of ffmpeg and this process: stays empty
    // Folder of the clip and its stream outputs, served by `m_origin`.
    QString m_served;
    std::unique_ptr<FolderOrigin> m_origin;
    QNetworkAccessManager m_network;
};

void tst_FrameGrab::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_tmp.isValid());
    // Set before any ffmpeg runs, so both the tools started here and the grabber's children
    // inherit it.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    m_served = m_dir.filePath(u"served"_s);
    QVERIFY(QDir().mkpath(m_served));
    // A 6-second clip, 640x360, a key frame every second.
    QVERIFY(RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=640x360:rate=25"_s,
                     u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440"_s, u"-t"_s, u"6"_s, u"-c:v"_s,
                     u"libx264"_s, u"-g"_s, u"25"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s,
                     u"-movflags"_s, u"+faststart"_s, u"clip.mp4"_s},
                    m_served));
    // Shared HLS arguments: the clip copied without re-encoding into 2-second VOD segments. They
    // are used for the TS, fragmented MP4 and encrypted outputs.
    const QStringList hls{u"-v"_s, u"error"_s, u"-i"_s, u"clip.mp4"_s, u"-c"_s, u"copy"_s, u"-f"_s, u"hls"_s,
                          u"-hls_time"_s, u"2"_s, u"-hls_playlist_type"_s, u"vod"_s};
    QVERIFY(RunTool(u"ffmpeg"_s, hls + QStringList{u"-hls_segment_filename"_s, u"ts%d.ts"_s, u"ts.m3u8"_s}, m_served));
    QVERIFY(RunTool(u"ffmpeg"_s,
                    hls + QStringList{u"-hls_segment_type"_s, u"fmp4"_s, u"-hls_fmp4_init_filename"_s, u"init.mp4"_s,
                                      u"-hls_segment_filename"_s, u"f%d.m4s"_s, u"fmp4.m3u8"_s},
                    m_served));
    // AES-128: the key served beside the segments.
    QFile key(m_served + u"/key.bin"_s);
    QVERIFY(key.open(QIODevice::WriteOnly));
    // Sixteen bytes, the AES-128 key size.
    key.write(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
    key.close();
    QFile info(m_dir.filePath(u"keyinfo"_s));
    QVERIFY(info.open(QIODevice::WriteOnly));
    // First line: the key's URI as written into the playlist, relative so the origin serves it.
    // Second line: the file ffmpeg reads the key from.
    info.write("key.bin\n" + QFile::encodeName(key.fileName()) + '\n');
    info.close();
    QVERIFY(RunTool(u"ffmpeg"_s,
                    hls + QStringList{u"-hls_key_info_file"_s, info.fileName(), u"-hls_segment_filename"_s,
                                      u"aes%d.ts"_s, u"aes.m3u8"_s},
                    m_served));
    // Confirms the encrypted playlist really names AES-128.
    QVERIFY(fileBytes(m_served + u"/aes.m3u8"_s).contains("METHOD=AES-128"));

    m_origin = std::make_unique<FolderOrigin>(m_served);
    QVERIFY(m_origin->isListening());
    // The origin demands both fields, and refuses requests lacking them with 403, as
    // `withoutTheFieldsNoFrame` checks.
    for (const auto& [field, value] : fields())
        m_origin->demanded.insert(field, value);
}

void tst_FrameGrab::fileFrame()
{
    const QStringList before = filesIn(m_served);
    FrameGrabber grabber(&m_network);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    QSignalSpy missed(&grabber, &FrameGrabber::Missed);
    FrameSource source;
    source.url = m_origin->url(u"clip.mp4"_s);
    source.headers = fields();
    // Cleared so that `first()` below is this grab's request.
    m_origin->heads.clear();
    grabber.Grab(u"clip"_s, source);
    // On timeout the message shows the `Missed` reason, if one came.
    QVERIFY2(grabbed.wait(20000), missed.isEmpty() ? "" : qPrintable(missed.first().at(1).toString()));
    QCOMPARE(grabbed.first().at(0).toString(), u"clip"_s);
    const QByteArray jpeg = grabbed.first().at(1).toByteArray();
    // A few kilobytes that decode at the width asked for, in the clip's shape.
    QVERIFY2(jpeg.size() < 20 * 1024, qPrintable(QString::number(jpeg.size())));
    const QImage frame = decoded(jpeg);
    QCOMPARE(frame.size(), QSize(FrameGrabber::Width, 90));
    // The size read from the JPEG header must agree with a full decode.
    QCOMPARE(FrameGrabber::JpegSize(jpeg), frame.size());
    // The request carried the page's fields; nothing was written anywhere.
    QVERIFY(!m_origin->heads.isEmpty());
    QVERIFY(m_origin->heads.first().contains("Cookie: session=s3cret"));
    QVERIFY(m_origin->heads.first().contains("Referer: http://www.ollisk.example/watch"));
    // Neither the served folder nor TMPDIR gained a file, so the grab worked without writing one.
    QCOMPARE(filesIn(m_served), before);
    QCOMPARE(filesIn(m_tmp.path()), QStringList());
    // No grab is still counted as running once the signal has come.
    QCOMPARE(grabber.running(), 0);
}

void tst_FrameGrab::withoutTheFieldsNoFrame()
{
    FrameGrabber grabber(&m_network);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    QSignalSpy missed(&grabber, &FrameGrabber::Missed);
    FrameSource source;
    source.url = m_origin->url(u"clip.mp4"_s); // no cookie: the origin refuses
    grabber.Grab(u"clip"_s, source);
    QVERIFY(missed.wait(20000));
    // The reason carries the origin's 403 status.
    QVERIFY2(missed.first().at(1).toString().contains(u"403"_s), qPrintable(missed.first().at(1).toString()));
    QCOMPARE(grabbed.count(), 0);
}

void tst_FrameGrab::streamFrame_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QStringList>("pieces"); // what the origin must be asked for
    QTest::newRow("transport stream") << u"ts.m3u8"_s << QStringList{u"ts0.ts"_s};
    QTest::newRow("fragmented MP4 with its init section") << u"fmp4.m3u8"_s << QStringList{u"init.mp4"_s, u"f0.m4s"_s};
    QTest::newRow("AES-128") << u"aes.m3u8"_s << QStringList{u"key.bin"_s, u"aes0.ts"_s};
}

void tst_FrameGrab::streamFrame()
{
    QFETCH(QString, playlist);
    QFETCH(QStringList, pieces);
    StreamProbe probe;
    probe.setNetworkAccessManager(&m_network);
    QSignalSpy ready(&probe, &StreamProbe::Ready);
    probe.Read(m_origin->url(playlist), fields());
    QVERIFY(ready.wait(10000));
    // The offer's sample source names the first segment, and its headers are set here so the grab
    // sends the demanded fields.
    FrameSource source = ready.first().first().value<StreamOffer>().sample;
    QVERIFY(!source.isEmpty());
    source.headers = fields();

    // Cleared so the comparison covers this grab's requests alone, in order: init section or key
    // before the segment.
    m_origin->requested.clear();
    FrameGrabber grabber(&m_network);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    QSignalSpy missed(&grabber, &FrameGrabber::Missed);
    grabber.Grab(playlist, source);
    QVERIFY2(grabbed.wait(20000), missed.isEmpty() ? "" : qPrintable(missed.first().at(1).toString()));
    QCOMPARE(decoded(grabbed.first().at(1).toByteArray()).width(), FrameGrabber::Width);
    // The first segment alone (and what it needs), never the stream.
    QCOMPARE(m_origin->requested, pieces);
    QCOMPARE(filesIn(m_tmp.path()), QStringList());
}

void tst_FrameGrab::silentOriginNoHang()
{
    // The origin holds requests for this path without answering.
    m_origin->held.insert(u"silent.mp4"_s);
    FrameGrabber grabber(&m_network);
    // The 1000 ms limit shows up in the reason as "no frame within 1 s".
    grabber.setTimeLimit(1000);
    QSignalSpy missed(&grabber, &FrameGrabber::Missed);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    FrameSource source;
    source.url = m_origin->url(u"silent.mp4"_s);
    source.headers = fields();
    grabber.Grab(u"silent"_s, source);
    // A clip after it still gets its turn.
    source.url = m_origin->url(u"clip.mp4"_s);
    // Queued behind the silent grab; it must still complete after that grab gives up.
    grabber.Grab(u"clip"_s, source);
    QVERIFY(missed.wait(10000));
    QCOMPARE(missed.first().at(0).toString(), u"silent"_s);
    QVERIFY2(missed.first().at(1).toString().startsWith(u"no frame within 1 s"_s),
             qPrintable(missed.first().at(1).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(grabbed.count(), 1, 20000);
    QCOMPARE(grabber.running(), 0);
    // Lets the origin answer the held request.
    m_origin->release(u"silent.mp4"_s);
}

void tst_FrameGrab::atMostTwoAtOnce()
{
    // Held answers keep the grabs running while the queue is looked at.
    m_origin->held.insert(u"clip.mp4"_s);
    FrameGrabber grabber(&m_network);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    FrameSource source;
    source.url = m_origin->url(u"clip.mp4"_s);
    source.headers = fields();
    // Five grabs under distinct keys; the origin holds every answer, so none can finish yet.
    for (int i = 0; i < 5; ++i)
        grabber.Grab(QString::number(i), source);
    grabber.Grab(u"0"_s, source); // already asked for: not twice
    // The running count is capped at `MaxRunning`, and the rest wait in the queue.
    QCOMPARE(grabber.running(), FrameGrabber::MaxRunning);
    // The origin sees the same number of open requests.
    QTRY_COMPARE(m_origin->inFlight, FrameGrabber::MaxRunning);
    // Grabs start in the order asked, so "1" is running when at least two run. Cancelling it
    // starts the next queued one.
    grabber.Cancel(u"1"_s); // a running one makes room for the next
    QCOMPARE(grabber.running(), FrameGrabber::MaxRunning);
    m_origin->release(u"clip.mp4"_s);
    // Four frames arrive: the cancelled grab gives none and the repeated "0" was not queued.
    QTRY_COMPARE_WITH_TIMEOUT(grabbed.count(), 4, 30000);
    QStringList keys;
    for (const QList<QVariant>& signal : grabbed)
        keys << signal.at(0).toString();
    // Sorted because the order in which grabs finish is not fixed.
    keys.sort();
    QCOMPARE(keys, (QStringList{u"0"_s, u"2"_s, u"3"_s, u"4"_s}));
    // The origin's peak of open requests never exceeded `MaxRunning`.
    QCOMPARE(m_origin->maxInFlight, FrameGrabber::MaxRunning);
}

void tst_FrameGrab::localFile()
{
    FrameGrabber grabber(&m_network);
    QSignalSpy grabbed(&grabber, &FrameGrabber::Grabbed);
    QSignalSpy missed(&grabber, &FrameGrabber::Missed);
    // A name an option parser or a protocol could misread is still a file.
    const QString odd = m_dir.filePath(u"-i http:clip.mp4"_s);
    QVERIFY(QFile::copy(m_served + u"/clip.mp4"_s, odd));
    FrameSource source;
    source.file = odd;
    grabber.Grab(u"here"_s, source);
    QVERIFY2(grabbed.wait(20000), missed.isEmpty() ? "" : qPrintable(missed.first().at(1).toString()));
    QCOMPARE(decoded(grabbed.first().at(1).toByteArray()).width(), FrameGrabber::Width);

    // A file that is no video gives no frame, and says so.
    QFile text(m_dir.filePath(u"notes.mp4"_s));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a video at all");
    text.close();
    source.file = text.fileName();
    grabber.Grab(u"text"_s, source);
    QVERIFY(missed.wait(20000));
    // The reason starts with "ffmpeg".
    QVERIFY2(missed.first().at(1).toString().startsWith(u"ffmpeg"_s), qPrintable(missed.first().at(1).toString()));
    // Still only the earlier file's frame.
    QCOMPARE(grabbed.count(), 1);
}

void tst_FrameGrab::jpegSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    // A 48x27 picture encoded to JPEG in memory, to compare the header size with known dimensions.
    QImage picture(48, 27, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "JPEG"));
    QTest::newRow("whole") << jpeg << QSize(48, 27);
    // Half the bytes: `JpegSize` must return an invalid size rather than read past the end.
    QTest::newRow("cut short") << jpeg.first(jpeg.size() / 2) << QSize();
    QTest::newRow("empty") << QByteArray() << QSize();
    QTest::newRow("markers only") << QByteArray::fromHex("ffd8ffd9") << QSize();
    QTest::newRow("a segment length running past the end") << QByteArray::fromHex("ffd8ffe0fffe0000ffd9") << QSize();
    // A text body such as an error page is no JPEG and gives an invalid size.
    QTest::newRow("no JPEG") << QByteArray("<html>403</html>") << QSize();
}

void tst_FrameGrab::jpegSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QCOMPARE(FrameGrabber::JpegSize(bytes), size);
}

QTEST_MAIN(tst_FrameGrab)
#include "tst_framegrab.moc"
