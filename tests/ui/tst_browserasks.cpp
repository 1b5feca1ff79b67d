// What the program does with the extension's asks, over its real browser
// link, with a loopback origin and no browser: the settings and the known
// media a host gets when it joins, a quick download without a dialog and
// its mark, and browser downloads taken over only when the settings say so.

#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "detection/Acceptance.h"
#include "detection/BrowserLink.h"
#include "ipc/Frames.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "ui/BrowserFace.h"
#include "ui/frmOptions.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each test starts a fresh program home and program, then connects one host over the program's
// local socket and greets it. The host writes and reads frames through the ipc frame helpers.
class tst_BrowserAsks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void aJoiningHostLearnsSettingsAndMedia();
    void quickDownloadQueuesWithoutADialogAndMarksIt();
    void takeOver_data();
    void takeOver();

private:
    void say(const QByteArray& json);
    // The next message of the given type Tarvolo sent the host.
    QJsonObject next(const QString& type);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_app;
    MiniOrigin m_origin;
    ProgramWindow m_program;
    QLocalSocket m_host;
    tarvolo::ipc::FrameDecoder m_decoder;
    QList<QJsonObject> m_heard;
};

void tst_BrowserAsks::init()
{
    // A new temporary directory per test keeps settings and downloads from reaching the next test.
    m_dir = std::make_unique<QTemporaryDir>();
    m_app = PrepareProgramHome(m_dir->path());
    QVERIFY(!m_app.isEmpty());
    // The settings give the program a free port and a downloads folder inside the temporary
    // directory, which takeOver() later reads its file from.
    QVERIFY(WriteSettings(m_app, BrowserTestSettings(freePort(), m_dir->filePath(u"downloads/"_s)) +
                                     "[General]\nGet started shown=1\n"));
    // init() runs before every test, but the origin is a member that stays listening, so it is
    // started only once.
    if (!m_origin.isListening())
        QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_program.open(m_app, m_dir->path()));
    // The decoder is reset and old messages are dropped, so partial frames or unread messages from
    // the previous test cannot match here.
    m_decoder = {};
    m_heard.clear();
    m_host.connectToServer(m_program.main->browserFace()->link()->socketPath());
    QVERIFY(m_host.waitForConnected(5000));
    say(R"({"v":1,"type":"hello","origin":"chrome-extension://abc/","browser":"chromium"})");
}

void tst_BrowserAsks::cleanup()
{
    m_host.abort();
    m_program.close();
}

void tst_BrowserAsks::say(const QByteArray& json)
{
    m_host.write(QByteArray::fromStdString(tarvolo::ipc::EncodeFrame(json.toStdString())));
    // flush() pushes the frame into the socket now rather than waiting for the event loop.
    m_host.flush();
}

// Reads whatever arrived and feeds it to the decoder, which keeps an unfinished frame for the next
// read. Then it takes out the first message of the wanted type, leaving messages of other types in
// m_heard for later calls. After 10 s with no match it returns an empty object, and the media loop
// in the quick download test stops on that.
QJsonObject tst_BrowserAsks::next(const QString& type)
{
    QJsonObject found;
    (void)QTest::qWaitFor([&] {
        const QByteArray bytes = m_host.readAll();
        for (const std::string& text : m_decoder.feed(bytes.constData(), size_t(bytes.size())))
            m_heard << QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        for (qsizetype i = 0; i < m_heard.size(); ++i) {
            if (m_heard.at(i).value(u"type"_s).toString() == type) {
                found = m_heard.takeAt(i);
                return true;
            }
        }
        return false;
    }, 10000);
    return found;
}

void tst_BrowserAsks::aJoiningHostLearnsSettingsAndMedia()
{
    // The shipped choice: browser downloads stay with the browser.
    QJsonObject settings = next(u"settings"_s);
    // The default of true makes a missing takeOver field fail rather than pass as false.
    QCOMPARE(settings.value(u"takeOver"_s).toBool(true), false);
    QVERIFY(settings.value(u"types"_s).toString().contains(u".zip;"_s));

    // Media found before a host joins reaches it when it does.
    const QString url = u"http://127.0.0.1:%1/len/900000?v=film.mp4"_s.arg(m_origin.serverPort());
    FoundMedia::Item item;
    item.url = url;
    item.name = u"film.mp4"_s;
    item.format = u"MP4"_s;
    item.size = 900000;
    m_program.main->acceptance()->found()->Found(item);
    QCOMPARE(next(u"media"_s).value(u"url"_s).toString(), url);
    // A host joining later gets its own decoder and must hear settings first, then the media
    // already found, in that order.
    QLocalSocket late;
    late.connectToServer(m_program.main->browserFace()->link()->socketPath());
    QVERIFY(late.waitForConnected(5000));
    late.write(QByteArray::fromStdString(tarvolo::ipc::EncodeFrame(R"({"v":1,"type":"hello"})")));
    tarvolo::ipc::FrameDecoder decoder;
    QStringList types;
    // The lambda is called inside the macro, so QTRY_VERIFY repeats the read on each poll and
    // types grows until two messages have come.
    QTRY_VERIFY([&] {
        const QByteArray bytes = late.readAll();
        for (const std::string& text : decoder.feed(bytes.constData(), size_t(bytes.size())))
            types << QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value(u"type"_s).toString();
        return types.size() >= 2;
    }());
    QCOMPARE(types, (QStringList{u"settings"_s, u"media"_s}));

    // A change of the settings reaches every host at once.
    frmOptions* options = m_program.options.get();
    options->chkTakeOver->setChecked(true);
    QVERIFY(options->Apply());
    settings = next(u"settings"_s);
    QCOMPARE(settings.value(u"takeOver"_s).toBool(), true);
}

void tst_BrowserAsks::quickDownloadQueuesWithoutADialogAndMarksIt()
{
    // An empty spy at the end shows the quick download never emitted Offered.
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    JobListModel* jobs = m_program.main->jobs();
    // Small, of an unwatched site and type: a quick download takes it all the same.
    const QString url = u"http://127.0.0.1:%1/len/150000?v=clip.webm"_s.arg(m_origin.serverPort());
    say(QJsonDocument(QJsonObject{{u"v"_s, 1}, {u"type"_s, u"quick"_s}, {u"url"_s, url}}).toJson(QJsonDocument::Compact));
    QTRY_COMPARE(jobs->Count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(jobs->StateAt(0), JobState::Finished, 20000);
    QCOMPARE(fileBytes(jobs->CellAt(0, JobListModel::Path) + jobs->CellAt(0, JobListModel::Name)),
             MiniOrigin::pattern(0, 150000));
    QVERIFY(offered.isEmpty());
    // The extension hears it is saved.
    QStringList marks;
    QJsonObject media;
    // Other marks may come before saved, so media messages are read until saved appears or next()
    // gives up and returns empty.
    while (!(media = next(u"media"_s)).isEmpty()) {
        QCOMPARE(media.value(u"url"_s).toString(), url);
        marks << media.value(u"mark"_s).toString();
        if (marks.last() == u"saved"_s)
            break;
    }
    QVERIFY2(marks.endsWith(u"saved"_s), qPrintable(marks.join(u',')));
}

void tst_BrowserAsks::takeOver_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("reason");
    // When a download is taken the reason is empty, and contains() of an empty string is true, so
    // that row checks no reason text.
    QTest::newRow("taken") << true << u"set.zip"_s << true << QString();
    QTest::newRow("taking over is off") << false << u"set.zip"_s << false << u"off"_s;
    QTest::newRow("a type not listed") << true << u"notes.txt"_s << false << u"type"_s;
}

void tst_BrowserAsks::takeOver()
{
    QFETCH(bool, enabled);
    QFETCH(QString, name);
    QFETCH(bool, taken);
    QFETCH(QString, reason);
    frmOptions* options = m_program.options.get();
    options->chkTakeOver->setChecked(enabled);
    options->txtTakeOverTypes->setPlainText(u".zip;.iso;"_s);
    QVERIFY(options->Apply());
    JobListModel* jobs = m_program.main->jobs();
    const QString url = u"http://127.0.0.1:%1/len/400000"_s.arg(m_origin.serverPort());
    say(QJsonDocument(QJsonObject{{u"v"_s, 1},
                                  {u"type"_s, u"take-over"_s},
                                  {u"id"_s, 17},
                                  {u"url"_s, url},
                                  {u"name"_s, u"/home/ann/Downloads/"_s + name},
                                  {u"size"_s, 400000},
                                  {u"cookie"_s, u"s=1"_s}})
            .toJson(QJsonDocument::Compact));
    const QJsonObject answer = next(u"take-over"_s);
    QCOMPARE(answer.value(u"id"_s).toInt(), 17);
    // The default is the opposite of the expected value, so a missing ok field fails in every row.
    QCOMPARE(answer.value(u"ok"_s).toBool(!taken), taken);
    QVERIFY2(answer.value(u"reason"_s).toString().contains(reason), qPrintable(answer.value(u"reason"_s).toString()));
    QCOMPARE(jobs->Count(), taken ? 1 : 0);
    if (!taken)
        return;
    // The browser's own name, and its cookie with the request.
    QCOMPARE(jobs->CellAt(0, JobListModel::Name), name);
    QTRY_COMPARE_WITH_TIMEOUT(jobs->StateAt(0), JobState::Finished, 20000);
    QCOMPARE(fileBytes(m_dir->filePath(u"downloads/"_s) + name), MiniOrigin::pattern(0, 400000));
    // The last request the origin saw must carry the cookie the browser sent.
    QVERIFY(m_origin.heads.last().contains("Cookie: s=1"));
}

QTEST_MAIN(tst_BrowserAsks)
#include "tst_browserasks.moc"
