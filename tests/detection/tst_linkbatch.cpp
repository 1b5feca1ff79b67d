// Many links at once: which links a text holds, and the checklist's probes
// against a loopback origin (sizes, failures, at most four at a time) and
// its duplicates of the job list.

#include "TestSupport.h"
#include "MiniOrigin.h"
#include "detection/LinkBatch.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// All slots use one MiniOrigin on a loopback port. The expected results require /len/N paths to
// report size N and /chunked/ paths to report no size.
class tst_LinkBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void linksOfAText_data();
    void linksOfAText();
    void probesSizesAndFailures();
    void duplicatesAreMarkedAndUnchecked();
    void aThousandLinksAreProbedFourAtATime();

private:
    QString url(const QString& path) const { return u"http://127.0.0.1:%1%2"_s.arg(m_origin.serverPort()).arg(path); }
    MiniOrigin m_origin;
};

void tst_LinkBatch::initTestCase()
{
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    // /len/404 is answered with status 404, which gives a failed probe.
    m_origin.refused.insert("/len/404", 404);
}

// Links are cut at whitespace, trailing punctuation, quotes and angle brackets, and each is kept
// once in first-seen order. Only http or https links with a host survive; the scheme and host are
// lowercased, but the path keeps its case.
void tst_LinkBatch::linksOfAText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("one to a line") << u"http://a.example/1.mp4\nhttps://b.example/2.mp4\n"_s
                                   << QStringList{u"http://a.example/1.mp4"_s, u"https://b.example/2.mp4"_s};
    QTest::newRow("in prose, with punctuation and quotes")
        << u"See http://a.example/1.mp4, and \"https://b.example/x?y=1\". Also <http://c.example/z>."_s
        << QStringList{u"http://a.example/1.mp4"_s, u"https://b.example/x?y=1"_s, u"http://c.example/z"_s};
    QTest::newRow("each once, in order") << u"http://a.example/1 http://b.example/2 http://a.example/1"_s
                                         << QStringList{u"http://a.example/1"_s, u"http://b.example/2"_s};
    QTest::newRow("other schemes and no host are left out")
        << u"ftp://a.example/1 file:///etc/passwd http:// javascript:alert(1) HTTP://C.example/Up"_s
        << QStringList{u"http://c.example/Up"_s};
    QTest::newRow("spaces are encoded, not cut") << u"http://a.example/a%20b.mp4"_s
                                                 << QStringList{u"http://a.example/a%20b.mp4"_s};
    QTest::newRow("nothing") << u"no links here"_s << QStringList{};
}

void tst_LinkBatch::linksOfAText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    QCOMPARE(LinkBatch::Links(text), links);
}

void tst_LinkBatch::probesSizesAndFailures()
{
    LinkBatch batch;
    // A port nobody listens on: a refused connection.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = u"http://127.0.0.1:%1/x.mp4"_s.arg(closed.serverPort());
    closed.close();
    // The second argument lists links already known, and none are known here.
    batch.setLinks({url(u"/len/123456/clip.mp4"_s), url(u"/len/404"_s), refused, url(u"/chunked/5000/a.mp3"_s)}, {});
    QSignalSpy done(&batch, &LinkBatch::AllProbed);
    batch.startProbes();
    QVERIFY(done.wait(20000));
    QCOMPARE(batch.row(0).size, 123456);
    QVERIFY(batch.row(0).failure.isEmpty());
    QVERIFY(batch.row(0).checked);
    QVERIFY2(batch.row(1).failure.contains(u"404"_s), qPrintable(batch.row(1).failure));
    QVERIFY(!batch.row(1).checked);
    QVERIFY(!batch.row(2).failure.isEmpty());
    QVERIFY(!batch.row(2).checked);
    // A failed row shows its failure in the Size column and is unchecked. Rows with a size, or
    // with an unknown size, stay checked.
    QVERIFY(batch.data(batch.index(2, LinkBatch::Size), Qt::DisplayRole).toString().startsWith(u"Failed: "_s));
    // No size said: unknown, and the body is not read for it.
    QCOMPARE(batch.row(3).size, -1);
    QCOMPARE(batch.data(batch.index(3, LinkBatch::Size), Qt::DisplayRole).toString(), u"unknown"_s);
    // checkedLinks keeps row order and skips the failed rows 1 and 2.
    QCOMPARE(batch.checkedLinks(), (QStringList{url(u"/len/123456/clip.mp4"_s), url(u"/chunked/5000/a.mp3"_s)}));
    QCOMPARE(batch.data(batch.index(0, LinkBatch::Name), Qt::DisplayRole).toString(), batch.row(0).name + u".mp4"_s);
}

void tst_LinkBatch::duplicatesAreMarkedAndUnchecked()
{
    LinkBatch batch;
    const QString known = url(u"/len/100/known.mp4"_s);
    // A link already in the known list still gets a row, but it is marked, unchecked and labelled
    // in its Name column.
    batch.setLinks({known, url(u"/len/100/new.mp4"_s)}, {known});
    QVERIFY(batch.row(0).duplicate);
    QVERIFY(!batch.row(0).checked);
    QVERIFY(batch.data(batch.index(0, LinkBatch::Name), Qt::DisplayRole).toString().endsWith(u"(already in the list)"_s));
    QCOMPARE(batch.checkedLinks(), QStringList{url(u"/len/100/new.mp4"_s)});
    // Select all takes it too; the user decides.
    batch.setAllChecked(true);
    QCOMPARE(batch.checkedLinks().size(), 2);
    batch.setAllChecked(false);
    QVERIFY(batch.checkedLinks().isEmpty());
    // Checking goes through the Name column's CheckStateRole, as a view's check box would.
    QVERIFY(batch.setData(batch.index(1, LinkBatch::Name), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(batch.checkedLinks(), QStringList{url(u"/len/100/new.mp4"_s)});
}

void tst_LinkBatch::aThousandLinksAreProbedFourAtATime()
{
    QStringList links;
    // Sizes are 1000 + i, so the last row's expected size is 1999.
    for (int i = 0; i < 1000; ++i)
        links << url(u"/len/%1/f%2.mp4"_s.arg(1000 + i).arg(i));
    LinkBatch batch;
    batch.setLinks(links, {});
    QCOMPARE(batch.rowCount(), 1000);
    QSignalSpy done(&batch, &LinkBatch::AllProbed);
    QSignalSpy probed(&batch, &LinkBatch::Probed);
    batch.startProbes();
    // Right after start the limit is already reached, and the highest count seen during the run
    // must equal it.
    QCOMPARE(batch.probesRunning(), LinkBatch::ProbesAtOnce);
    QVERIFY(done.wait(60000));
    QCOMPARE(probed.count(), 1000);
    QCOMPARE(batch.mostProbesAtOnce(), LinkBatch::ProbesAtOnce);
    QCOMPARE(batch.row(999).size, 1999);
}

QTEST_GUILESS_MAIN(tst_LinkBatch)
#include "tst_linkbatch.moc"
