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

#include <QCheckBox>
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
    void aSeparatorTakesTheFirstFormat();
    void audioAndSubtitlesAreChosen_data();
    void audioAndSubtitlesAreChosen();
    void unkeptTextTracksAreSaid();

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

void tst_frmDownload::aSeparatorTakesTheFirstFormat()
{
    // In this dialog the list's first format is keeping the original.
    frmOptions options(m_app, m_app + u"setting.ini"_s, m_dir.path());
    JobScheduler scheduler;
    const QString folder = m_dir.filePath(u"sep/"_s);
    std::unique_ptr<frmDownload> dialog(
        new frmDownload({options.settings(), &options.mINI, &scheduler, m_app, folder, {folder, u"Clear"_s}, nullptr}));
    dialog->lblURL->setText(u"http://127.0.0.1:9/film.flv"_s);
    const QString original = dialog->ComboConvertType->List(0);
    QVERIFY2(original.startsWith(u"Original Format(No Conversion)"_s), qPrintable(original));
    dialog->ComboConvertType->setListIndex(3);
    QVERIFY(dialog->ComboConvertType->Text() != original);
    dialog->ComboConvertType->setListIndex(1); // the "General Video" separator
    QCOMPARE(dialog->ComboConvertType->Text(), original);
}

namespace {

// A download dialog with options and a scheduler of its own, as an offer opens it.
struct StreamDialog
{
    // Its folder is films/ in the home folder.
    StreamDialog(const QString& app, const QString& home)
        : options(app, app + u"setting.ini"_s, home), folder(home + u"/films/"_s),
          dialog(new frmDownload({options.settings(), &options.mINI, &scheduler, app, folder, {folder, u"Clear"_s}, nullptr}))
    {
    }
    frmOptions options;
    JobScheduler scheduler;
    QString folder;
    frmDownload* dialog;
};

} // namespace

void tst_frmDownload::audioAndSubtitlesAreChosen_data()
{
    QTest::addColumn<int>("audioIndex");
    QTest::addColumn<bool>("subtitles");
    QTest::addColumn<QString>("audio");     // the job's chosen audio
    QTest::addColumn<QStringList>("tracks"); // its further tracks, "type:ref"
    QTest::newRow("the default, with subtitles") << 0 << true << u"aEn"_s << QStringList{u"s:sEn"_s, u"s:sDe"_s};
    QTest::newRow("all, with subtitles") << 1 << true << u"aEn"_s << QStringList{u"a:aDe"_s, u"s:sEn"_s, u"s:sDe"_s};
    QTest::newRow("another, without subtitles") << 2 << false << u"aDe"_s << QStringList{};
}

void tst_frmDownload::audioAndSubtitlesAreChosen()
{
    QFETCH(int, audioIndex);
    QFETCH(bool, subtitles);
    QFETCH(QString, audio);
    QFETCH(QStringList, tracks);
    StreamDialog made(m_app, m_dir.path());
    frmDownload* dialog = made.dialog;
    JobScheduler& scheduler = made.scheduler;
    StreamOffer offer;
    offer.url = u"http://127.0.0.1:1/hls/master.m3u8"_s;
    StreamOffer::Choice hd{u"1280x720"_s, u"v1"_s, u"aEn"_s, 0, false, {}, {}};
    hd.audios = {{u"aEn"_s, u"English (eng)"_s, u"eng"_s, u"English"_s}, {u"aDe"_s, u"Deutsch (deu)"_s, u"deu"_s, u"Deutsch"_s}};
    hd.subtitles = {{u"sEn"_s, u"English (en)"_s, u"en"_s, u"English"_s}, {u"sDe"_s, u"de"_s, u"de"_s, {}}};
    const StreamOffer::Choice small{u"320x180"_s, u"v2"_s, u"aEn"_s, 0, false, {}, {}};
    offer.choices = {hd, small};
    dialog->setStream(offer, {});
    dialog->show();
    // The default rendition first, then all; the choosers only where there is a choice.
    QVERIFY(dialog->ComboAudio->isVisible());
    QCOMPARE(dialog->ComboAudio->ListCount(), 3);
    QCOMPARE(dialog->ComboAudio->List(0), u"English (eng)"_s);
    QCOMPARE(dialog->ComboAudio->List(1), frmDownload::AllAudioText);
    QCOMPARE(dialog->ComboAudio->List(2), u"Deutsch (deu)"_s);
    QVERIFY(dialog->chkSubtitles->isVisible());
    QVERIFY(dialog->chkSubtitles->isChecked());
    QCOMPARE(dialog->chkSubtitles->text(), u"Subtitles: English, de"_s);
    // Neither control overlaps the buttons.
    QVERIFY(dialog->chkSubtitles->geometry().bottom() < dialog->CmdStartDownload->geometry().top());
    dialog->ComboQuality->setListIndex(1);
    QVERIFY(!dialog->ComboAudio->isVisible());
    QVERIFY(!dialog->chkSubtitles->isVisible());
    dialog->ComboQuality->setListIndex(0);
    dialog->ComboAudio->setListIndex(audioIndex);
    dialog->chkSubtitles->setChecked(subtitles);
    dialog->Download();
    const JobListModel* jobs = scheduler.model();
    QCOMPARE(jobs->Count(), 1);
    const JobSpec spec = jobs->Record(jobs->KeyAt(0)).spec;
    QCOMPARE(spec.stream.videoRef, u"v1"_s);
    QCOMPARE(spec.stream.audioRef, audio);
    QCOMPARE(spec.stream.audioLanguage, audio == u"aDe"_s ? u"deu"_s : u"eng"_s);
    QStringList got;
    for (const StreamTrack& t : spec.stream.tracks)
        got << (t.type == StreamTrack::Type::Audio ? u"a:"_s : u"s:"_s) + t.ref;
    QCOMPARE(got, tracks);
}

void tst_frmDownload::unkeptTextTracksAreSaid()
{
    // A stream whose only subtitles are TTML: the dialog says none can be
    // kept, and why, instead of offering a choice that would save nothing.
    StreamDialog made(m_app, m_dir.path());
    frmDownload* dialog = made.dialog;
    JobScheduler& scheduler = made.scheduler;
    StreamOffer offer;
    offer.url = u"http://127.0.0.1:1/dash/m.mpd"_s;
    offer.kind = Playlists::Kind::Dash;
    offer.choices = {{u"1280x720"_s, u"v1"_s, u"a1"_s, 0, false, {}, {}}};
    offer.duration = 3723;
    offer.unkept = {u"Subtitles (de) in TTML cannot be kept: ffmpeg can neither convert TTML nor put it into MP4 or "
                    "Matroska."_s};
    dialog->setStream(offer, {});
    dialog->show();
    QVERIFY(dialog->chkSubtitles->isVisible());
    QVERIFY(!dialog->chkSubtitles->isEnabled());
    QVERIFY(!dialog->chkSubtitles->isChecked());
    QCOMPARE(dialog->chkSubtitles->text(), u"Subtitles: none that can be kept"_s);
    // Its length beside the quality, to tell a film from an advert.
    QVERIFY(dialog->lblLength->isVisible());
    QCOMPARE(dialog->lblLength->text(), u"1:02:03"_s);
    QVERIFY(dialog->lblLength->geometry().right() < dialog->width());
    QVERIFY(dialog->chkSubtitles->toolTip().contains(offer.unkept.first()));
    dialog->Download();
    QVERIFY(scheduler.model()->Record(scheduler.model()->KeyAt(0)).spec.stream.tracks.isEmpty());
}

QTEST_MAIN(tst_frmDownload)
#include "tst_frmdownload.moc"
