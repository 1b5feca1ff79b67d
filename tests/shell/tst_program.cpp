// The real program, started as a user would: offscreen, from an application
// folder of the test's own holding the real Core.dll.

#include "MiniOrigin.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_Program : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startsOnceAndDetectsThroughTheProxy();

private:
    QProcess* start();

    QTemporaryDir m_dir;
    QString m_app;
    quint16 m_port = 0;
    QList<QProcess*> m_running;
};

void tst_Program::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(m_app));
    const QString bin = qEnvironmentVariable("TARVOLO_APP_DIR") + u'/';
    for (const QString& file : {u"tarvolo"_s, u"Core.dll"_s, u"avformat.dll"_s}) {
        QVERIFY2(QFile::copy(bin + file, m_app + file), qPrintable(bin + file));
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();
    QFile ini(m_app + u"setting.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nEnable video monitor engine=1\nStart on system statup=0\n"
              "[Monitor]\nCapture proxy port=" + QByteArray::number(m_port) +
              "\nMonitor file types=.flv;.mp4;\n[Download]\nDefault location=" +
              QFile::encodeName(m_dir.filePath(u"Downloads/"_s)) + "\nMax simultaneous jobs=2\n");
}

void tst_Program::cleanupTestCase()
{
    for (QProcess* p : std::as_const(m_running)) {
        p->kill();
        p->waitForFinished(3000);
        delete p;
    }
}

QProcess* tst_Program::start()
{
    auto* p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
    env.insert(u"HOME"_s, m_dir.path());
    env.insert(u"XDG_CONFIG_HOME"_s, m_dir.filePath(u"config"_s));
    env.insert(u"TARVOLO_TRACE_DETECTION"_s, u"1"_s);
    env.insert(u"TARVOLO_TRACE_STARTUP"_s, u"1"_s);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(m_app + u"tarvolo"_s, {});
    m_running << p;
    return p;
}

void tst_Program::startsOnceAndDetectsThroughTheProxy()
{
    QProcess* first = start();
    QByteArray output;
    connect(first, &QProcess::readyRead, this, [&] { output += first->readAll(); });
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("main window shown"), 10000);
    QVERIFY(QFileInfo(m_dir.filePath(u"Downloads"_s)).isDir());

    // A second start changes no setting, brings the first one's window to
    // the front and ends; the first goes on running.
    const QByteArray settings = [this] {
        QFile f(m_app + u"setting.ini"_s);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!settings.isEmpty());
    QProcess* second = start();
    QVERIFY(QTest::qWaitFor([second] { return second->state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(!second->readAll().contains("main window shown"));
    QTRY_VERIFY(output.contains("window shown for a later start"));
    QCOMPARE(first->state(), QProcess::Running);
    QFile after(m_app + u"setting.ini"_s);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), settings);

    // Two seconds after the window, capture starts: a request through the
    // proxy reaches the detector.
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    const QString url = u"http://127.0.0.1:%1/ollisk/len/1000/clip.flv"_s.arg(origin.serverPort());
    QByteArray detected;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QProcess curl;
            curl.start(u"curl"_s, {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--noproxy"_s, u""_s, u"-x"_s,
                                   u"http://127.0.0.1:%1"_s.arg(m_port), url});
            // The origin answers in this thread: let it run while curl waits.
            if (!QTest::qWaitFor([&curl] { return curl.state() == QProcess::NotRunning; }, 5000))
                curl.kill();
            return output.contains("detected " + url.toLatin1());
        }(),
        15000);
    // The session's end (SIGTERM) ends the program in order, and its
    // console stays clean to the last line.
    first->terminate();
    QVERIFY(QTest::qWaitFor([first] { return first->state() == QProcess::NotRunning; }, 10000));
    output += first->readAll();
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    for (const char* noise : {"QObject::connect", "Internal problem", "QNetworkReply"})
        QVERIFY2(!output.contains(noise), output.constData());
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
