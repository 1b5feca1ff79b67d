// The bookkeeping of a stream job's segments, with no socket and no file:
// the order segments are fetched in, a live list read again, a list that
// changed under us, what an earlier run finished, and the join order.
#include "streams/SegmentCrypto.h"
#include "streams/SegmentQueue.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Ranges = SegmentQueue::Ranges;

namespace {

// A track of `count` segments of `seconds` each, numbered from `first`;
// segments from `initFrom` on use a second init section.
Playlists::Track track(const QString& prefix, qint64 first, int count, double seconds, bool live = false,
                       int initFrom = -1)
{
    Playlists::Track t;
    t.live = live;
    t.targetDuration = seconds;
    if (initFrom >= 0)
        t.inits = {{u"http://h/%1/init0.mp4"_s.arg(prefix), 0, -1}, {u"http://h/%1/init1.mp4"_s.arg(prefix), 0, -1}};
    for (int i = 0; i < count; ++i) {
        Playlists::Segment s;
        s.sequence = first + i;
        s.duration = seconds;
        s.media = {u"http://h/%1/s%2.ts"_s.arg(prefix).arg(first + i), 0, -1};
        if (initFrom >= 0)
            s.init = first + i >= initFrom ? 1 : 0;
        t.segments << s;
    }
    return t;
}

QStringList names(SegmentQueue& q)
{
    QStringList out;
    while (q.hasNext())
        out << SegmentQueue::NameOf(q.takeNext());
    return out;
}

} // namespace

class tst_SegmentQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void order_data();
    void order();
    void liveListReadAgain();
    void changedListIsRefused();
    void busyAndDoneAreNotPlannedAgain();
    void workFolderCountsAsDone();
    void joinOrderWithInitSections();
    void handedOverInPlayOrder_data();
    void handedOverInPlayOrder();
    void ranges_data();
    void ranges();
    void sequenceIv();
};

void tst_SegmentQueue::order_data()
{
    QTest::addColumn<bool>("audio");
    QTest::addColumn<int>("initFrom");
    QTest::addColumn<Ranges>("doneVideo");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one track: in the order it plays") << false << -1 << Ranges{}
                                                      << QStringList{u"v0"_s, u"v1"_s, u"v2"_s};
    QTest::newRow("separate audio in 2 s pieces: interleaved by play time")
        << true << -1 << Ranges{}
        << QStringList{u"v0"_s, u"a0"_s, u"a1"_s, u"v1"_s, u"a2"_s, u"a3"_s, u"v2"_s, u"a4"_s, u"a5"_s};
    QTest::newRow("init sections first") << false << 1 << Ranges{}
                                         << QStringList{u"vinit0"_s, u"vinit1"_s, u"v0"_s, u"v1"_s, u"v2"_s};
    QTest::newRow("what an earlier run finished is not fetched again") << false << -1 << Ranges{{0, 2}}
                                                                       << QStringList{u"v2"_s};
}

void tst_SegmentQueue::order()
{
    QFETCH(bool, audio);
    QFETCH(int, initFrom);
    QFETCH(Ranges, doneVideo);
    QFETCH(QStringList, expected);
    SegmentQueue q;
    q.setTracks(u"video"_s, audio ? u"audio"_s : QString(), doneVideo, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"v"_s, 0, 3, 4, false, initFrom), true, &error));
    if (audio)
        QVERIFY(q.takeList(1, track(u"a"_s, 0, 6, 2), true, &error));
    q.queueMissing({});
    QCOMPARE(names(q), expected);
    QCOMPARE(q.segmentsTotal(), audio ? 9 : 3);
    QCOMPARE(q.segmentsDone(), int(doneVideo.isEmpty() ? 0 : 2));
}

void tst_SegmentQueue::liveListReadAgain()
{
    // A live list is recorded from its newest segment on; a later read adds
    // what is new, and what slid out of the window before is not missed.
    SegmentQueue q;
    q.setTracks(u"live"_s, {}, {}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"l"_s, 100, 5, 2, true), true, &error));
    QVERIFY(q.isLive());
    q.queueMissing({});
    QCOMPARE(names(q), QStringList{u"v104"_s});
    QVERIFY(q.takeList(0, track(u"l"_s, 102, 6, 2, true), false, &error));
    q.queueMissing({u"v104"_s});
    QCOMPARE(names(q), (QStringList{u"v105"_s, u"v106"_s, u"v107"_s}));
    QCOMPARE(q.segmentsTotal(), 4);
    // The end of the list: no longer live.
    QVERIFY(q.takeList(0, track(u"l"_s, 104, 4, 2, false), false, &error));
    QVERIFY(!q.isLive());
}

void tst_SegmentQueue::changedListIsRefused()
{
    SegmentQueue q;
    q.setTracks(u"live"_s, {}, {}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"l"_s, 0, 3, 2, true), true, &error));
    Playlists::Track changed = track(u"l"_s, 0, 4, 2, true);
    changed.segments[2].media.url = u"http://h/other/s2.ts"_s;
    QVERIFY(!q.takeList(0, changed, false, &error));
    QCOMPARE(error, u"the stream's segment list changed between fetches (segment 2)"_s);
    // The same path with another query is the same segment.
    Playlists::Track signedAgain = track(u"l"_s, 0, 4, 2, true);
    signedAgain.segments[2].media.url += u"?token=2"_s;
    QVERIFY(q.takeList(0, signedAgain, false, &error));
}

void tst_SegmentQueue::busyAndDoneAreNotPlannedAgain()
{
    SegmentQueue q;
    q.setTracks(u"video"_s, {}, {}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"v"_s, 0, 4, 4), true, &error));
    q.queueMissing({});
    const SegmentQueue::Item first = q.takeNext();
    q.markDone(first, 1000);
    const SegmentQueue::Item second = q.takeNext(); // running on a connection
    q.queueMissing({SegmentQueue::NameOf(second)});
    QCOMPARE(names(q), (QStringList{u"v2"_s, u"v3"_s}));
    // A failed one is tried again first.
    q.queueMissing({SegmentQueue::NameOf(second)});
    q.putFirst(second);
    QCOMPARE(SegmentQueue::NameOf(q.takeNext()), u"v1"_s);
    QCOMPARE(q.bytes(), qint64(1000));
    QCOMPARE(q.firstMissing(), std::optional<qint64>(1));
    QCOMPARE(q.doneRanges(0), (Ranges{{0, 1}}));
}

void tst_SegmentQueue::workFolderCountsAsDone()
{
    // After a kill only the work folder says what is done: each file there
    // took its name when complete.
    SegmentQueue q;
    q.setTracks(u"video"_s, u"audio"_s, {}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"v"_s, 0, 3, 4, false, 0), true, &error));
    QVERIFY(q.takeList(1, track(u"a"_s, 0, 3, 4), true, &error));
    const QSet<QString> present{u"v0"_s, u"v2"_s, u"a1"_s, u"vinit0"_s};
    q.takeDoneFiles([&present](const QString& name) -> std::optional<qint64> {
        return present.contains(name) ? std::optional<qint64>(10) : std::nullopt;
    });
    QCOMPARE(q.segmentsDone(), 3);
    QCOMPARE(q.bytes(), qint64(30));
    q.queueMissing({});
    QCOMPARE(names(q), (QStringList{u"vinit1"_s, u"a0"_s, u"v1"_s, u"a2"_s}));
    // Another version of the stream: nothing counts any more.
    q.forgetDone();
    QCOMPARE(q.segmentsDone(), 0);
    QCOMPARE(q.bytes(), qint64(0));
}

void tst_SegmentQueue::joinOrderWithInitSections()
{
    SegmentQueue q;
    q.setTracks(u"video"_s, {}, {{10, 14}}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"v"_s, 10, 4, 4, false, 12), true, &error));
    QCOMPARE(q.joinOrder(0),
             (QStringList{u"vinit0"_s, u"v10"_s, u"v11"_s, u"vinit1"_s, u"v12"_s, u"v13"_s}));
    QVERIFY(!q.firstMissing());
}

void tst_SegmentQueue::handedOverInPlayOrder_data()
{
    // Segments 10 to 13; 12 and 13 use the second init section. Each step
    // marks one item done and says what the join is then handed.
    QTest::addColumn<QStringList>("doneInTurn");
    QTest::addColumn<QStringList>("handed");
    QTest::newRow("in order") << QStringList{u"vinit0"_s, u"vinit1"_s, u"v10"_s, u"v11"_s, u"v12"_s, u"v13"_s}
                              << QStringList{{}, {}, u"vinit0 v10"_s, u"v11"_s, u"vinit1 v12"_s, u"v13"_s};
    QTest::newRow("a later segment waits for the one before")
        << QStringList{u"vinit0"_s, u"vinit1"_s, u"v11"_s, u"v13"_s, u"v10"_s, u"v12"_s}
        << QStringList{{}, {}, {}, {}, u"vinit0 v10 v11"_s, u"vinit1 v12 v13"_s};
    QTest::newRow("a segment waits for its init section")
        << QStringList{u"vinit0"_s, u"v10"_s, u"v11"_s, u"v12"_s, u"vinit1"_s, u"v13"_s}
        << QStringList{{}, u"vinit0 v10"_s, u"v11"_s, {}, u"vinit1 v12"_s, u"v13"_s};
}

void tst_SegmentQueue::handedOverInPlayOrder()
{
    QFETCH(QStringList, doneInTurn);
    QFETCH(QStringList, handed);
    SegmentQueue q;
    q.setTracks(u"video"_s, {}, {}, {});
    QString error;
    QVERIFY(q.takeList(0, track(u"v"_s, 10, 4, 4, false, 12), true, &error));
    QStringList got;
    for (const QString& name : std::as_const(doneInTurn)) {
        const bool init = name.startsWith(u"vinit"_s);
        const SegmentQueue::Item item{0, init ? 0 : name.mid(1).toLongLong(), init ? name.mid(5).toInt() : -1};
        q.markDone(item, 100);
        got << q.takeReady(0).join(u' ');
    }
    QCOMPARE(got, handed);
    // Each file is handed over once.
    QVERIFY(q.takeReady(0).isEmpty());
}

void tst_SegmentQueue::ranges_data()
{
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::addColumn<Ranges>("ranges");
    QTest::newRow("runs") << QList<qint64>{5, 1, 2, 3, 7, 6} << Ranges{{1, 4}, {5, 8}};
    QTest::newRow("none") << QList<qint64>{} << Ranges{};
    QTest::newRow("one") << QList<qint64>{42} << Ranges{{42, 43}};
}

void tst_SegmentQueue::ranges()
{
    QFETCH(QList<qint64>, numbers);
    QFETCH(Ranges, ranges);
    const QSet<qint64> set(numbers.begin(), numbers.end());
    QCOMPARE(SegmentQueue::ToRanges(set), ranges);
    QCOMPARE(SegmentQueue::FromRanges(ranges), set);
    // A saved list is outside input: a range past any real stream is not expanded.
    QVERIFY(SegmentQueue::FromRanges({{0, qint64(Playlists::MaxSegments) * 1000}}).isEmpty());
}

void tst_SegmentQueue::sequenceIv()
{
    QCOMPARE(SegmentCrypto::SequenceIv(0).toHex(), QByteArray(32, '0'));
    QCOMPARE(SegmentCrypto::SequenceIv(0x0102).toHex(), QByteArray("00000000000000000000000000000102"));
}

QTEST_GUILESS_MAIN(tst_SegmentQueue)
#include "tst_segmentqueue.moc"
