// The real program, started as a user would: on the display the test runs
// on (offscreen, or the Wayland run's compositor), from an application
// folder of the test's own holding the real Core.dll.

#include "MiniOrigin.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

class tst_Program : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void startsOnceAndDetectsThroughTheProxy();
    void killedMidTransferLosesNothing();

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
    env.insert(u"QT_QPA_PLATFORM"_s, qEnvironmentVariable("QT_QPA_PLATFORM", u"offscreen"_s));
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
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM");
    QVERIFY2(output.contains(" on " + platform), output.constData());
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

void tst_Program::killedMidTransferLosesNothing()
{
    // A saved list with a waiting download; the program starts it by itself,
    // is killed with SIGKILL in the middle of the transfer, and started again:
    // the list is intact and the download goes on from its .part.
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    const qint64 size = 8000000;
    const QString folder = m_dir.filePath(u"Downloads/"_s);
    QDir().mkpath(folder);
    const QString url = u"http://127.0.0.1:%1/slowrange/%2/killed.mp4"_s.arg(origin.serverPort()).arg(size);
    const QJsonArray cells{u"killed.mp4"_s, u"7.63MB"_s, QString(), QString(), QString(), folder, url,
                           u"killed.mp4"_s, u"Original Format(No Conversion)(*.mp4)"_s, u"Download"_s,
                           u"7.63MB"_s};
    const QJsonObject job{{u"key"_s, u"Key000001"_s}, {u"cells"_s, cells}, {u"state"_s, u"pending"_s}};
    const QString listPath = m_app + u"joblist.json"_s;
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, QJsonArray{job}}}).toJson());
    list.close();
    const auto listReadable = [&listPath] {
        QFile f(listPath);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()) : QJsonDocument();
    };

    QProcess* first = start();
    const QString part = folder + u"killed.mp4.part"_s;
    // The parts the saved list says are done.
    const auto savedDone = [&listReadable] {
        QList<QPair<qint64, qint64>> done;
        const QJsonArray jobs = listReadable().object().value(u"jobs"_s).toArray();
        for (const QJsonValue& range : jobs.at(0).toObject().value(u"parts"_s).toArray())
            done.append({qint64(range.toArray().at(0).toDouble()), qint64(range.toArray().at(1).toDouble())});
        return done;
    };
    const auto bytesIn = [](const QList<QPair<qint64, qint64>>& ranges) {
        qint64 n = 0;
        for (const auto& [from, to] : ranges)
            n += to - from;
        return n;
    };
    // Killed once the list knows the file's validator and that a good share is in.
    QTRY_VERIFY_WITH_TIMEOUT(listReadable().toJson().contains("\\\"v1\\\"") && bytesIn(savedDone()) > size * 3 / 10,
                             20000);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(QTest::qWaitFor([first] { return first->state() == QProcess::NotRunning; }, 5000));
    const QJsonDocument saved = listReadable();
    QVERIFY(!saved.isNull());
    QCOMPARE(saved.object().value(u"jobs"_s).toArray().size(), 1);
    const QList<QPair<qint64, qint64>> done = savedDone();
    QVERIFY(bytesIn(done) > 0 && bytesIn(done) < size);
    QVERIFY(QFileInfo::exists(part));

    origin.rangesAsked.clear();
    QProcess* second = start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + u"killed.mp4"_s), 20000);
    QFile result(folder + u"killed.mp4"_s);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.readAll(), MiniOrigin::pattern(0, size));
    // The second run asked only for ranges the list did not have.
    QVERIFY(!origin.rangesAsked.isEmpty());
    for (const auto& [from, to] : std::as_const(origin.rangesAsked)) {
        for (const auto& [doneFrom, doneTo] : done)
            QVERIFY2(to <= doneFrom || from >= doneTo, qPrintable(u"%1-%2 was done"_s.arg(from).arg(to)));
    }
    second->terminate();
    QVERIFY(QTest::qWaitFor([second] { return second->state() == QProcess::NotRunning; }, 10000));
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
