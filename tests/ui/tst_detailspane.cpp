// The details pane below the job list, on the shipped setting.ini: hidden
// at a fresh start, shown and hidden by its menu entry and its key, and
// following the selected row. During an eight-connection download and a
// stream it shows the map of the file, the speed, the connections and where
// the file comes from (never its cookie), each picture with its sentence.
// With TARVOLO_SCREENSHOTS set it saves both, at the scale it runs at.

#include "Seat.h"
#include "FolderOrigin.h"
#include "Media.h"
#include "MiniOrigin.h"
#include "ProgramWindow.h"
#include "TestSupport.h"
#include "jobs/JobDetails.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "ui/DetailsPane.h"
#include "ui/JobListView.h"
#include "ui/frmDownload.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_DetailsPane : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hiddenUntilAsked();
    void duringAnEightConnectionDownload();
    void duringAStream();

private:
    // Selects the job's row, with the pane shown.
    void showJob(const QString& key);
    // With TARVOLO_SCREENSHOTS set: the window, once the job's graph has
    // a few seconds to show.
    void shoot(const QString& name, const QString& key);

    QTemporaryDir m_dir;
    QString m_app;
    ProgramWindow m_program;
    MiniOrigin m_origin;
};

void tst_DetailsPane::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_app = PrepareProgramHome(m_dir.path());
    QVERIFY(!m_app.isEmpty());
    const QString shipped = qEnvironmentVariable("TARVOLO_SOURCE_DIR") + u"/resources/setting.ini"_s;
    QVERIFY(QFile::copy(shipped, m_app + u"setting.ini"_s));
    QFile::setPermissions(m_app + u"setting.ini"_s, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(m_origin.listen(QHostAddress::LocalHost, 0));
    QVERIFY(m_program.open(m_app, m_dir.path()));
    m_program.main->show();
    m_program.main->ShowDownloadPage();
    QVERIFY(QTest::qWaitForWindowExposed(m_program.main.get()));
}

void tst_DetailsPane::cleanupTestCase()
{
    m_program.close();
}

void tst_DetailsPane::showJob(const QString& key)
{
    frmMain* main = m_program.main.get();
    main->listviewDownload->selectRow(main->jobs()->RowOf(key));
    if (!main->detailsPane->isVisible())
        main->mnuDetails->trigger();
}

void tst_DetailsPane::shoot(const QString& name, const QString& key)
{
    const QString folder = qEnvironmentVariable("TARVOLO_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_program.main->scheduler()->details()->Of(key).speeds.size() >= 5, 20000);
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", u"1"_s);
    QVERIFY(m_program.main->grab().save(folder + u"/%1-%2x.png"_s.arg(name, scale)));
}

void tst_DetailsPane::hiddenUntilAsked()
{
    frmMain* main = m_program.main.get();
    QVERIFY(!main->detailsPane->isVisible());
    QVERIFY(!main->mnuDetails->isChecked());
    const int fullHeight = main->listviewDownload->height();
    // Its key, anywhere in the window (pressed where a seat gives the window
    // the keyboard).
    QCOMPARE(main->mnuDetails->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    QCOMPARE(main->mnuDetails->shortcutContext(), Qt::WindowShortcut);
    if (HasSeat()) {
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main));
        QTest::keyClick(main->windowHandle(), Qt::Key_I, Qt::ControlModifier);
    } else {
        main->mnuDetails->trigger();
    }
    QVERIFY(main->detailsPane->isVisible());
    QVERIFY(main->mnuDetails->isChecked());
    QVERIFY(main->listviewDownload->height() < fullHeight);
    QVERIFY(main->detailsPane->geometry().top() >= main->listviewDownload->geometry().bottom());
    // With nothing selected it says so, in words as well.
    QCOMPARE(main->detailsPane->lblMap->text(), u"Parts: not known yet."_s);
    // The job menu's entry hides it again.
    QVERIFY(main->mnuMain->actions().contains(main->mnuDetails));
    main->mnuDetails->trigger();
    QVERIFY(!main->detailsPane->isVisible());
    QCOMPARE(main->listviewDownload->height(), fullHeight);
}

void tst_DetailsPane::duringAnEightConnectionDownload()
{
    frmMain* main = m_program.main.get();
    m_origin.slowRanges = true;
    const auto slow = qScopeGuard([this] { m_origin.slowRanges = false; });
    JobScheduler::DownloadRequest request;
    request.url = u"http://127.0.0.1:%1/range/%2"_s.arg(m_origin.serverPort()).arg(24 * 1024 * 1024);
    request.folder = m_dir.filePath(u"Downloads/"_s);
    request.fileName = u"parts.bin"_s;
    request.fields = {{"Referer", "http://www.ollisk.example/watch"}, {"Cookie", "session=s3cret"}};
    const QString key = main->scheduler()->AddDownload(request, true);
    const auto stop = qScopeGuard([main, key] { main->scheduler()->Delete(key); });
    showJob(key);
    DetailsPane* pane = main->detailsPane;
    QTRY_VERIFY_WITH_TIMEOUT(pane->lblMap->text().endsWith(u", 8 being fetched."_s), 20000);
    QCOMPARE(pane->map->accessibleDescription(), pane->lblMap->text());
    // A speed sample comes once a second; the graph says it in words.
    QTRY_VERIFY_WITH_TIMEOUT(pane->graph->accessibleDescription().startsWith(u"Speed now "_s), 10000);
    const QString info = pane->lblInfo->text();
    QVERIFY2(info.contains(u"Address: "_s + request.url), qPrintable(info));
    QVERIFY2(info.contains(u"Found on: http://www.ollisk.example/watch"_s), qPrintable(info));
    QVERIFY2(info.contains(u"Connections open: 8."_s), qPrintable(info));
    QVERIFY2(!info.contains(u"s3cret"_s) && !info.contains(u"Cookie"_s), qPrintable(info));
    // Eight shades of work in the picture of the file.
    const QImage picture = pane->map->grab().toImage();
    QVERIFY(!picture.isNull());
    int fetching = 0;
    for (int x = 0; x < picture.width(); x += MapBar::CellWidth) {
        const QColor c = picture.pixelColor(x, picture.height() / 2);
        fetching += c.blue() > c.red() + 60 ? 1 : 0;
    }
    QVERIFY2(fetching >= 8, qPrintable(QString::number(fetching)));
    shoot(u"details-parts"_s, key);
}

void tst_DetailsPane::duringAStream()
{
    frmMain* main = m_program.main.get();
    QTemporaryDir media;
    QVERIFY(RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x180:rate=25"_s, u"-t"_s,
                     u"40"_s, u"-c:v"_s, u"libx264"_s, u"-g"_s, u"25"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-f"_s,
                     u"hls"_s, u"-hls_time"_s, u"1"_s, u"-hls_playlist_type"_s, u"vod"_s, u"-hls_segment_filename"_s,
                     u"s%d.ts"_s, u"index.m3u8"_s},
                    media.path()));
    FolderOrigin origin(media.path());
    // Slow enough that the picture shows every state, and the speed has a few seconds.
    origin.delayMs = qEnvironmentVariableIsSet("TARVOLO_SCREENSHOTS") ? 1500 : 250;
    origin.busyLeft.insert(u"s3.ts"_s, 1); // tried again once
    // The stream as the browser found it, so its frame is taken.
    const QString url = origin.url(u"index.m3u8"_s);
    main->acceptance()->PopStreamWindow(url, {{"Referer", "http://www.ollisk.example/film"}});
    QTRY_VERIFY_WITH_TIMEOUT(!m_program.main->findChildren<frmDownload*>().isEmpty(), 20000);
    for (frmDownload* dialog : main->findChildren<frmDownload*>())
        dialog->Cancel();
    JobScheduler::StreamRequest request;
    request.url = url;
    request.stream.videoRef = url;
    request.folder = m_dir.filePath(u"Downloads/"_s);
    request.fileName = u"film.mp4"_s;
    request.fields = {{"Referer", "http://www.ollisk.example/film"}};
    const QString key = main->scheduler()->AddStream(request, true);
    showJob(key);
    DetailsPane* pane = main->detailsPane;
    QTRY_VERIFY2_WITH_TIMEOUT(pane->lblMap->text().contains(u"1 tried again"_s) &&
                                  pane->lblMap->text().contains(u"being fetched"_s),
                              qPrintable(pane->lblMap->text() + u" / "_s + main->jobs()->Cell(key, JobListModel::Status)),
                              30000);
    QVERIFY2(pane->lblMap->text().startsWith(u"Segments: "_s), qPrintable(pane->lblMap->text()));
    QVERIFY2(pane->lblInfo->text().contains(u"Tried again 1 time:"_s), qPrintable(pane->lblInfo->text()));
    QVERIFY2(pane->lblInfo->text().contains(u"HTTP 503"_s), qPrintable(pane->lblInfo->text()));
    // The frame of the stream's first segment, as the browser's list has it.
    QTRY_VERIFY_WITH_TIMEOUT(!pane->lblFrame->pixmap().isNull(), 20000);
    shoot(u"details-stream"_s, key);
    QTRY_COMPARE_WITH_TIMEOUT(main->jobs()->State(key), JobState::Finished, 60000);
}

QTEST_MAIN(tst_DetailsPane)
#include "tst_detailspane.moc"
