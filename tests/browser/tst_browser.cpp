// HTTPS capture for real: Debian's headless Chromium with the extension and
// a host manifest in its profile, a loopback HTTPS server with a
// self-signed certificate, the native host, Core.dll's relay, and the
// program's detection, offer and download, all in one run.

#include "MiniOrigin.h"
#include "jobs/JobListStore.h"
#include "NullTray.h"
#include "controls/TextEX.h"
#include "detection/SnifferVC.h"
#include "jobs/JobListModel.h"
#include "jobs/JobStates.h"
#include "jobs/frmDownload.h"
#include "settings/frmOptions.h"
#include "shell/frmMain.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A small HTTPS origin: the pages and media of the test, one request per
// connection.
class HttpsOrigin : public QSslServer
{
public:
    HttpsOrigin(const QSslCertificate& cert, const QSslKey& key)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(cert);
        config.setPrivateKey(key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(config);
        m_clock.start();
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QStringList requested;
    QHash<QString, qint64> receivedAt; // path -> monotonic ms

private:
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QByteArray path = buffer.split(' ').value(1);
        const QByteArray request = buffer;
        m_buffers.remove(socket);
        requested << QString::fromLatin1(path);
        receivedAt.insert(QString::fromLatin1(path), m_clock.elapsed());
        QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        QByteArray body;
        if (path == "/page.html") {
            body = "<!DOCTYPE html><title>clip</title><video src=\"/ollisk/clip.mp4\" autoplay muted></video>";
            head += "Content-Type: text/html\r\n";
        } else if (path == "/page2.html") {
            body = "<!DOCTYPE html><title>clip</title><video src=\"/go/clip\" autoplay muted></video>";
            head += "Content-Type: text/html\r\n";
        } else if (path == "/many.html") {
            body = "<!DOCTYPE html><script>(async () => { for (let i = 0; i < 100; ++i)"
                   " await fetch('/ollisk/m' + i + '.mp4'); })();</script>";
            head += "Content-Type: text/html\r\n";
        } else if (path == "/page3.html") {
            // The site's session cookie, which its video asks for.
            body = "<!DOCTYPE html><title>clip</title><video src=\"/ollisk/guarded.mp4\" autoplay muted></video>";
            head += "Content-Type: text/html\r\nSet-Cookie: hl=BROWSER-COOKIE-42; Path=/; Secure\r\n";
        } else if (path == "/ollisk/guarded.mp4" &&
                   (!request.contains("hl=BROWSER-COOKIE-42") || !request.contains("/page3.html\r\n"))) {
            head = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n"; // hot-linking refused
        } else if (path == "/ollisk/guarded.mp4") {
            body = MiniOrigin::pattern(0, 900000);
            head += "Content-Type: video/mp4\r\n";
        } else if (path == "/go/clip") {
            head = "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: /ollisk/clip2.flv\r\n";
        } else if (path == "/ollisk/clip.mp4") {
            body = MiniOrigin::pattern(0, 700000);
            head += "Content-Type: video/mp4\r\n";
        } else if (path == "/ollisk/clip2.flv") {
            body = MiniOrigin::pattern(0, 800000);
            head += "Content-Type: video/x-flv\r\n";
        } else {
            head = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n";
        }
        socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> m_buffers;

public:
    QElapsedTimer m_clock;
};

} // namespace

class tst_Browser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void offersAndDownloadsWhatTheBrowserPlays_data();
    void offersAndDownloadsWhatTheBrowserPlays();
    void latencyFromTheBrowserToTheDetector();

private:
    void navigate(const QString& url);

    QTemporaryDir m_dir;
    QString m_app;
    quint16 m_devtools = 0;
    std::unique_ptr<HttpsOrigin> m_origin;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmMain> m_main;
    QProcess m_chromium;
};

void tst_Browser::initTestCase()
{
    ::signal(SIGPIPE, SIG_IGN);
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    if (chromium.isEmpty())
        QFAIL("chromium is needed (the set-up scripts install it)");
    QVERIFY(m_dir.isValid());
    const QString runtime = m_dir.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The main window sets up browsers found in the home folder: use an empty one.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));

    // The application folder: the real capture library and native host.
    m_app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(m_app));
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    for (const QString& file : {u"Core.dll"_s, u"avformat.dll"_s, u"tarvolo-native-host"_s})
        QVERIFY(QFile::copy(bin + file, m_app + file));
    QFile ini(m_app + u"setting.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Monitor]\nEnable Advertising Filter=1\nFileSize=10\nCapture proxy port=" +
              QByteArray::number(freePort()) + "\n[Download]\nDefault location=" +
              QFile::encodeName(m_dir.filePath(u"downloads/"_s)) +
              "\nMax simultaneous jobs=2\nDownload immediately=1\n");
    ini.close();

    // A self-signed certificate for 127.0.0.1, trusted by this process only.
    const QString cert = m_dir.filePath(u"cert.pem"_s), key = m_dir.filePath(u"key.pem"_s);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s,
                                 u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                 u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certFile(cert), keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusted);
    m_origin = std::make_unique<HttpsOrigin>(certificate, privateKey);
    QVERIFY(m_origin->listen(QHostAddress::LocalHost, 0));

    // The program's side, in this process, with capture started.
    m_options = std::make_unique<frmOptions>(m_app, m_app + u"setting.ini"_s, m_dir.path());
    m_main = std::make_unique<frmMain>(m_options.get(), m_app, nullptr, nullptr,
                                       new TaskBarIcon(std::make_unique<NullTray>()));
    QVERIFY(m_main->Load());
    m_main->tmrStart()->stop();
    m_main->Sniffer1()->setSniffing(true);
    QTRY_VERIFY(QFile::exists(runtime + u"/tarvolo-relay"_s));

    // The browser, with the extension and the host manifest in its profile.
    const QString profile = m_dir.filePath(u"profile"_s);
    QVERIFY(QDir().mkpath(profile + u"/NativeMessagingHosts"_s));
    QFile manifest(profile + u"/NativeMessagingHosts/com.tarvolo.native_host.json"_s);
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write("{\"name\":\"com.tarvolo.native_host\",\"description\":\"Tarvolo\",\"path\":\"" +
                   QFile::encodeName(m_app) + "tarvolo-native-host\",\"type\":\"stdio\","
                   "\"allowed_origins\":[\"chrome-extension://lhhghmjdhmenplpjpkihmglledobpeoh/\"]}");
    manifest.close();
    m_devtools = freePort();
    m_chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_chromium.start(chromium, {u"--headless=new"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--disable-quic"_s,
                                u"--no-first-run"_s, u"--disable-background-networking"_s,
                                u"--disable-component-update"_s, u"--disable-sync"_s,
                                u"--ignore-certificate-errors"_s, u"--autoplay-policy=no-user-gesture-required"_s,
                                u"--user-data-dir="_s + profile, u"--load-extension="_s + bin + u"extension"_s,
                                u"--remote-debugging-port=%1"_s.arg(m_devtools), u"about:blank"_s});
    QVERIFY(m_chromium.waitForStarted());
    // The extension connects to its host, which says hello through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(m_main->extensionSeen.isValid(), 20000);
    QCOMPARE(m_main->extensionOrigin, u"chrome-extension://lhhghmjdhmenplpjpkihmglledobpeoh/"_s);
}

void tst_Browser::cleanupTestCase()
{
    m_chromium.kill();
    m_chromium.waitForFinished(5000);
    m_main.reset();
    m_options.reset();
}

void tst_Browser::navigate(const QString& url)
{
    // Opening a tab through the DevTools HTTP interface needs no WebSocket.
    QProcess curl;
    curl.start(u"curl"_s, {u"-s"_s, u"-X"_s, u"PUT"_s, u"--noproxy"_s, u"*"_s,
                           u"http://127.0.0.1:%1/json/new?%2"_s.arg(m_devtools).arg(url)});
    QVERIFY(curl.waitForFinished(10000));
    QCOMPARE(curl.exitCode(), 0);
}

void tst_Browser::offersAndDownloadsWhatTheBrowserPlays_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("media");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("caption");
    QTest::newRow("a video on an HTTPS page") << u"/page.html"_s << u"/ollisk/clip.mp4"_s << qint64(700000)
                                              << u"File Size:0.67MB"_s;
    QTest::newRow("a redirect to an .flv") << u"/page2.html"_s << u"/ollisk/clip2.flv"_s << qint64(800000)
                                           << u"File Size:0.76MB"_s;
    QTest::newRow("a hot-linked video: 403 without the page's Referer and Cookie")
        << u"/page3.html"_s << u"/ollisk/guarded.mp4"_s << qint64(900000) << u"File Size:0.86MB"_s;
}

void tst_Browser::offersAndDownloadsWhatTheBrowserPlays()
{
    QFETCH(QString, page);
    QFETCH(QString, media);
    QFETCH(qint64, size);
    QFETCH(QString, caption);
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    QSignalSpy offered(m_main.get(), &frmMain::Offered);
    QElapsedTimer timer;
    timer.start();
    navigate(origin + page);
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 30000);
    auto* dialog = offered.first().at(0).value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), origin + media);
    QCOMPARE(dialog->lblFileSize->text(), caption);
    QCOMPARE(dialog->saveNameTag, media.section(u'.', -1));
    QVERIFY(dialog->txtSaveName->text().endsWith(media.section(u'/', -1).section(u'.', 0, 0)));
    qInfo("offered %lld ms after the navigation", static_cast<long long>(timer.elapsed()));

    dialog->CmdStartDownload->click();
    JobListModel* jobs = m_main->jobs();
    const int row = jobs->Count() - 1;
    QTRY_COMPARE_WITH_TIMEOUT(jobs->CellAt(row, JobListModel::Status), JobStates::Finished, 20000);
    QFile file(jobs->CellAt(row, JobListModel::Path) + jobs->CellAt(row, JobListModel::Name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), MiniOrigin::pattern(0, size));
    // The page's cookie went with the probe and the download, and nowhere else.
    m_main->store()->SaveNow();
    QDirIterator files(m_dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.startsWith(m_dir.filePath(u"profile/"_s)))
            continue; // the browser's own cookie store
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(!written.readAll().contains("BROWSER-COOKIE-42"), qPrintable(path));
    }
}

void tst_Browser::latencyFromTheBrowserToTheDetector()
{
    // Not a pass/fail figure: the time from the origin receiving a request to
    // the detector handing on its URL (the extension reports the head just
    // before the request leaves the browser).
    QHash<QString, qint64> detectedAt;
    const QString origin = u"https://127.0.0.1:%1"_s.arg(m_origin->serverPort());
    auto connection = connect(m_main.get(), &frmMain::PopDownloadWindow, this, [&](const QString& url) {
        detectedAt.insert(url.mid(origin.size()), m_origin->m_clock.elapsed());
    });
    navigate(origin + u"/many.html"_s);
    // A head may be detected before its request reaches the origin: wait
    // for both sides of a hundred of them.
    QList<qint64> deltas;
    const auto matched = [&] {
        deltas.clear();
        for (auto it = detectedAt.cbegin(); it != detectedAt.cend(); ++it) {
            if (m_origin->receivedAt.contains(it.key()))
                deltas << it.value() - m_origin->receivedAt.value(it.key());
        }
        return deltas.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(matched() >= 100, 30000);
    disconnect(connection);
    std::sort(deltas.begin(), deltas.end());
    qInfo("detector minus origin arrival over %lld requests: median %lld ms, max %lld ms",
          static_cast<long long>(deltas.size()), static_cast<long long>(deltas.at(deltas.size() / 2)),
          static_cast<long long>(deltas.last()));
}

QTEST_MAIN(tst_Browser)
#include "tst_browser.moc"
