// The task bar or dock entry: the com.canonical.Unity.LauncherEntry signal
// as a dock on a private session bus receives it.
#include "TestSupport.h"
#include "desktop/LauncherEntry.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// What a dock hears: each Update's app and properties.
class Dock : public QObject
{
    Q_OBJECT
public:
    QList<QPair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void Update(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        updates.append({args.value(0).toString(), qdbus_cast<QVariantMap>(args.value(1))});
    }
};

class tst_LauncherEntry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init() { m_dock.updates.clear(); }
    void showsWhatRuns();
    void sendsAtMostFourTimesASecond();

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    Dock m_dock;
};

void tst_LauncherEntry::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_address = StartPrivateBus(m_bus, m_dir.filePath(u"bus"_s));
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon is needed (the set-up scripts install it)");
    QDBusConnection dock = QDBusConnection::connectToBus(m_address, u"dock"_s);
    QVERIFY(dock.isConnected());
    QVERIFY(dock.connect({}, {}, LauncherEntry::Interface, u"Update"_s, &m_dock, SLOT(Update(QDBusMessage))));
}

void tst_LauncherEntry::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"dock"_s);
    QDBusConnection::disconnectFromBus(u"program"_s);
    m_bus.kill();
    m_bus.waitForFinished();
}

void tst_LauncherEntry::showsWhatRuns()
{
    LauncherEntry entry(QDBusConnection::connectToBus(m_address, u"program"_s));
    entry.Show(2, 0.456);
    QTRY_COMPARE(m_dock.updates.size(), 1);
    QCOMPARE(m_dock.updates.first().first, u"application://tarvolo.desktop"_s);
    const QVariantMap shown = m_dock.updates.first().second;
    QCOMPARE(shown.value(u"count"_s).toLongLong(), 2);
    QCOMPARE(shown.value(u"count-visible"_s).toBool(), true);
    QVERIFY(qAbs(shown.value(u"progress"_s).toDouble() - 0.456) < 1e-9);
    QCOMPARE(shown.value(u"progress-visible"_s).toBool(), true);
    // Nothing runs: the entry is cleared at once.
    entry.Show(0, 0);
    QTRY_COMPARE(m_dock.updates.size(), 2);
    QCOMPARE(m_dock.updates.last().second.value(u"progress-visible"_s).toBool(), false);
    QCOMPARE(m_dock.updates.last().second.value(u"count-visible"_s).toBool(), false);
}

void tst_LauncherEntry::sendsAtMostFourTimesASecond()
{
    LauncherEntry entry(QDBusConnection::connectToBus(m_address, u"program"_s));
    // A burst of progress reports is one update, with the last figures.
    for (int p = 1; p <= 50; ++p)
        entry.Show(1, p / 100.0);
    QTRY_COMPARE(m_dock.updates.size(), 1);
    QVERIFY(qAbs(m_dock.updates.first().second.value(u"progress"_s).toDouble() - 0.5) < 1e-9);
    // A change the bar cannot show is not sent; the next real one is.
    entry.Show(1, 0.501);
    entry.Show(1, 0.75);
    QTRY_COMPARE(m_dock.updates.size(), 2);
    QVERIFY(qAbs(m_dock.updates.last().second.value(u"progress"_s).toDouble() - 0.75) < 1e-9);
    // An odd figure is shown as a sensible one.
    entry.Show(1, std::nan(""));
    QTRY_COMPARE(m_dock.updates.size(), 3);
    QCOMPARE(m_dock.updates.last().second.value(u"progress"_s).toDouble(), 0.0);
}

QTEST_GUILESS_MAIN(tst_LauncherEntry)
#include "tst_launcherentry.moc"
