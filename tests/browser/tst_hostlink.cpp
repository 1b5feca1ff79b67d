// The native host between the extension and Tarvolo's browser link: which
// way each message goes, and the real host program carrying messages both
// ways, telling the extension when Tarvolo comes and goes, and refusing a
// take-over at once while Tarvolo is away.

#include "LinkRoute.h"
#include "TestSupport.h"
#include "detection/BrowserLink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(BrowserMessages::Ask)

class tst_HostLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void routes_data();
    void routes();
    void refusalWhileAway();
    void hostCarriesBothWays();

private:
    void tell(const QByteArray& json);
    // The next native message the host wrote to the extension.
    QJsonObject heard();

    QTemporaryDir m_dir;
    QString m_app;
    QProcess m_host;
    QByteArray m_out;
};

void tst_HostLink::initTestCase()
{
    qRegisterMetaType<BrowserMessages::Ask>();
    QVERIFY(m_dir.isValid());
    m_app = PrepareProgramHome(m_dir.path());
    QVERIFY(!m_app.isEmpty());
    // The host alone in its folder: no Tarvolo beside it that it could start.
    QVERIFY(CopyProgramFiles(m_app, {u"tarvolo-native-host"_s}));
}

void tst_HostLink::routes_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("way");
    const int heads = int(LinkRoute::Way::Heads), link = int(LinkRoute::Way::Link), start = int(LinkRoute::Way::Start);
    QTest::newRow("a request head") << QByteArray(R"({"type":"request","method":"GET","url":"http://a/v.mp4","headers":[]})")
                                    << heads;
    QTest::newRow("a head with a field named v")
        << QByteArray(R"({"type":"request","url":"http://a/","headers":[{"name":"v","value":"1"}]})") << heads;
    QTest::newRow("download") << QByteArray(R"({"v":1,"type":"download","url":"http://a/v.mp4"})") << link;
    QTest::newRow("take-over") << QByteArray(R"({"v":1,"type":"take-over","id":3,"url":"http://a/f.zip"})") << link;
    QTest::newRow("a type only a later Tarvolo knows") << QByteArray(R"({"v":2,"type":"later"})") << link;
    QTest::newRow("start") << QByteArray(R"({"v":1,"type":"start"})") << start;
    QTest::newRow("a version that is no number") << QByteArray(R"({"v":"1","type":"start"})") << heads;
    QTest::newRow("not JSON") << QByteArray("\"v\" {") << heads;
}

void tst_HostLink::routes()
{
    QFETCH(QByteArray, message);
    QFETCH(int, way);
    QCOMPARE(int(LinkRoute::FromExtension(message)), way);
}

void tst_HostLink::refusalWhileAway()
{
    const QByteArray takeOver = R"({"v":1,"type":"take-over","id":41,"url":"http://a/f.zip"})";
    const QJsonObject refusal = QJsonDocument::fromJson(LinkRoute::RefusalWhileAway(takeOver)).object();
    QCOMPARE(refusal.value(u"type"_s).toString(), u"take-over"_s);
    QCOMPARE(refusal.value(u"id"_s).toInt(), 41);
    QCOMPARE(refusal.value(u"ok"_s).toBool(true), false);
    const QByteArray download = R"({"v":1,"type":"download","url":"http://a/v.mp4"})";
    const QByteArray withoutId = R"({"v":1,"type":"take-over","url":"http://a/f.zip"})";
    QVERIFY(LinkRoute::RefusalWhileAway(download).isEmpty());
    QVERIFY(LinkRoute::RefusalWhileAway(withoutId).isEmpty());
}

void tst_HostLink::tell(const QByteArray& json)
{
    m_host.write(LinkRoute::NativeMessage(json));
}

QJsonObject tst_HostLink::heard()
{
    QJsonObject message;
    (void)QTest::qWaitFor([&] {
        m_out += m_host.readAllStandardOutput();
        if (m_out.size() < 4)
            return false;
        quint32 length = 0;
        std::memcpy(&length, m_out.constData(), 4);
        if (quint32(m_out.size()) < 4 + length)
            return false;
        message = QJsonDocument::fromJson(m_out.mid(4, length)).object();
        m_out.remove(0, 4 + length);
        return true;
    }, 10000);
    return message;
}

void tst_HostLink::hostCarriesBothWays()
{
    auto link = std::make_unique<BrowserLink>();
    QVERIFY2(link->isListening(), qPrintable(link->errorString()));
    QSignalSpy joined(link.get(), &BrowserLink::Joined);
    QSignalSpy asked(link.get(), &BrowserLink::Asked);
    m_host.start(m_app + u"tarvolo-native-host"_s, {u"chrome-extension://abc/"_s});
    QVERIFY(m_host.waitForStarted());

    // The host joins at once, and tells the extension Tarvolo is there.
    QTRY_COMPARE(joined.size(), 1);
    QCOMPARE(joined.first().at(1).toString(), u"chrome-extension://abc/"_s);
    QCOMPARE(joined.first().at(2).toString(), u"tst_hostlink"_s);
    QCOMPARE(heard(), (QJsonObject{{u"v"_s, 1}, {u"type"_s, u"link"_s}, {u"up"_s, true}}));

    // A head goes to the relay, an ask to the link.
    tell(R"({"type":"request","method":"GET","url":"http://a/page.html","headers":[]})");
    tell(R"({"v":1,"type":"quick","url":"http://a/v.mp4","cookie":"s=1"})");
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.first().at(1).value<BrowserMessages::Ask>().url, u"http://a/v.mp4"_s);

    // What Tarvolo says reaches the extension as it was said.
    link->Broadcast(BrowserMessages::Gone(u"http://a/x.ts"_s));
    QCOMPARE(heard().value(u"url"_s).toString(), u"http://a/x.ts"_s);

    // Tarvolo goes: the extension hears it, and a take-over is refused now.
    link.reset();
    QCOMPARE(heard(), (QJsonObject{{u"v"_s, 1}, {u"type"_s, u"link"_s}, {u"up"_s, false}}));
    tell(R"({"v":1,"type":"take-over","id":9,"url":"http://a/f.zip"})");
    const QJsonObject refusal = heard();
    QCOMPARE(refusal.value(u"id"_s).toInt(), 9);
    QCOMPARE(refusal.value(u"ok"_s).toBool(true), false);

    // Tarvolo comes back: the host finds it within a moment.
    link = std::make_unique<BrowserLink>();
    QVERIFY2(link->isListening(), qPrintable(link->errorString()));
    QSignalSpy again(link.get(), &BrowserLink::Joined);
    QTRY_VERIFY2_WITH_TIMEOUT(again.size() == 1,
                              qPrintable(u"host %1, said: %2"_s.arg(int(m_host.state()))
                                             .arg(QString::fromLocal8Bit(m_host.readAllStandardError()))),
                              5000);
    QCOMPARE(heard().value(u"up"_s).toBool(), true);

    // The browser closes the port: the host ends.
    m_host.closeWriteChannel();
    QVERIFY(m_host.waitForFinished(5000));
    QCOMPARE(m_host.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_HostLink)
#include "tst_hostlink.moc"
