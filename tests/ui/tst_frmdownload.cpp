// The new-download dialog on its own, offscreen: its folder chooser, and the
// audio chooser of a stream with several renditions.

#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "streams/StreamProbe.h"
#include "settings/StringOperation.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_frmDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void browseCancelledAfterClear();
    void anAudioRenditionIsChosen();

private:
    QTemporaryDir m_dir;
    QString m_app;
};

void tst_frmDownload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    m_app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(m_app));
}

void tst_frmDownload::browseCancelledAfterClear()
{
    frmOptions options(m_app, m_app + u"setting.ini"_s, m_dir.path());
    const QString downloads = m_dir.filePath(u"downloads/"_s);
    Settings::Values values = options.settings()->values();
    values.downloadPath = downloads;
    options.settings()->setValues(values);
    JobScheduler scheduler;
    const QString recent = m_dir.filePath(u"recent/"_s);
    auto* dialog = new frmDownload({options.settings(), &options.mINI, &scheduler, m_app, recent, {recent, u"Clear"_s}, nullptr});
    QCOMPARE(dialog->ComboTargetPath->Text(), recent);
    // "Clear" puts the program's own Download folder in place of the list.
    dialog->ComboTargetPath->setListIndex(1);
    QCOMPARE(dialog->ComboTargetPath->Text(), CleanFolderPath(m_app + u"Download"_s));
    // Browse, then Cancel: the chooser shows the options' download folder,
    // never nothing.
    dialog->BtnBrowse->click();
    auto* chooser = dialog->findChild<QFileDialog*>();
    QVERIFY(chooser);
    chooser->reject();
    QCOMPARE(dialog->ComboTargetPath->Text(), CleanFolderPath(downloads));
    delete dialog;
}

void tst_frmDownload::anAudioRenditionIsChosen()
{
    frmOptions options(m_app, m_app + u"setting.ini"_s, m_dir.path());
    JobScheduler scheduler;
    const QString folder = m_dir.filePath(u"films/"_s);
    auto* dialog = new frmDownload({options.settings(), &options.mINI, &scheduler, m_app, folder, {folder, u"Clear"_s}, nullptr});
    StreamOffer offer;
    offer.url = u"http://127.0.0.1:1/hls/master.m3u8"_s;
    StreamOffer::Choice hd{u"1280x720"_s, u"v1"_s, u"aEn"_s, 0, false, {}};
    hd.audios = {{u"aEn"_s, u"English (eng)"_s, u"eng"_s, u"English"_s}, {u"aDe"_s, u"Deutsch (deu)"_s, u"deu"_s, u"Deutsch"_s}};
    const StreamOffer::Choice small{u"320x180"_s, u"v2"_s, u"aEn"_s, 0, false, {}};
    offer.choices = {hd, small};
    dialog->setStream(offer, {});
    dialog->show();
    // The default rendition first; the chooser only where there is a choice.
    QVERIFY(dialog->ComboAudio->isVisible());
    QCOMPARE(dialog->ComboAudio->ListCount(), 2);
    QCOMPARE(dialog->ComboAudio->List(0), u"English (eng)"_s);
    dialog->ComboQuality->setListIndex(1);
    QVERIFY(!dialog->ComboAudio->isVisible());
    dialog->ComboQuality->setListIndex(0);
    dialog->ComboAudio->setListIndex(1);
    dialog->Download();
    const JobListModel* jobs = scheduler.model();
    QCOMPARE(jobs->Count(), 1);
    const JobSpec spec = jobs->Record(jobs->KeyAt(0)).spec;
    QCOMPARE(spec.streamVideo, u"v1"_s);
    QCOMPARE(spec.streamAudio, u"aDe"_s);
    QCOMPARE(spec.streamAudioLanguage, u"deu"_s);
    QCOMPARE(spec.streamAudioName, u"Deutsch"_s);
}

QTEST_MAIN(tst_frmDownload)
#include "tst_frmdownload.moc"
