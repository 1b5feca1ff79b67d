/*
 * Exercises the local-socket endpoint that receives length-prefixed frames: FrameReader's
 * splitting of a byte stream, frmMessage's socket file, its peer handling and its refusal of other
 * users, and SnifferVC, which loads a library and relays each frame as an OnPacket string.
 * initTestCase points XDG_RUNTIME_DIR and CORE_DOUBLE_LOG at one temporary folder, so the
 * endpoints and the library double's call log live there for every later slot. Frames are built
 * here with a four-byte big-endian length before the payload, the format the reader is fed.
 */
#include "core_double_frames.h"
#include "detection/FrameReader.h"
#include "detection/SnifferVC.h"
#include "detection/frmMessage.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Wraps text as one frame, a four-byte big-endian byte count followed by the bytes; e.g. "ok"
// becomes 00 00 00 02 'o' 'k'.
QByteArray frame(const QByteArray& text)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(text.size()), out.data());
    return out + text;
}

// Returns an empty string while the log does not exist, which compares unequal to any expected
// call line.
QString readLog(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_Endpoint : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void frameReader_data();
    void frameReader();
    void bridgeDeliversFramesUnchanged();
    void missingLibraryChangesNothing_data();
    void missingLibraryChangesNothing();
    void socketFileIsPrivate();
    void badPeersLoseOnlyTheirConnection_data();
    void badPeersLoseOnlyTheirConnection();
    void manyPeersAtOnce();
    void peerOfAnotherUserIsRefused();

private:
    QTemporaryDir m_runtime;
    QString m_log;
};

void tst_Endpoint::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    ::signal(SIGPIPE, SIG_IGN); // writes of a dropped peer must not end the test
    // Both variables are set once, before any SnifferVC or frmMessage is created in the later
    // slots.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    m_log = m_runtime.filePath(u"calls.log"_s);
    qputenv("CORE_DOUBLE_LOG", QFile::encodeName(m_log));
}

// Chunks are fed in order and the frames are collected across all feeds; broken tells whether the
// reader gave up on the stream.
void tst_Endpoint::frameReader_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<bool>("broken");
    const QByteArray two = frame("GET / HTTP/1.1\r\n\r\n") + frame("second");
    QTest::newRow("two frames in one read") << QList<QByteArray>{two}
                                            << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n", "second"}
                                            << false;
    // Feeding the same bytes one at a time shows that a length prefix or payload cut anywhere is
    // held until it is complete.
    QList<QByteArray> bytes;
    for (char c : two)
        bytes << QByteArray(1, c);
    QTest::newRow("one byte at a time") << bytes
                                        << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n", "second"}
                                        << false;
    QTest::newRow("empty frame") << QList<QByteArray>{frame("")} << QList<QByteArray>{""} << false;
    // Exactly 64 KiB is still accepted, and 65537 in the next row is refused. Once broken, the
    // reader yields nothing more, so "after" is lost.
    QTest::newRow("largest frame") << QList<QByteArray>{frame(QByteArray(64 * 1024, 'a'))}
                                   << QList<QByteArray>{QByteArray(64 * 1024, 'a')} << false;
    QByteArray tooLong(4, '\0');
    qToBigEndian<quint32>(64 * 1024 + 1, tooLong.data());
    QTest::newRow("length over 64 KiB breaks the stream")
        << QList<QByteArray>{frame("ok") + tooLong + frame("after")} << QList<QByteArray>{"ok"}
        << true;
    // The first four bytes read as a length far above 64 KiB, so the stream breaks before any
    // frame.
    QTest::newRow("garbage") << QList<QByteArray>{QByteArray("\xff\xfe\xfd\xfc garbage")}
                             << QList<QByteArray>{} << true;
}

void tst_Endpoint::frameReader()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, broken);
    FrameReader reader;
    QList<QByteArray> got;
    for (const QByteArray& chunk : chunks)
        got += reader.feed(chunk);
    QCOMPARE(got, frames);
    QCOMPARE(reader.broken(), broken);
    // A stream that ended cleanly must not leave a partial frame buffered.
    if (!broken)
        QVERIFY(!reader.midFrame());
}

// The StartHook line carries this process's pid. The library double then sends every entry of
// kDoubleFrames, and these must arrive in order as OnPacket strings equal to them.
void tst_Endpoint::bridgeDeliversFramesUnchanged()
{
    // The log is removed first so the StartHook and EndHook counts cover only this slot.
    QFile::remove(m_log);
    const QString endpoint = frmMessage::EndpointPathFor(QCoreApplication::applicationPid());
    {
        SnifferVC bridge(QStringLiteral(CORE_DOUBLE_PATH), endpoint);
        QCOMPARE(bridge.mfrmMessage()->socketPath(), endpoint);
        QVERIFY(bridge.mfrmMessage()->isListening());
        QVERIFY(!bridge.Sniffing());
        QSignalSpy packets(&bridge, &SnifferVC::OnPacket);

        bridge.setSniffing(true);
        QVERIFY(bridge.Sniffing());
        QCOMPARE(readLog(m_log), u"StartHook %1\n"_s.arg(::getpid()));
        QTRY_COMPARE(packets.count(), int(std::size(kDoubleFrames)));
        for (int i = 0; i < packets.count(); ++i)
            QCOMPARE(packets.at(i).at(0).toString(), QString::fromUtf8(kDoubleFrames[i]));

        // No state test comes first: a second true starts the library again.
        bridge.setSniffing(true);
        QTRY_COMPARE(packets.count(), 2 * int(std::size(kDoubleFrames)));
        QCOMPARE(readLog(m_log).count(u"StartHook"_s), 2);
    }
    // Destroyed while sniffing: EndHook exactly once, endpoint gone.
    QCOMPARE(readLog(m_log).count(u"EndHook"_s), 1);
    QVERIFY(!QFileInfo::exists(endpoint));
}

void tst_Endpoint::missingLibraryChangesNothing_data()
{
    QTest::addColumn<QString>("library");
    QTest::newRow("no such file") << m_runtime.filePath(u"nowhere/Core.dll"_s);
    QTest::newRow("no entry points") << QStringLiteral(NO_ENTRY_POINTS_PATH);
    QTest::newRow("not a library") << QStringLiteral(CORE_DOUBLE_PATH ".missing");
}

// A library that is missing, lacks the entry points or is not a library still leaves Sniffing()
// following the requested value. The failure shows only through errorString().
void tst_Endpoint::missingLibraryChangesNothing()
{
    QFETCH(QString, library);
    SnifferVC bridge(library, m_runtime.filePath(u"ep.sock"_s));
    bridge.setSniffing(true);
    QVERIFY(bridge.Sniffing());
    QVERIFY(!bridge.errorString().isEmpty());
    bridge.setSniffing(false);
    QVERIFY(!bridge.Sniffing());
}

void tst_Endpoint::socketFileIsPrivate()
{
    // The endpoint must replace a stale non-socket file at its path, create the socket with mode
    // 0600 and delete it when destroyed.
    const QString path = m_runtime.filePath(u"stale.sock"_s);
    // A file left behind by a crash is replaced.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    {
        frmMessage endpoint(path);
        QVERIFY2(endpoint.isListening(), qPrintable(endpoint.errorString()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
    QVERIFY(!QFileInfo::exists(path));

    // A folder open to others is not used.
    QTemporaryDir open;
    // This sets owner rwx plus read, write and execute for others. frmMessage must refuse to
    // listen in such a folder and say so in its error.
    QVERIFY(QFile::setPermissions(open.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::WriteOther |
                                                   QFile::ReadOther | QFile::ExeOther));
    frmMessage refused(open.filePath(u"ep.sock"_s));
    QVERIFY(!refused.isListening());
    QVERIFY(refused.errorString().contains(u"private"_s));
}

void tst_Endpoint::badPeersLoseOnlyTheirConnection_data()
{
    QTest::addColumn<QByteArray>("bad");
    // This row announces 1000 bytes but sends 10 and stops, so only the 300 ms stall time-out set
    // below can drop it. The other two rows break the reader at once: 70000 is over 64 KiB, and
    // the four 0x7f bytes read as a length far above it.
    QByteArray liar(4, '\0');
    qToBigEndian<quint32>(1000, liar.data());
    QTest::newRow("length larger than what follows, then a stall") << liar + QByteArray(10, 'x');
    QByteArray huge(4, '\0');
    qToBigEndian<quint32>(70000, huge.data());
    QTest::newRow("frame over 64 KiB") << huge + QByteArray(70000, 'y');
    QTest::newRow("garbage") << QByteArray("\x7f\x7f\x7f\x7fHELO garbage garbage");
}

void tst_Endpoint::badPeersLoseOnlyTheirConnection()
{
    QFETCH(QByteArray, bad);
    frmMessage endpoint(m_runtime.filePath(u"peers.sock"_s));
    // The time-out is shortened so the stalling peer is dropped within QTRY's wait.
    endpoint.setStallTimeout(300);
    QSignalSpy packets(&endpoint, &frmMessage::mOnPacket);

    QLocalSocket badPeer, goodPeer;
    badPeer.connectToServer(endpoint.socketPath());
    goodPeer.connectToServer(endpoint.socketPath());
    QVERIFY(badPeer.waitForConnected(2000) && goodPeer.waitForConnected(2000));
    QTRY_COMPARE(endpoint.peerCount(), 2);
    badPeer.write(bad);
    goodPeer.write(frame("first"));
    // The good peer's frame must arrive while the bad peer's bytes are still pending or already
    // rejected.
    QTRY_COMPARE(packets.count(), 1);

    // The bad peer is dropped (at once, or after the stall time-out) ...
    QTRY_COMPARE(endpoint.peerCount(), 1);
    QTRY_COMPARE(badPeer.state(), QLocalSocket::UnconnectedState);
    // ... and the good one is still served.
    goodPeer.write(frame("second"));
    QTRY_COMPARE(packets.count(), 2);
    QCOMPARE(packets.at(0).at(0).toString(), u"first"_s);
    QCOMPARE(packets.at(1).at(0).toString(), u"second"_s);
}

void tst_Endpoint::manyPeersAtOnce()
{
    frmMessage endpoint(m_runtime.filePath(u"many.sock"_s));
    QSignalSpy packets(&endpoint, &frmMessage::mOnPacket);
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    // Each peer connects and writes at once, before earlier ones are served. The distinct texts
    // let the set below show that no frame was lost or repeated.
    for (int i = 0; i < 50; ++i) {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(endpoint.socketPath());
        QVERIFY(peers.back()->waitForConnected(2000));
        peers.back()->write(frame("peer " + QByteArray::number(i)));
    }
    QTRY_COMPARE(packets.count(), 50);
    QSet<QString> seen;
    for (const auto& args : packets)
        seen.insert(args.at(0).toString());
    QCOMPARE(seen.size(), 50);
    // Destroying the sockets closes them, and the endpoint must then forget each one.
    peers.clear();
    QTRY_COMPARE(endpoint.peerCount(), 0);
}

void tst_Endpoint::peerOfAnotherUserIsRefused()
{
    // Running a peer as another user requires switching uid, which needs root.
    if (::geteuid() != 0)
        QSKIP("needs root to run a peer as another user");
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ep.sock"_s);
    frmMessage endpoint(path);
    QVERIFY(endpoint.isListening());
    QSignalSpy packets(&endpoint, &frmMessage::mOnPacket);
    // Open the way to the socket so that only the credentials check is left.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
    ::chmod(QFile::encodeName(path).constData(), 0666);

    // connectAsNobody returns a one-character result code from the peer it runs as the other user.
    const char code = connectAsNobody(QFile::encodeName(path), frame("from nobody"));
    // It could connect (a refusal by file modes would be '3'); the endpoint
    // then closed the connection unread, before or while the child wrote ('4').
    QVERIFY2(code == '0' || code == '4', QByteArray(1, code).constData());

    // A frame of our own, sent after the other user's was: it is the only one.
    QLocalSocket own;
    own.connectToServer(path);
    QVERIFY(own.waitForConnected(2000));
    own.write(frame("from us"));
    QTRY_COMPARE(packets.count(), 1);
    QCOMPARE(packets.at(0).at(0).toString(), u"from us"_s);
}

QTEST_GUILESS_MAIN(tst_Endpoint)
#include "tst_endpoint.moc"
