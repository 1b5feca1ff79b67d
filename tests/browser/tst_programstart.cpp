// The native host's rule for starting Tarvolo: what counts as media, what
// the settings say, and the start itself with a real child program, a real
// instance socket and real locks: never while one answers, never twice in a
// minute, one start when two hosts ask at once.

#include "ProgramStart.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so QTRY_COMPARE can poll for a file that
// does not exist yet.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Exercises ProgramStart three ways. MediaLike is checked on message URLs and content types,
// RuleFromIni on settings text, and StartOnce against a shell script that makeProgram writes, with
// a run folder inside a temporary directory.
class tst_ProgramStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void mediaLike_data();
    void mediaLike();
    void ruleFromSettings_data();
    void ruleFromSettings();
    void startsOnceAMinuteAndNeverBesideARunningOne();
    void twoHostsAtOnceStartOne();

private:
    // A stand-in program that writes its arguments into started.txt.
    QString makeProgram(const QTemporaryDir& dir);
};

void tst_ProgramStart::mediaLike_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("media");
    // The extension match ignores case and the query, so "film.MP4?x=1" counts as ".mp4".
    QTest::newRow("a request of a monitored type") << QByteArray(R"({"type":"request","url":"https://v.example/a/film.MP4?x=1"})") << true;
    QTest::newRow("a playlist") << QByteArray(R"({"type":"request","url":"https://v.example/live/index.m3u8"})") << true;
    QTest::newRow("a page script") << QByteArray(R"({"type":"request","url":"https://v.example/app.js"})") << false;
    // .webm is not in the three types that mediaLike passes, so it is not media.
    QTest::newRow("a type not monitored") << QByteArray(R"({"type":"request","url":"https://v.example/a.webm"})") << false;
    // For a redirect, the location is judged, not the url, which has no extension.
    QTest::newRow("a redirect to a video") << QByteArray(R"({"type":"redirect","url":"https://v.example/go","location":"https://cdn.example/c.flv"})") << true;
    // For a media message the content type decides. video/mp4 and audio/mpeg count, image/png does
    // not.
    QTest::newRow("a video answer by its type") << QByteArray(R"({"type":"media","url":"https://v.example/blob","contentType":"video/mp4"})") << true;
    QTest::newRow("an audio answer by its type") << QByteArray(R"({"type":"media","url":"https://v.example/s","contentType":"audio/mpeg"})") << true;
    QTest::newRow("a picture answer") << QByteArray(R"({"type":"media","url":"https://v.example/p","contentType":"image/png"})") << false;
    // A stream message counts even though no listed extension appears in its URL.
    QTest::newRow("a stream answer") << QByteArray(R"({"type":"stream","url":"https://v.example/m","contentType":"application/dash+xml"})") << true;
    QTest::newRow("broken JSON") << QByteArray(R"({"type":"request","url":)") << false;
}

void tst_ProgramStart::mediaLike()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, media);
    // MediaLike is checked against this list of types, not against any settings file.
    QCOMPARE(ProgramStart::MediaLike(message, {u".flv"_s, u".mp4"_s, u".mp3"_s}), media);
}

void tst_ProgramStart::ruleFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("types");
    // Reads the setting.ini shipped in the source tree, found through TARVOLO_SOURCE_DIR. Without
    // that variable or the file, the data function fails.
    QFile shipped(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s);
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray text = shipped.readAll();
    QVERIFY(text.contains("Start when the browser finds media=1"));
    // The expected types keep the file's order and its duplicate .mp3.
    QTest::newRow("the shipped settings: on") << text << true
                                              << QStringList{u".flv"_s, u".f4v"_s, u".iflv"_s, u".h264"_s, u".on2"_s, u".wmv"_s,
                                                             u".asf"_s, u".3gp"_s, u".3g2"_s, u".mp4"_s, u".m4v"_s, u".rm"_s, u".rmvb"_s,
                                                             u".mov"_s, u".avi"_s, u".mpg"_s, u".mpeg"_s, u".mp3"_s, u".wma"_s,
                                                             u".mp3"_s, u".wav"_s};
    QTest::newRow("turned off") << QByteArray("[General]\nStart when the browser finds media=0\n[Monitor]\nMonitor file types=.mp4;\n")
                                << false << QStringList{u".mp4"_s};
    // Section and key names match regardless of case, and entries come out lower-cased and
    // trimmed. The empty piece after the last ";" is dropped, and a missing start key counts as
    // on.
    QTest::newRow("an older file without the key: on")
        << QByteArray("[general]\nShow notifications=1\n[MONITOR]\nmonitor file types=.FLV; .rm ;\n") << true
        << QStringList{u".flv"_s, u".rm"_s};
}

void tst_ProgramStart::ruleFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, enabled);
    QFETCH(QStringList, types);
    const ProgramStart::Rule rule = ProgramStart::RuleFromIni(ini.toStdString());
    QCOMPARE(rule.enabled, enabled);
    QCOMPARE(rule.fileTypes, types);
}

QString tst_ProgramStart::makeProgram(const QTemporaryDir& dir)
{
    const QString program = dir.filePath(u"tarvolo"_s);
    QFile script(program);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // The script appends its arguments as one line to started.txt, so the number of lines equals
    // the number of starts.
    script.write("#!/bin/sh\necho \"$@\" >> " + QFile::encodeName(dir.filePath(u"started.txt"_s)) + "\n");
    script.close();
    // The owner execute bit lets the script run directly through its #! line.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

void tst_ProgramStart::startsOnceAMinuteAndNeverBesideARunningOne()
{
    QTemporaryDir dir;
    const QString program = makeProgram(dir);
    QVERIFY(!program.isEmpty());
    const std::string run = QFile::encodeName(dir.filePath(u"run"_s)).toStdString();
    const QString started = dir.filePath(u"started.txt"_s);
    // Every call passes now plus an offset, so the one-minute window is tested without waiting.
    const std::time_t now = std::time(nullptr);

    // Nothing runs: started, minimised, its output into the runtime folder.
    QString why;
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now), ProgramStart::Outcome::Started);
    QTRY_COMPARE(QFile::exists(started), true);
    QTRY_COMPARE(fileText(started), QByteArray("--minimized\n"));
    // The child's output goes to tarvolo-browser-start.log in the run folder.
    QVERIFY(QFile::exists(QString::fromStdString(run + "/tarvolo-browser-start.log")));
    // Media a moment later, while it starts: no second start.
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now + 5), ProgramStart::Outcome::TooSoon);

    // A running Tarvolo answers on its instance socket: none is started.
    QLocalServer instance;
    // A server listening on run/tarvolo-instance counts as a running program. At now + 120 the
    // minute since the first start has passed, so only the socket prevents a start.
    QVERIFY(instance.listen(QString::fromStdString(run + "/tarvolo-instance")));
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now + 120), ProgramStart::Outcome::Running);
    instance.close();

    // A start that fails is said, and not tried again within the minute.
    QFile::remove(program);
    // The script was removed, so the start fails at now + 200, and why carries the system's error
    // text.
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now + 200), ProgramStart::Outcome::Failed);
    QVERIFY2(why.contains(u"No such file"_s), qPrintable(why));
    QVERIFY(makeProgram(dir) == program);
    // This call comes 30 seconds after the failure. A failed try also starts the minute, so the
    // answer is TooSoon, and 61 seconds after it a start succeeds again.
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now + 230), ProgramStart::Outcome::TooSoon);
    QCOMPARE(ProgramStart::StartOnce(program, run, &why, now + 261), ProgramStart::Outcome::Started);
    QTRY_COMPARE(fileText(started), QByteArray("--minimized\n--minimized\n"));
}

void tst_ProgramStart::twoHostsAtOnceStartOne()
{
    QTemporaryDir dir;
    const QString program = makeProgram(dir);
    const std::string run = QFile::encodeName(dir.filePath(u"run"_s)).toStdString();
    std::atomic<int> startedCount = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> hosts;
    for (int i = 0; i < 4; ++i) {
        // Each thread spins until go is set, so all four call StartOnce on the same run folder as
        // close together as possible.
        hosts.emplace_back([&] {
            while (!go) {
            }
            // This overload of StartOnce takes neither the why nor the time argument.
            if (ProgramStart::StartOnce(program, run) == ProgramStart::Outcome::Started)
                ++startedCount;
        });
    }
    go = true;
    for (auto& host : hosts)
        host.join();
    // Exactly one of the four threads sees Started, and started.txt holds exactly one line.
    QCOMPARE(startedCount.load(), 1);
    QTRY_COMPARE(fileText(dir.filePath(u"started.txt"_s)), QByteArray("--minimized\n"));
}

QTEST_GUILESS_MAIN(tst_ProgramStart)
#include "tst_programstart.moc"
