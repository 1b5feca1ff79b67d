// The program's link with the browser extension's hosts: what the messages
// may say, and the socket that carries them (a real one, in a private
// runtime folder of the test's own).

#include "detection/BrowserLink.h"
#include "detection/BrowserMessages.h"
#include "ipc/Endpoint.h"
#include "ipc/Frames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using Ask = BrowserMessages::Ask;

Q_DECLARE_METATYPE(BrowserMessages::Ask)

class tst_BrowserLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void parse_data();
    void parse();
    void cookiesWithLineBreaksNeverBecomeFields();
    void toldMessagesAreBounded();
    void linkCarriesBothWays();
    void brokenPeerLosesOnlyItsLink();
    void aLiveLinkIsNeverTakenOver();

private:
    // A host's end: connected, with frames read as they come.
    std::unique_ptr<QLocalSocket> connectPeer(BrowserLink& link);
    static QByteArray frame(const QByteArray& text);
    QList<QJsonObject> readFrames(QLocalSocket& socket, int count);

    QTemporaryDir m_dir;
};

void tst_BrowserLink::initTestCase()
{
    qRegisterMetaType<BrowserMessages::Ask>();
    QVERIFY(m_dir.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.filePath(u"run"_s)));
}

void tst_BrowserLink::parse_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("fields"); // how many request fields it gives
    const int download = int(Ask::Kind::Download), quick = int(Ask::Kind::Quick), take = int(Ask::Kind::TakeOver),
              hello = int(Ask::Kind::Hello);
    QTest::newRow("download with the page's fields")
        << QByteArray(R"({"v":1,"type":"download","url":"https://a.example/v.mp4","referer":"https://a.example/p",)"
                      R"("cookie":"s=1","userAgent":"UA"})")
        << true << download << u"https://a.example/v.mp4"_s << 3;
    QTest::newRow("quick download of a stream") << QByteArray(R"({"v":1,"type":"quick","url":"http://a/m.m3u8","stream":true})")
                                                << true << quick << u"http://a/m.m3u8"_s << 0;
    QTest::newRow("take-over goes to the final URL")
        << QByteArray(R"({"v":1,"type":"take-over","id":7,"url":"http://a/get","finalUrl":"http://cdn.a/f.zip",)"
                      R"("referrer":"http://a/","name":"f.zip","size":1024})")
        << true << take << u"http://cdn.a/f.zip"_s << 1;
    QTest::newRow("take-over without a final URL") << QByteArray(R"({"v":1,"type":"take-over","id":8,"url":"http://a/f.zip"})")
                                                   << true << take << u"http://a/f.zip"_s << 0;
    QTest::newRow("hello") << QByteArray(R"({"v":1,"type":"hello","origin":"chrome-extension://x/","browser":"chromium"})")
                           << true << hello << QString() << 0;
    QTest::newRow("a later version: what is known holds")
        << QByteArray(R"({"v":2,"type":"download","url":"http://a/v.mp4","extra":[1,2]})") << true << download
        << u"http://a/v.mp4"_s << 0;
    QTest::newRow("a referer that is no web page is left out")
        << QByteArray(R"({"v":1,"type":"download","url":"http://a/v.mp4","referer":"file:///etc/passwd"})") << true
        << download << u"http://a/v.mp4"_s << 0;
    QTest::newRow("no version") << QByteArray(R"({"type":"download","url":"http://a/v.mp4"})") << false << 0 << QString() << 0;
    QTest::newRow("a head for the relay") << QByteArray(R"({"type":"request","method":"GET","url":"http://a/"})") << false
                                          << 0 << QString() << 0;
    QTest::newRow("unknown type") << QByteArray(R"({"v":1,"type":"format-disk","url":"http://a/v.mp4"})") << false << 0
                                  << QString() << 0;
    QTest::newRow("not http") << QByteArray(R"({"v":1,"type":"download","url":"file:///etc/shadow"})") << false << 0
                              << QString() << 0;
    QTest::newRow("javascript") << QByteArray(R"({"v":1,"type":"quick","url":"javascript:void 0"})") << false << 0
                                << QString() << 0;
    QTest::newRow("a URL that is no text") << QByteArray(R"({"v":1,"type":"download","url":["http://a/"]})") << false << 0
                                           << QString() << 0;
    QTest::newRow("take-over without its id") << QByteArray(R"({"v":1,"type":"take-over","url":"http://a/f.zip"})")
                                              << false << 0 << QString() << 0;
    QTest::newRow("take-over with a negative id") << QByteArray(R"({"v":1,"type":"take-over","id":-3,"url":"http://a/f.zip"})")
                                                  << false << 0 << QString() << 0;
    QTest::newRow("an overlong URL")
        << QByteArray(R"({"v":1,"type":"download","url":"http://a/)" + QByteArray(9000, 'x') + R"("})") << false << 0
        << QString() << 0;
    QTest::newRow("not JSON") << QByteArray("\x01\x02{{") << false << 0 << QString() << 0;
    QTest::newRow("an array") << QByteArray(R"([{"v":1,"type":"download","url":"http://a/"}])") << false << 0 << QString()
                              << 0;
}

void tst_BrowserLink::parse()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, taken);
    QFETCH(int, kind);
    QFETCH(QString, url);
    QFETCH(int, fields);
    QString why;
    const std::optional<Ask> ask = BrowserMessages::Parse(json, &why);
    QCOMPARE(ask.has_value(), taken);
    if (!taken) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(int(ask->kind), kind);
    QCOMPARE(ask->url, url);
    QCOMPARE(ask->fields.size(), fields);
}

void tst_BrowserLink::cookiesWithLineBreaksNeverBecomeFields()
{
    // A field smuggled into the download's request would be sent to the site.
    const std::optional<Ask> ask = BrowserMessages::Parse(
        R"({"v":1,"type":"download","url":"http://a/v.mp4","cookie":"s=1\r\nX-Evil: 1","userAgent":"UA\u0000x"})");
    QVERIFY(ask);
    QVERIFY(ask->fields.isEmpty());
}

void tst_BrowserLink::toldMessagesAreBounded()
{
    FoundMedia::Item item;
    item.url = u"https://a.example/"_s + QString(20000, u'x');
    item.name = QString(5000, u'n');
    item.stream = true;
    for (int i = 0; i < 100; ++i)
        item.qualities << QString(500, u'q');
    item.note = QString(5000, u'w');
    item.fields = {{"Cookie", "secret=1"}};
    // The largest frame that is sent, with everything else at its bound.
    item.frame = QByteArray(BrowserMessages::MaxFrame, '\xff');
    const QByteArray message = BrowserMessages::Media(item);
    QVERIFY2(message.size() < qsizetype(tarvolo::ipc::kMaxFrame), qPrintable(QString::number(message.size())));
    QVERIFY(message.contains("\"frame\":\"data:image/jpeg;base64,"));
    // A larger one is left out, and the item still goes.
    item.frame.append('\xff');
    QVERIFY(!BrowserMessages::Media(item).contains("\"frame\""));
    const QJsonObject o = QJsonDocument::fromJson(message).object();
    QCOMPARE(o.value(u"v"_s).toInt(), 1);
    QCOMPARE(o.value(u"qualities"_s).toArray().size(), BrowserMessages::MaxQualities);
    // Request fields never leave the program.
    QVERIFY(!message.contains("secret"));
}

std::unique_ptr<QLocalSocket> tst_BrowserLink::connectPeer(BrowserLink& link)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(link.socketPath());
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

QByteArray tst_BrowserLink::frame(const QByteArray& text)
{
    return QByteArray::fromStdString(tarvolo::ipc::EncodeFrame(text.toStdString()));
}

QList<QJsonObject> tst_BrowserLink::readFrames(QLocalSocket& socket, int count)
{
    tarvolo::ipc::FrameDecoder decoder;
    QList<QJsonObject> out;
    (void)QTest::qWaitFor([&] {
        const QByteArray bytes = socket.readAll();
        for (const std::string& text : decoder.feed(bytes.constData(), size_t(bytes.size())))
            out << QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        return out.size() >= count;
    }, 5000);
    return out;
}

void tst_BrowserLink::linkCarriesBothWays()
{
    BrowserLink link;
    QVERIFY2(link.isListening(), qPrintable(link.errorString()));
    QCOMPARE(link.socketPath(), QFile::decodeName(tarvolo::ipc::BrowserLinkPath().c_str()));
    QCOMPARE(QFileInfo(link.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
             QFile::Permissions());
    QSignalSpy joined(&link, &BrowserLink::Joined);
    QSignalSpy asked(&link, &BrowserLink::Asked);
    auto host = connectPeer(link);
    QVERIFY(host);
    // Two frames in one write, then one in two halves.
    host->write(frame(R"({"v":1,"type":"hello","origin":"chrome-extension://abc/","browser":"chromium"})") +
                frame(R"({"v":1,"type":"nothing-known"})"));
    const QByteArray third = frame(R"({"v":1,"type":"quick","url":"http://a/v.mp4","cookie":"s=1"})");
    host->write(third.left(7));
    host->flush();
    QTRY_COMPARE(joined.size(), 1);
    QCOMPARE(joined.first().at(1).toString(), u"chrome-extension://abc/"_s);
    QCOMPARE(joined.first().at(2).toString(), u"chromium"_s);
    host->write(third.mid(7));
    QTRY_COMPARE(asked.size(), 1);
    const Ask ask = asked.first().at(1).value<Ask>();
    QCOMPARE(int(ask.kind), int(Ask::Kind::Quick));
    QCOMPARE(ask.fields, (RequestFields::Fields{{"Cookie", "s=1"}}));
    QCOMPARE(link.ignored(), 1);

    // The program's word reaches every host; an answer only its asker.
    auto other = connectPeer(link);
    QVERIFY(other);
    QTRY_COMPARE(link.peerCount(), 2);
    link.Broadcast(BrowserMessages::Gone(u"http://a/1.mp4"_s));
    link.Send(joined.first().at(0).toInt(), BrowserMessages::TakeOverAnswer(4, true));
    link.Broadcast(BrowserMessages::Gone(u"http://a/2.mp4"_s));
    const QList<QJsonObject> toHost = readFrames(*host, 3);
    QCOMPARE(toHost.size(), 3);
    QCOMPARE(toHost.at(0).value(u"type"_s).toString(), u"gone"_s);
    QCOMPARE(toHost.at(1).value(u"id"_s).toInt(), 4);
    // The other host gets both words, and the answer was never its own.
    const QList<QJsonObject> toOther = readFrames(*other, 2);
    QCOMPARE(toOther.size(), 2);
    QCOMPARE(toOther.at(0).value(u"url"_s).toString(), u"http://a/1.mp4"_s);
    QCOMPARE(toOther.at(1).value(u"url"_s).toString(), u"http://a/2.mp4"_s);
}

void tst_BrowserLink::brokenPeerLosesOnlyItsLink()
{
    BrowserLink link;
    QVERIFY(link.isListening());
    QSignalSpy asked(&link, &BrowserLink::Asked);
    QSignalSpy left(&link, &BrowserLink::Left);
    auto good = connectPeer(link);
    auto bad = connectPeer(link);
    QVERIFY(good && bad);
    // A length past the frame limit: nothing after it is trusted.
    bad->write(QByteArray::fromHex("7fffffff") + "{}");
    QTRY_COMPARE(left.size(), 1);
    QTRY_COMPARE(bad->state(), QLocalSocket::UnconnectedState);
    good->write(frame(R"({"v":1,"type":"download","url":"http://a/v.mp4"})"));
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(link.peerCount(), 1);
}

void tst_BrowserLink::aLiveLinkIsNeverTakenOver()
{
    BrowserLink first;
    QVERIFY(first.isListening());
    BrowserLink second;
    QVERIFY(!second.isListening());
    QVERIFY2(second.errorString().contains(u"another Tarvolo"_s), qPrintable(second.errorString()));
    auto host = connectPeer(first);
    QVERIFY(host);
    QTRY_COMPARE(first.peerCount(), 1);
    // A socket file that nothing serves (a crashed run's) is taken.
    const QString path = m_dir.filePath(u"run/stale"_s);
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    BrowserLink third(path);
    QVERIFY2(third.isListening(), qPrintable(third.errorString()));
}

QTEST_GUILESS_MAIN(tst_BrowserLink)
#include "tst_browserlink.moc"
