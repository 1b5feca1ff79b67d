#include "detection/CQueueCurrency.h"

#include <QTest>

class tst_CQueueCurrency : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void beforeCreate();
    void pushAndPeek();
    void peekRenewsItsTick();
};

void tst_CQueueCurrency::beforeCreate()
{
    CQueueCurrency q([] { return qint64(1000); });
    QCOMPARE(q.Count(), 0);
    QCOMPARE(q.Peek(), qint64(0));
    q.Push(5); // harmless
    QCOMPARE(q.Peek(), qint64(0));
}

void tst_CQueueCurrency::pushAndPeek()
{
    qint64 now = 100'000;
    CQueueCurrency q([&now] { return now; });
    q.Create(2);
    QCOMPARE(q.Count(), 2);
    QCOMPARE(q.Peek(), qint64(0)); // slot 1, never stamped
    QCOMPARE(q.ElapsedTime(), qint64(100'000));

    q.Push(1'000'000); // lands in slot 2
    now += 500;
    QCOMPARE(q.Peek(), qint64(1'000'000)); // cursor was on slot 2
    QCOMPARE(q.ElapsedTime(), qint64(500));

    q.Push(2'000'000); // slot 1 now holds 1'000'000, slot 2 the new value
    now += 100;
    QCOMPARE(q.Peek(), qint64(1'000'000)); // cursor wrapped to slot 1
    QCOMPARE(q.Peek(), qint64(2'000'000));
    QCOMPARE(q.ElapsedTime(), qint64(100));
    QCOMPARE(q.Count(), 2); // the capacity, not the number pushed
}

void tst_CQueueCurrency::peekRenewsItsTick()
{
    // Only Push stamps the last slot; the slot the value moves on to keeps
    // the stamp that a Peek last gave it.
    qint64 now = 50'000;
    CQueueCurrency q([&now] { return now; });
    q.Create(2);
    q.Push(7);
    now += 9000;
    QCOMPARE(q.Peek(), qint64(0));
    QCOMPARE(q.Peek(), qint64(7));
    QCOMPARE(q.ElapsedTime(), qint64(9000));
    now += 10;
    q.Peek();
    QCOMPARE(q.Peek(), qint64(7));
    QCOMPARE(q.ElapsedTime(), qint64(10)); // renewed by the previous Peek of this slot
}

QTEST_GUILESS_MAIN(tst_CQueueCurrency)
#include "tst_cqueuecurrency.moc"
