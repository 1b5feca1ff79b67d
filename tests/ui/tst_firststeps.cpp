// A new user's first steps in the program's own windows, with the real
// capture library: Get started at the first start on the shipped settings
// (once), the choice of what to watch, and the Not offered list filled by
// real requests through the capture proxy, with "Offer it" leading to the
// new-download dialog.

#include "Seat.h"
#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "detection/NotOfferedList.h"
#include "detection/VideoDetector.h"
#include "ui/frmDownload.h"
#include "ui/frmGetStarted.h"
#include "ui/frmNotOffered.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_FirstSteps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void getStartedOnceOnTheShippedSettings();
    void startedByTheBrowserStaysInTheTray();
    void notOfferedListAndOfferIt();
};

void tst_FirstSteps::getStartedOnceOnTheShippedSettings()
{
    QTemporaryDir dir;
    const QString app = PrepareProgramHome(dir.path());
    QVERIFY(!app.isEmpty());
    // The shipped file as it is: its first start.
    const QString ini = app + u"setting.ini"_s;
    QVERIFY(QFile::copy(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s, ini));
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    ProgramWindow program;
    QVERIFY(program.open(app, dir.path()));
    frmGetStarted* started = program.main->getStarted();
    QVERIFY(started && started->isVisible());
    QVERIFY(!started->isModal()); // offers keep coming while it is open
    // The shipped choice, made plain.
    QVERIFY(started->optSomeSites->isChecked());
    QCOMPARE(started->txtSites->text(), u"ollisk"_s);
    QVERIFY2(started->lblSites->text().contains(u"only sites whose address contains ollisk"_s),
             qPrintable(started->lblSites->text()));
    QVERIFY(started->txtPac->text().endsWith(u"/tarvolo.pac"_s));
    started->cmdCopyPac->click();
    if (HasSeat())
        QCOMPARE(QGuiApplication::clipboard()->text(), started->txtPac->text());

    // Every site, chosen here, is the setting at once and in the file.
    started->optEverySite->setChecked(true);
    started->cmdUseSites->click();
    QCOMPARE(program.options->settings()->values().sites, u"*"_s);
    QVERIFY(program.main->detector()->WatchesAllSites());
    QVERIFY(fileBytes(ini).contains("Sites=*\n"));
    // An empty choice is refused and changes nothing.
    started->optSomeSites->setChecked(true);
    started->txtSites->clear();
    started->cmdUseSites->click();
    QCOMPARE(program.options->settings()->values().sites, u"*"_s);
    QVERIFY(started->lblSites->text().contains(u"at least one"_s));

    // The next start does not show it; the tray menu and the Guide page do.
    program.close();
    QVERIFY(fileBytes(ini).contains("Get started shown=1"));
    QVERIFY(program.open(app, dir.path()));
    QVERIFY(!program.main->getStarted());
    program.main->mnuGetStarted->trigger();
    QVERIFY(program.main->getStarted() && program.main->getStarted()->isVisible());
    QVERIFY(program.main->getStarted()->optEverySite->isChecked());
    program.main->getStarted()->close();
    QTRY_VERIFY(!program.main->getStarted());
    Q_EMIT program.main->lblGuideLinks->linkActivated(u"get-started"_s);
    QVERIFY(program.main->getStarted());
    program.close();
}

void tst_FirstSteps::startedByTheBrowserStaysInTheTray()
{
    QTemporaryDir dir;
    const QString app = PrepareProgramHome(dir.path());
    QVERIFY(!app.isEmpty());
    QVERIFY(QFile::copy(qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s, app + u"setting.ini"_s));
    QFile::setPermissions(app + u"setting.ini"_s, QFile::ReadOwner | QFile::WriteOwner);
    ProgramWindow program;
    program.makeOptions(app, dir.path());
    // As --minimized makes it: the main window stays in the tray, and a first
    // start still shows Get started, so that a new user sees what to do.
    program.main = std::make_unique<frmMain>(program.options.get(), app, nullptr, nullptr,
                                             new TaskBarIcon(std::make_unique<NullTray>()));
    program.main->setStartHidden(true);
    QVERIFY(program.main->Load());
    program.main->tmrStart()->stop();
    QVERIFY(!program.main->isVisible());
    QVERIFY(program.main->getStarted() && program.main->getStarted()->isVisible());
    program.close();
}

void tst_FirstSteps::notOfferedListAndOfferIt()
{
    QTemporaryDir dir;
    const QString app = PrepareProgramHome(dir.path());
    QVERIFY(!app.isEmpty());
    QVERIFY(CopyProgramFiles(app, {u"Core.dll"_s}));
    const quint16 port = freePort();
    QVERIFY(WriteSettings(app, BrowserTestSettings(port, dir.filePath(u"downloads/"_s)) +
                                   "[General]\nGet started shown=1\n"));
    MiniOrigin origin;
    QVERIFY(origin.listen(QHostAddress::LocalHost, 0));
    ProgramWindow program;
    QVERIFY(program.open(app, dir.path(), true));
    QTRY_COMPARE(program.main->Sniffer1()->CaptureStatus(nullptr), 1);
    QSignalSpy offered(program.main.get(), &frmMain::Offered);

    // Three requests a browser makes through the proxy, none offered.
    const QString base = u"http://127.0.0.1:%1"_s.arg(origin.serverPort());
    const QString elsewhere = base + u"/len/2000000?v=summer.mp4"_s;  // no keyword of Sites
    const QString tiny = base + u"/len/1000?site=ollisk&v=tiny.mp4"_s; // under the size rule
    const QString gone = base + u"/status/404?site=ollisk&v=gone.mp4"_s;
    for (const QString& url : {elsewhere, tiny, gone}) {
        QProcess curl;
        curl.start(u"curl"_s, {u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-x"_s, u"127.0.0.1:%1"_s.arg(port), url});
        // The origin answers in this event loop: it runs while curl does.
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 20000);
    }
    NotOfferedList* list = program.main->acceptance()->notOffered();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 15000);
    QCOMPARE(program.main->lblNotOffered->text(), u"<a href=\"not-offered\">Not offered: 3</a>"_s);
    QHash<QString, QString> why;
    for (int row = 0; row < list->count(); ++row)
        why.insert(list->at(row).url, list->data(list->index(row, NotOfferedList::ReasonColumn)).toString());
    QVERIFY2(why.value(elsewhere).startsWith(u"Site not watched"_s), qPrintable(why.value(elsewhere)));
    QVERIFY2(why.value(tiny).startsWith(u"Smaller than the minimum: 0.00MB, less than"_s), qPrintable(why.value(tiny)));
    QVERIFY2(why.value(gone).startsWith(u"Probe failed: "_s) && why.value(gone).contains(u"404"_s),
             qPrintable(why.value(gone)));
    QCOMPARE(offered.count(), 0);

    // The list from the status line; Offer it on the site not watched.
    Q_EMIT program.main->lblNotOffered->linkActivated(u"not-offered"_s);
    frmNotOffered* window = program.main->notOfferedWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->tblNotOffered->model()->rowCount(), 3);
    QVERIFY(!window->cmdOfferIt->isEnabled());
    for (int row = 0; row < list->count(); ++row) {
        if (list->at(row).url == elsewhere)
            window->tblNotOffered->selectRow(row);
    }
    QVERIFY(window->cmdOfferIt->isEnabled());
    window->cmdOfferIt->click();
    QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, 15000);
    auto* dialog = offered.first().first().value<frmDownload*>();
    QCOMPARE(dialog->lblURL->text(), elsewhere);
    QVERIFY2(dialog->lblFileSize->text().contains(u"1.91MB"_s), qPrintable(dialog->lblFileSize->text()));

    // A stream under DRM cannot come to an offer: no Offer it for its row.
    list->Add({{}, base + u"/drm/master.m3u8"_s, NotOfferedList::Reason::Protected, {}, true, {}});
    window->tblNotOffered->selectRow(0);
    QVERIFY(!window->cmdOfferIt->isEnabled());
    window->tblNotOffered->selectRow(1);
    QVERIFY(window->cmdOfferIt->isEnabled());
    program.close();
}

QTEST_MAIN(tst_FirstSteps)
#include "tst_firststeps.moc"
