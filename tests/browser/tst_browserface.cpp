// The extension's face in Chromium, end to end: Debian's headless Chromium
// with the extension, the native host and the program in this process. A page
// with a video and an HLS stream gives the toolbar button a count of 2; the
// popup, opened in a tab by its extension URL, lists both; its Download brings
// up the new-download dialog and its Quick download saves the file; the
// context menu's handler hands a link to Tarvolo with the page's cookie; and
// a download the page starts is taken over by Tarvolo, or stays with the
// browser when Tarvolo is closed. The test drives the browser through the
// DevTools protocol.
//
// Two ways in, by TARVOLO_BROWSER_ROUTE: the developer's (the unpacked
// extension) and "package", a user's: the packed extension the package's
// listing names, installed by Chromium into the fresh profile at its start.

#include "Chromium.h"
#include "DevTools.h"
#include "HttpsOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "detection/Acceptance.h"
#include "detection/BrowserLink.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "ui/BrowserFace.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class tst_BrowserFace : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void badgeAndPopupListWhatThePagePlays();
    void popupDownloadAndQuickDownload();
    void popupByTheKeyboard();
    void contextMenuHandsALinkWithThePagesCookie();
    void browserDownloadIsTakenOver();
    void shiftLeavesTheDownloadToTheBrowser();
    void browserKeepsItsDownloadWhenTarvoloIsClosed();

private:
    QJsonValue inPopup(const QString& expression) { return m_devtools.evaluate(m_popup, expression); }
    QJsonValue inPage(const QString& expression) { return m_devtools.evaluate(m_page, expression); }
    void cancelOffers();
    // The page and the popup listing it, opened when not open yet.
    void openFace();
    // Clicks the download link in a tab of its own (a tab starts one
    // download without the user's gesture), Shift held or not.
    void clickDownloadInNewTab(const QString& tag, bool shift = false);
    // The file of the browser's newest finished download of the big file.
    QString browserSaved();
    // The toolbar button and its popup, as the Guide page and the README
    // show them, when TARVOLO_SCREENSHOTS names a folder.
    void savePicture();
    // The last job's file, once it finished.
    QByteArray finishedFile(int row);

    QTemporaryDir m_dir;
    QString m_app;
    std::unique_ptr<HttpsOrigin> m_origin;
    ProgramWindow m_program;
    QProcess m_chromium;
    DevTools m_devtools;
    QString m_origins; // https://127.0.0.1:<port>
    QString m_page;
    QString m_popup;
    QString m_browserDownloads;
    SystemPlacement m_listing;
};

void tst_BrowserFace::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString chromium;
    const QString why = PrepareBrowserTest(u"chromium"_s, m_dir.path(), &chromium, &m_app);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    QVERIFY(CopyProgramFiles(m_app, {u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s}));
    QVERIFY(WriteSettings(m_app, BrowserTestSettings(freePort(), m_dir.filePath(u"downloads/"_s)) +
                                     "[General]\nStart when the browser finds media=0\n"
                                     "[Browser]\nTake over browser downloads=1\nTake over these types=.iso;.zip;\n"));

    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(MakeTrustedCertificate(m_dir.path(), &certificate, &key));
    m_origin = std::make_unique<HttpsOrigin>(certificate, key);
    QVERIFY(m_origin->listen(QHostAddress::LocalHost, 0));
    m_origins = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    const QString noStream = m_origin->PrepareHls(m_dir.filePath(u"streams"_s));
    QVERIFY2(noStream.isEmpty(), qPrintable(noStream));

    QVERIFY(m_program.open(m_app, m_dir.path(), true));
    QTRY_VERIFY(QFile::exists(m_dir.filePath(u"run/tarvolo-relay"_s)));
    QVERIFY2(m_program.main->browserFace()->link()->isListening(),
             qPrintable(m_program.main->browserFace()->link()->errorString()));

    // A fresh profile that saves downloads without asking.
    const QString profile = m_dir.filePath(u"profile"_s);
    QVERIFY(MakeChromiumProfile(profile, m_app));
    m_browserDownloads = m_dir.filePath(u"browser-downloads"_s);
    QVERIFY(QDir().mkpath(m_browserDownloads) && QDir().mkpath(profile + u"/Default"_s));
    QFile preferences(profile + u"/Default/Preferences"_s);
    QVERIFY(preferences.open(QIODevice::WriteOnly));
    preferences.write("{\"download\":{\"default_directory\":\"" + QFile::encodeName(m_browserDownloads) +
                      "\",\"prompt_for_download\":false,\"directory_upgrade\":true}}");
    preferences.close();
    const quint16 devtools = freePort();
    m_devtools.setPort(devtools);
    QStringList extension{u"--load-extension="_s + bin + u"extension"_s};
    QString id = NativeHostSetup::ExtensionId;
    if (qEnvironmentVariable("TARVOLO_BROWSER_ROUTE") == u"package"_s) {
        const QString cannot = PlacePackedListing(m_listing, bin);
        if (!cannot.isEmpty())
            QSKIP(qPrintable(cannot));
        extension.clear();
        id = NativeHostSetup::PackedExtensionId;
    }
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(chromium, HeadlessChromium(profile, devtools) +
                                   QStringList{u"--disable-quic"_s, u"--ignore-certificate-errors"_s, u"about:blank"_s} +
                                   extension);
    QVERIFY(m_chromium.waitForStarted());
    // The host joins the browser link as soon as the extension starts it.
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->browserFace()->link()->peerCount() > 0, 30000);

    m_page = m_origins + u"/ollisk/face.html"_s;
    m_popup = u"chrome-extension://%1/popup.html"_s.arg(id);
}

void tst_BrowserFace::cleanupTestCase()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
    m_program.close();
}

void tst_BrowserFace::cancelOffers()
{
    if (!m_program.main)
        return;
    for (frmDownload* dialog : m_program.main->findChildren<frmDownload*>())
        dialog->Cancel();
}

void tst_BrowserFace::openFace()
{
    // The page first: a tab in the background plays nothing.
    if (m_devtools.socketOf(m_page).isEmpty())
        QVERIFY(OpenTab(m_devtools.port(), m_page));
    QVERIFY(
        Eventually([&] { return bool(inPage(u"!!document.getElementById('take')"_s).toBool()); },
                   true, 20000));
    FoundMedia* found = m_program.main ? m_program.main->acceptance()->found() : nullptr;
    const auto said = [this, found] {
        QStringList items;
        for (const FoundMedia::Item& item : found->items())
            items << item.url;
        return (u"found: "_s + items.join(u' ') + u"; requested: "_s + m_origin->requested.join(u' ')).toUtf8();
    };
    if (found)
        QTRY_VERIFY2_WITH_TIMEOUT(found->find(m_origins + u"/ollisk/clip.mp4"_s) &&
                                      found->find(m_origins + u"/ollisk/s/hls/master.m3u8"_s),
                                  said().constData(), 30000);
    // The page's own offers are not what these tests look at.
    cancelOffers();
    // The page goes on playing its stream: the segments never become items.
    if (found)
        QTRY_VERIFY_WITH_TIMEOUT(m_origin->requested.filter(u".ts"_s).size() >= 3, 30000);
    if (m_devtools.socketOf(m_popup).isEmpty())
        QVERIFY(OpenTab(m_devtools.port(), m_popup + u"?page="_s + QString::fromLatin1(QUrl::toPercentEncoding(m_page))));
    QVERIFY(
        Eventually([&] { return bool(inPopup(u"!!document.getElementById('items')"_s).toBool()); },
                   true, 20000));
}

void tst_BrowserFace::clickDownloadInNewTab(const QString& tag, bool shift)
{
    const QString url = m_page + u'?' + tag;
    QVERIFY(OpenTab(m_devtools.port(), url));
    QVERIFY(Eventually(
        [&] {
            return bool(m_devtools.evaluate(url, u"!!document.getElementById('take')"_s).toBool());
        },
        true, 20000));
    if (shift) {
        QVERIFY(m_devtools.evaluate(url, u"dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', shiftKey: true })); true"_s)
                    .toBool());
        // The page's script tells the extension, as it would long before a click.
        QVERIFY(Eventually(
            [&] {
                return bool(
                    inPopup(
                        u"chrome.runtime.sendMessage({ type: 'state', tab: -1 }).then(s => s.shiftHeld)"_s)
                        .toBool());
            },
            true, 10000));
    }
    QVERIFY(m_devtools.evaluate(url, u"document.getElementById('take').click(); true"_s).toBool());
    if (shift)
        QVERIFY(m_devtools.evaluate(url, u"dispatchEvent(new KeyboardEvent('keyup', { key: 'Shift' })); true"_s).toBool());
}

QString tst_BrowserFace::browserSaved()
{
    return inPopup(u"chrome.downloads.search({ state: 'complete', orderBy: ['-startTime'] })"
                   ".then(l => (l.find(d => d.url.endsWith('/files/big.zip')) || {}).filename || '')"_s)
        .toString();
}

void tst_BrowserFace::savePicture()
{
    const QString folder = qEnvironmentVariable("TARVOLO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    // The stream's frame shows before the picture is taken.
    QVERIFY(Eventually([&] { return inPopup(u"!!document.querySelector('img.frame')?.naturalWidth"_s).toBool(); },
                       true, 30000));
    const int height = int(inPopup(u"Math.ceil(document.body.getBoundingClientRect().height)"_s).toDouble());
    const QJsonObject shot = m_devtools.call(
        m_popup, u"Page.captureScreenshot"_s,
        {{u"format"_s, u"png"_s},
         {u"clip"_s, QJsonObject{{u"x"_s, 0}, {u"y"_s, 0}, {u"width"_s, 400}, {u"height"_s, height}, {u"scale"_s, 1}}}});
    const QImage popup = QImage::fromData(QByteArray::fromBase64(shot.value(u"data"_s).toString().toLatin1()));
    QVERIFY2(!popup.isNull(), QJsonDocument(shot).toJson().constData());
    // The browser's toolbar with the Tarvolo button and its count, and the
    // popup under it.
    const int margin = 20, bar = 44;
    QImage picture(popup.width() + 2 * margin, bar + popup.height() + 2 * margin, QImage::Format_RGB32);
    picture.fill(QColor(0xf3, 0xf5, 0xf8));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, picture.width(), bar), QColor(0xde, 0xe1, 0xe6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10, 8, picture.width() - 80, bar - 16), 14, 14);
    QFont font(u"Sans Serif"_s);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(0x5f, 0x63, 0x68));
    p.drawText(QRectF(26, 8, picture.width() - 110, bar - 16), Qt::AlignVCenter, u"127.0.0.1/ollisk/face.html"_s);
    const QRectF button(picture.width() - 52, 10, 24, 24);
    p.drawImage(button, QImage(qEnvironmentVariable("TARVOLO_APP_DIR") + u"/extension/icon-32.png"_s));
    const QRectF count(button.right() - 8, button.bottom() - 12, 16, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x80, 0xd0));
    p.drawRoundedRect(count, 3, 3);
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(count, Qt::AlignCenter, inPopup(u"(async () => { const t = (await chrome.tabs.query({})).find(t => t.url === '%1');"
                                                 " return t ? chrome.action.getBadgeText({ tabId: t.id }) : ''; })()"_s
                                                  .arg(m_page))
                                            .toString());
    const QRect where(margin, bar + margin, popup.width(), popup.height());
    p.setPen(QColor(0xc5, 0xcb, 0xd3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(where.adjusted(-1, -1, 0, 0));
    p.drawImage(where, popup);
    p.end();
    QVERIFY(picture.save(folder + u"/browser-popup-1x.png"_s));
    // The popup alone, drawn at twice the density.
    const QJsonObject sharp = m_devtools.call(
        m_popup, u"Page.captureScreenshot"_s,
        {{u"format"_s, u"png"_s},
         {u"clip"_s, QJsonObject{{u"x"_s, 0}, {u"y"_s, 0}, {u"width"_s, 400}, {u"height"_s, height}, {u"scale"_s, 2}}}});
    const QImage twice = QImage::fromData(QByteArray::fromBase64(sharp.value(u"data"_s).toString().toLatin1()));
    QCOMPARE(twice.width(), 800);
    QVERIFY(twice.save(folder + u"/browser-popup-2x.png"_s));
}

QByteArray tst_BrowserFace::finishedFile(int row)
{
    JobListModel* jobs = m_program.main->jobs();
    if (!QTest::qWaitFor([&] { return jobs->StateAt(row) == JobState::Finished; }, 60000)) {
        qWarning() << "the job is" << jobs->CellAt(row, JobListModel::Status) << jobs->ToolTip(jobs->KeyAt(row));
        return {};
    }
    return fileBytes(jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name));
}

void tst_BrowserFace::badgeAndPopupListWhatThePagePlays()
{
    const QString clip = m_origins + u"/ollisk/clip.mp4"_s, stream = m_origins + u"/ollisk/s/hls/master.m3u8"_s;
    openFace();
    const QString badge = u"(async () => { const t = (await chrome.tabs.query({})).find(t => t.url === '%1');"
                          " return t ? await chrome.action.getBadgeText({ tabId: t.id }) : 'no tab'; })()"_s.arg(m_page);
    QCOMPARE(Eventually([&] { return inPopup(badge).toString(); }, u"2"_s, 20000), u"2"_s);
    QCOMPARE(
        Eventually(
            [&] {
                return inPopup(
                           u"[...document.querySelectorAll('#items li')].map(li => li.dataset.url).sort().join(' ')"_s)
                    .toString();
            },
            clip + u' ' + stream, 20000),
        clip + u' ' + stream);
    // What Tarvolo knows shows: the stream's qualities, the file's size.
    const QString streamText = inPopup(u"document.querySelector(`li[data-url='%1']`).innerText"_s.arg(stream)).toString();
    QVERIFY2(streamText.contains(u"HLS"_s) && streamText.contains(u"320x240"_s), qPrintable(streamText));
    QVERIFY2(streamText.contains(u"0:06"_s), qPrintable(streamText)); // its length
    const QString clipText = inPopup(u"document.querySelector(`li[data-url='%1']`).innerText"_s.arg(clip)).toString();
    QVERIFY2(clipText.contains(u"MP4"_s) && clipText.contains(u"0.67 MB"_s), qPrintable(clipText));
    QCOMPARE(inPopup(u"document.getElementById('away').hidden"_s).toBool(), true);
    // The stream's item shows the frame Tarvolo took of its first segment;
    // the clip, whose bytes are no video, keeps the sign of its type.
    const QString frameWidth = u"(document.querySelector(`li[data-url='%1'] img.frame`) || {}).naturalWidth || 0"_s;
    QCOMPARE(Eventually([&] { return inPopup(frameWidth.arg(stream)).toInt(); }, 160, 30000), 160);
    QCOMPARE(inPopup(frameWidth.arg(clip)).toInt(), 0);
    QCOMPARE(inPopup(u"document.querySelector(`li[data-url='%1'] .thumb`).textContent"_s.arg(clip)).toString(),
             u"\u25b6"_s);
}

void tst_BrowserFace::popupDownloadAndQuickDownload()
{
    openFace();
    const QString clip = m_origins + u"/ollisk/clip.mp4"_s;
    const QString button = u"document.querySelector(`li[data-url='%1'] button[data-action=%2]`).click(); true"_s;
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    QVERIFY(inPopup(button.arg(clip, u"download"_s)).toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 20000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), clip);
    QVERIFY(dialog->isVisible());
    dialog->Cancel();

    JobListModel* jobs = m_program.main->jobs();
    const int before = jobs->Count();
    QVERIFY(inPopup(button.arg(clip, u"quick"_s)).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(jobs->Count(), before + 1, 20000);
    QCOMPARE(offered.size(), 1); // no dialog for a quick download
    QCOMPARE(jobs->CellAt(before, JobListModel::URL), clip);
    QCOMPARE(finishedFile(before), MiniOrigin::pattern(0, 700000));
    // The popup marks what is saved.
    QCOMPARE(
        Eventually(
            [&] {
                return inPopup(
                           u"(document.querySelector(`li[data-url='%1'] .mark`) || {}).textContent || ''"_s
                               .arg(clip))
                    .toString();
            },
            u"Saved"_s, 20000),
        u"Saved"_s);
    savePicture();
}

// The popup with the keyboard alone: Tab reaches an item's Download, Enter
// presses it, and Tarvolo's dialog comes for that item.
void tst_BrowserFace::popupByTheKeyboard()
{
    openFace();
    const QString stream = m_origins + u"/ollisk/s/hls/master.m3u8"_s;
    const auto press = [this](const QString& key, int code, const QString& text = {}) {
        for (const QString& type : {u"keyDown"_s, u"keyUp"_s}) {
            QJsonObject event{{u"type"_s, type}, {u"key"_s, key}, {u"code"_s, key}, {u"windowsVirtualKeyCode"_s, code}};
            if (type == u"keyDown"_s && !text.isEmpty())
                event.insert(u"text"_s, text);
            m_devtools.call(m_popup, u"Input.dispatchKeyEvent"_s, event);
        }
    };
    const QString onIt = u"(() => { const a = document.activeElement;"
                         " return !!a && a.dataset.action === 'download' && a.closest('li').dataset.url === '%1'; })()"_s
                             .arg(stream);
    inPopup(u"document.activeElement && document.activeElement.blur(); window.focus(); true"_s);
    bool reached = false;
    for (int i = 0; i < 12 && !reached; ++i) {
        press(u"Tab"_s, 9);
        reached = inPopup(onIt).toBool();
    }
    QVERIFY2(reached, qPrintable(inPopup(u"document.activeElement ? document.activeElement.outerHTML : ''"_s).toString()));
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    press(u"Enter"_s, 13, u"\r"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 20000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), stream);
    dialog->Cancel();
}

void tst_BrowserFace::contextMenuHandsALinkWithThePagesCookie()
{
    openFace();
    // The menu's own handler, reached through the extension's messaging: the
    // file is no media and its site asks for the page's cookie.
    const QString notes = m_origins + u"/files/notes.bin"_s;
    QSignalSpy offered(m_program.main.get(), &frmMain::Offered);
    const QJsonValue sent = inPopup(
        u"chrome.runtime.sendMessage({ type: 'menu', info: { linkUrl: '%1', pageUrl: '%2' } })"_s.arg(notes, m_page));
    QVERIFY2(sent.toBool(), QJsonDocument(QJsonArray{sent}).toJson().constData());
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 20000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), notes);
    JobListModel* jobs = m_program.main->jobs();
    const int row = jobs->Count();
    dialog->CmdStartDownload->click();
    QCOMPARE(finishedFile(row), MiniOrigin::pattern(0, HttpsOrigin::NotesSize));
}

void tst_BrowserFace::browserDownloadIsTakenOver()
{
    openFace();
    QSignalSpy took(m_program.main->browserFace(), &BrowserFace::TookOver);
    JobListModel* jobs = m_program.main->jobs();
    const int row = jobs->Count();
    clickDownloadInNewTab(u"take"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!took.isEmpty(), 20000);
    QVERIFY2(!took.first().at(0).toString().isEmpty(), qPrintable(took.first().at(2).toString()));
    QCOMPARE(jobs->CellAt(row, JobListModel::Name), u"big.zip"_s);
    QCOMPARE(finishedFile(row), MiniOrigin::pattern(0, HttpsOrigin::BigSize));
    // The browser cancelled its own and erased it from its list.
    QCOMPARE(
        Eventually(
            [&] {
                return inPopup(
                           u"chrome.downloads.search({}).then(l => l.filter(d => d.url.endsWith('/files/big.zip')).length)"_s)
                    .toInt(-1);
            },
            0, 20000),
        0);
    QVERIFY(!QFile::exists(m_browserDownloads + u"/big.zip"_s));
}

void tst_BrowserFace::shiftLeavesTheDownloadToTheBrowser()
{
    openFace();
    QSignalSpy took(m_program.main->browserFace(), &BrowserFace::TookOver);
    clickDownloadInNewTab(u"shift"_s, true);
    QVERIFY(Eventually([&] { return bool(!browserSaved().isEmpty()); }, true, 60000));
    QCOMPARE(fileBytes(browserSaved()), MiniOrigin::pattern(0, HttpsOrigin::BigSize));
    QVERIFY(took.isEmpty()); // Tarvolo was never asked
    QVERIFY(inPopup(u"chrome.downloads.erase({ state: 'complete' }).then(() => true)"_s).toBool());
}

void tst_BrowserFace::browserKeepsItsDownloadWhenTarvoloIsClosed()
{
    openFace();
    m_program.close();
    QCOMPARE(
        Eventually(
            [&] {
                return inPopup(
                           u"chrome.runtime.sendMessage({ type: 'state', tab: -1 }).then(s => s.linkUp)"_s)
                    .toBool(true);
            },
            false, 20000),
        false);
    QCOMPARE(Eventually(
                 [&] { return inPopup(u"document.getElementById('away').hidden"_s).toBool(true); },
                 false, 20000),
             false);
    // One line, with the fix.
    QCOMPARE(inPopup(u"document.getElementById('away').innerText"_s).toString().simplified(),
             u"Tarvolo is not running. Start Tarvolo"_s);
    clickDownloadInNewTab(u"closed"_s);
    QVERIFY(Eventually([&] { return bool(!browserSaved().isEmpty()); }, true, 60000));
    QCOMPARE(fileBytes(browserSaved()), MiniOrigin::pattern(0, HttpsOrigin::BigSize));
}

QTEST_MAIN(tst_BrowserFace)
#include "tst_browserface.moc"
