/*
 * Tests for TaskBarIcon that swap in a Recorder backend, so every add, modify and remove call sent
 * to the notification area becomes a line in the fixture's m_log. init empties that log before
 * each test, and make builds a fresh icon wired to it. Each test drives the icon through its
 * setters, then checks the getters and the exact sequence of logged calls.
 */
#include "controls/Glyphs.h"
#include "ui/TaskBarIcon.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Records what the icon asks the notification area to do.
struct Recorder : TaskBarIcon::Backend
{
    // The pointer is not owned; it aims at the fixture's m_log, which outlives every icon because
    // each test holds its icon as a local.
    explicit Recorder(QStringList* record) : log(record) {}
    void add(const QIcon&, const QString& tip) override { *log << u"add "_s + tip; }
    void modify(const QIcon& icon, const QString& tip) override
    {
        *log << u"modify "_s + QString::number(icon.cacheKey() == 0 ? 0 : 1) + u' ' + tip;
    }
    void remove() override { *log << u"remove"_s; }
    QStringList* log;
};

} // namespace

class tst_TaskBarIcon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { m_log.clear(); }
    void enabledNeedsABaseIcon();
    void sameEnabledTwiceSendsNothing();
    void flashAndAnimateExcludeEachOther();
    void flashAlternates();
    void notAnIconRemovesTheIcon();

private:
    std::unique_ptr<TaskBarIcon> make()
    {
        // The icon takes ownership of the Recorder, while the log stays with the fixture.
        return std::make_unique<TaskBarIcon>(std::make_unique<Recorder>(&m_log));
    }
    QStringList m_log;
};

void tst_TaskBarIcon::enabledNeedsABaseIcon()
{
    auto icon = make();
    icon->setEnabled(true);
    QVERIFY(!icon->Enabled());
    QVERIFY(m_log.isEmpty());
    icon->setBaseIcon(Glyphs::TrayIcon(true));
    icon->setTip(u"Tarvolo"_s);
    icon->setEnabled(true);
    QVERIFY(icon->Enabled());
    QCOMPARE(m_log, QStringList{u"add Tarvolo"_s});
}

void tst_TaskBarIcon::sameEnabledTwiceSendsNothing()
{
    auto icon = make();
    icon->setBaseIcon(Glyphs::TrayIcon(true));
    icon->setEnabled(true);
    icon->setEnabled(true);
    icon->setEnabled(false);
    icon->setEnabled(false);
    // No tip was ever set, so add logs "add " with a trailing space, and the repeated calls log
    // nothing.
    QCOMPARE(m_log, (QStringList{u"add "_s, u"remove"_s}));
}

void tst_TaskBarIcon::flashAndAnimateExcludeEachOther()
{
    auto icon = make();
    icon->setBaseIcon(Glyphs::TrayIcon(true));
    icon->setFlashIcon(Glyphs::TrayIcon(false));
    icon->AddIcon(Glyphs::TrayIcon(false));
    // One AddIcon call is expected to move PictureIndex from 0 to 1.
    QCOMPARE(icon->PictureIndex(), 1);
    icon->setFlash(true);
    QVERIFY(!icon->Flash()); // not while the icon is absent
    icon->setEnabled(true);
    icon->setFlash(true);
    QVERIFY(icon->Flash());
    icon->setAnimate(true);
    QVERIFY(!icon->Animate());
    icon->setFlash(false);
    icon->setAnimate(true);
    QVERIFY(icon->Animate());
    icon->setFlash(true);
    QVERIFY(!icon->Flash());
    // Switching the icon off ends both.
    icon->setEnabled(false);
    QVERIFY(!icon->Animate() && !icon->Flash());
    icon->ResetIcons();
    QCOMPARE(icon->PictureIndex(), 0);
}

void tst_TaskBarIcon::flashAlternates()
{
    auto icon = make();
    icon->setBaseIcon(Glyphs::TrayIcon(true));
    icon->setFlashIcon(Glyphs::TrayIcon(false));
    icon->setFlashTime(20);
    icon->setEnabled(true);
    icon->setFlash(true);
    // With a 20 ms flash time, this polls until the initial add is followed by at least three more
    // calls.
    QTRY_VERIFY(m_log.count() >= 4);
    icon->setFlash(false);
    QVERIFY(m_log.last().startsWith(u"modify"_s));
}

void tst_TaskBarIcon::notAnIconRemovesTheIcon()
{
    auto icon = make();
    icon->setBaseIcon(Glyphs::TrayIcon(true));
    icon->setEnabled(true);
    // A null QIcon as the base icon is expected to switch the icon off and log a remove.
    icon->setBaseIcon(QIcon());
    QVERIFY(!icon->Enabled());
    QCOMPARE(m_log.last(), u"remove"_s);
}

QTEST_MAIN(tst_TaskBarIcon)
#include "tst_taskbaricon.moc"
