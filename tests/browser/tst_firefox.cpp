// HTTPS capture in Firefox: Debian's Firefox ESR, headless, driven through
// its built-in WebDriver BiDi agent. The test opens a loopback HTTPS page and
// checks that its video is offered and downloads byte for byte, through the
// host manifest the program writes and the native host it points at.
//
// The extension's face is checked too: a page with a video and an HLS stream
// gives the toolbar button a count of 2, the popup (opened in a tab by its
// extension URL) lists both, its Download and Quick download reach Tarvolo,
// and the context menu's handler hands a link over with the page's cookie.
//
// Two ways in, by TARVOLO_BROWSER_ROUTE: the developer's (the extension
// installed for the session) and "package", a user's: the extension in
// Firefox's system scope, where the package puts it, loaded by a fresh
// profile at its start with nothing asked of the browser.

#include "app/Core.h"
#include "HttpsOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "detection/Acceptance.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"
#include "ui/TaskBarIcon.h"
#include "ui/frmMain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {
constexpr char kExtensionUuid[] = "5f3c2a4e-9d1b-4e6f-8a27-3b9c0d1e2f40";
}

class tst_Firefox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void offersAndDownloadsWhatFirefoxPlays();
    void faceListsAndHandsOverWhatThePagePlays();

private:
    // Sends one BiDi command and waits for its answer (its "result", or an
    // object with "error").
    QJsonObject command(const QString& method, const QJsonObject& params, int timeoutMs = 30000);
    // The value of an expression in a browsing context, its promise awaited;
    // an object with "error" when it failed.
    QJsonValue evaluate(const QString& context, const QString& expression);
    QByteArray finishedFile(int row);

    QTemporaryDir m_dir;
    QString m_app;
    SystemPlacement m_systemScope;
    std::unique_ptr<HttpsOrigin> m_origin;
    ProgramWindow m_program;
    QProcess m_firefox;
    QWebSocket m_bidi;
    int m_nextId = 1;
    QHash<int, QJsonObject> m_answers;
    QString m_context;
};

QJsonValue tst_Firefox::evaluate(const QString& context, const QString& expression)
{
    const QJsonObject answer =
        command(u"script.evaluate"_s, {{u"expression"_s, expression},
                                       {u"target"_s, QJsonObject{{u"context"_s, context}}},
                                       {u"awaitPromise"_s, true}});
    if (answer.value(u"type"_s).toString() != u"success"_s)
        return QJsonObject{{u"error"_s, QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact))}};
    return answer.value(u"result"_s).toObject().value(u"value"_s);
}

QByteArray tst_Firefox::finishedFile(int row)
{
    JobListModel* jobs = m_program.main->jobs();
    if (!QTest::qWaitFor([&] { return jobs->StateAt(row) == JobState::Finished; }, 30000))
        return {};
    return fileBytes(jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name));
}

QJsonObject tst_Firefox::command(const QString& method, const QJsonObject& params, int timeoutMs)
{
    const int id = m_nextId++;
    m_bidi.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}}).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&] { return m_answers.contains(id); }, timeoutMs))
        return QJsonObject{{u"error"_s, u"no answer to "_s + method}};
    const QJsonObject answer = m_answers.take(id);
    if (answer.contains(u"error"_s))
        return QJsonObject{{u"error"_s, answer.value(u"error"_s).toString() + u": "_s + answer.value(u"message"_s).toString()}};
    return answer.value(u"result"_s).toObject();
}

void tst_Firefox::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString firefox;
    const QString why = PrepareBrowserTest(u"firefox-esr"_s, m_dir.path(), &firefox, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString runtime = m_dir.filePath(u"run"_s);
    // A home where Firefox has been used before: the program writes its
    // host manifest into ~/.mozilla/native-messaging-hosts.
    QVERIFY(QDir().mkpath(m_dir.filePath(u".mozilla"_s)));
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    QVERIFY(CopyProgramFiles(m_app, {u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s}));
    QVERIFY(WriteSettings(m_app, BrowserTestSettings(freePort(), m_dir.filePath(u"downloads/"_s))));

    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(MakeTrustedCertificate(m_dir.path(), &certificate, &key));
    m_origin = std::make_unique<HttpsOrigin>(certificate, key);
    QVERIFY(m_origin->listen(QHostAddress::LocalHost, 0));
    const QString noStream = m_origin->PrepareHls(m_dir.filePath(u"streams"_s));
    QVERIFY2(noStream.isEmpty(), qPrintable(noStream));

    QVERIFY(m_program.open(m_app, m_dir.path(), true));
    QTRY_VERIFY(QFile::exists(runtime + u"/tarvolo-relay"_s));
    const QString manifest = m_dir.filePath(u".mozilla/native-messaging-hosts/com.tarvolo.native_host.json"_s);
    QVERIFY(QFile::exists(manifest));

    const bool package = qEnvironmentVariable("TARVOLO_BROWSER_ROUTE") == u"package"_s;
    if (package) {
        const QString cannot = m_systemScope.placeLink(
            u"/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/media-finder@tarvolo.local"_s,
            bin + u"extension/firefox"_s);
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
    }
    // Firefox, headless, with its remote agent; a fresh profile.
    const QString profile = m_dir.filePath(u"profile"_s);
    QVERIFY(QDir().mkpath(profile));
    QFile prefs(profile + u"/user.js"_s);
    QVERIFY(prefs.open(QIODevice::WriteOnly));
    prefs.write(QByteArray("user_pref(\"media.autoplay.default\", 0);\n"
                "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                "user_pref(\"network.proxy.type\", 0);\n"
                // The extension's pages at an address the test knows.
                "user_pref(\"extensions.webextensions.uuids\", "
                "\"{\\\"media-finder@tarvolo.local\\\":\\\"") + kExtensionUuid + "\\\"}\");\n");
    prefs.close();
    const quint16 port = freePort();
    m_firefox.setProcessChannelMode(QProcess::MergedChannels);
    // System access lets the test open the extension's page in a tab, as the
    // browser's own menu would.
    m_firefox.start(firefox, {u"--headless"_s, u"--no-remote"_s, u"--remote-allow-system-access"_s, u"--profile"_s, profile,
                              u"--remote-debugging-port=%1"_s.arg(port), u"about:blank"_s});
    QVERIFY(m_firefox.waitForStarted());
    QByteArray said;
    QVERIFY2(QTest::qWaitFor([&] {
                 said += m_firefox.readAll();
                 return said.contains("WebDriver BiDi listening");
             }, 60000),
             said.right(2000).constData());
    connect(&m_bidi, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.contains(u"id"_s))
            m_answers.insert(message.value(u"id"_s).toInt(), message);
    });
    m_bidi.open(QUrl(u"ws://127.0.0.1:%1/session"_s.arg(port)));
    QTRY_VERIFY_WITH_TIMEOUT(m_bidi.state() == QAbstractSocket::ConnectedState, 20000);
    QJsonObject answer = command(u"session.new"_s,
                                 {{u"capabilities"_s, QJsonObject{{u"alwaysMatch"_s, QJsonObject{{u"acceptInsecureCerts"_s, true}}}}}});
    QVERIFY2(!answer.contains(u"error"_s), qPrintable(answer.value(u"error"_s).toString()));
    if (!package) {
        // The project's Firefox extension, installed for this session.
        answer = command(u"webExtension.install"_s,
                         {{u"extensionData"_s, QJsonObject{{u"type"_s, u"path"_s}, {u"path"_s, bin + u"extension/firefox"_s}}}});
        QVERIFY2(!answer.contains(u"error"_s), qPrintable(answer.value(u"error"_s).toString()));
        QCOMPARE(answer.value(u"extension"_s).toString(), u"media-finder@tarvolo.local"_s);
    }
    // The extension starts the host, which says hello through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->core()->extensionSeen.isValid(), 30000);
    QCOMPARE(m_program.main->core()->extensionOrigin, u"media-finder@tarvolo.local"_s);
    QVERIFY2(m_program.main->core()->extensionBrowser.startsWith(u"firefox"_s), qPrintable(m_program.main->core()->extensionBrowser));
    answer = command(u"browsingContext.getTree"_s, {});
    m_context = answer.value(u"contexts"_s).toArray().at(0).toObject().value(u"context"_s).toString();
    QVERIFY(!m_context.isEmpty());
}

void tst_Firefox::cleanupTestCase()
{
    if (m_bidi.state() == QAbstractSocket::ConnectedState)
        command(u"session.end"_s, {}, 5000);
    m_bidi.close();
    m_firefox.kill();
    m_firefox.waitForFinished(5000);
    m_program.close();
}

void tst_Firefox::offersAndDownloadsWhatFirefoxPlays()
{
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    const QJsonObject answer = command(u"browsingContext.navigate"_s,
                                       {{u"context"_s, m_context}, {u"url"_s, origin + u"/page.html"_s}, {u"wait"_s, u"none"_s}});
    QVERIFY2(!answer.contains(u"error"_s), qPrintable(answer.value(u"error"_s).toString()));
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 30000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), origin + u"/ollisk/clip.mp4"_s);
    QCOMPARE(dialog->lblFileSize->text(), u"File Size:0.67MB"_s);
    dialog->CmdStartDownload->click();
    JobListModel* jobs = m_program.main->jobs();
    const int row = jobs->Count() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(row, JobListModel::Status), JobStates::Finished, 20000);
    QCOMPARE(fileBytes(jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name)),
             MiniOrigin::pattern(0, 700000));
}

void tst_Firefox::faceListsAndHandsOverWhatThePagePlays()
{
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    const QString page = origin + u"/ollisk/face.html"_s, clip = origin + u"/ollisk/clip.mp4"_s,
                  stream = origin + u"/ollisk/s/hls/master.m3u8"_s, notes = origin + u"/files/notes.bin"_s;
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    QJsonObject answer = command(u"browsingContext.navigate"_s,
                                 {{u"context"_s, m_context}, {u"url"_s, page}, {u"wait"_s, u"none"_s}});
    QVERIFY2(!answer.contains(u"error"_s), qPrintable(answer.value(u"error"_s).toString()));
    FoundMedia* found = m_program.main->acceptance()->found();
    QTRY_VERIFY_WITH_TIMEOUT(found->find(clip) && found->find(stream), 30000);
    for (frmDownload* dialog : m_program.main->findChildren<frmDownload*>())
        dialog->Cancel();
    offered.clear();

    // The popup, in a tab of its own, lists the page's tab.
    const QString popupUrl = u"moz-extension://%1/popup.html?page=%2"_s.arg(
        QLatin1StringView(kExtensionUuid), QString::fromLatin1(QUrl::toPercentEncoding(page)));
    answer = command(u"browsingContext.getTree"_s, {{u"moz:scope"_s, u"chrome"_s}});
    const QString window = answer.value(u"contexts"_s).toArray().at(0).toObject().value(u"context"_s).toString();
    QVERIFY2(!window.isEmpty(), QJsonDocument(answer).toJson().constData());
    const QJsonValue opened = evaluate(
        window, u"gBrowser.selectedTab = gBrowser.addTab('%1', { triggeringPrincipal: "
                "Services.scriptSecurityManager.getSystemPrincipal() }); true"_s.arg(popupUrl));
    QVERIFY2(opened.toBool(), QJsonDocument(QJsonArray{opened}).toJson().constData());
    QString popup;
    QVERIFY(
        Eventually(
            [&] {
                return bool(
                    !(
                         popup =
                             [&] {
                                 for (const QJsonValue& c : command(u"browsingContext.getTree"_s, {})
                                                               .value(u"contexts"_s)
                                                               .toArray()) {
                                     if (c[u"url"_s].toString() == popupUrl)
                                         return c[u"context"_s].toString();
                                 }
                                 return QString();
                             }())
                         .isEmpty());
            },
            true, 20000));
    QVERIFY(Eventually(
        [&] { return bool(evaluate(popup, u"!!document.getElementById('items')"_s).toBool()); },
        true, 20000));
    const QString badge = u"(async () => { const t = (await browser.tabs.query({})).find(t => t.url === '%1');"
                          " return t ? await browser.action.getBadgeText({ tabId: t.id }) : 'no tab'; })()"_s.arg(page);
    QCOMPARE(Eventually([&] { return evaluate(popup, badge).toString(); }, u"2"_s, 20000), u"2"_s);
    QCOMPARE(
        Eventually(
            [&] {
                return evaluate(
                           popup,
                           u"[...document.querySelectorAll('#items li')].map(li => li.dataset.url).sort().join(' ')"_s)
                    .toString();
            },
            clip + u' ' + stream, 20000),
        clip + u' ' + stream);

    // Download: Tarvolo's dialog. Quick download: the file, with no dialog.
    const QString button = u"document.querySelector(`li[data-url='%1'] button[data-action=%2]`).click(); true"_s;
    QVERIFY(evaluate(popup, button.arg(clip, u"download"_s)).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 20000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), clip);
    dialog->Cancel();
    JobListModel* jobs = m_program.main->jobs();
    int row = jobs->Count();
    QVERIFY(evaluate(popup, button.arg(clip, u"quick"_s)).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(jobs->Count(), row + 1, 20000);
    QCOMPARE(finishedFile(row), MiniOrigin::pattern(0, 700000));
    QCOMPARE(offered.size(), 1);

    // The context menu's handler: a link that is no media, for the page's cookie only.
    const QJsonValue sent = evaluate(
        popup, u"browser.runtime.sendMessage({ type: 'menu', info: { linkUrl: '%1', pageUrl: '%2' } })"_s.arg(notes, page));
    QVERIFY2(sent.toBool(), QJsonDocument(QJsonArray{sent}).toJson().constData());
    QTRY_COMPARE_WITH_TIMEOUT(offered.size(), 2, 20000);
    dialog = offered.last().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), notes);
    row = jobs->Count();
    dialog->CmdStartDownload->click();
    QCOMPARE(finishedFile(row), MiniOrigin::pattern(0, HttpsOrigin::NotesSize));
}

QTEST_MAIN(tst_Firefox)
#include "tst_firefox.moc"
