// The ffmpeg check at start: which presets the installed ffmpeg can make,
// read from its encoder list, and how both format choosers show it.
#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "convert/EncoderCheck.h"
#include "convert/Presets.h"
#include "ui/frmConvertnew.h"
#include "jobs/JobScheduler.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// ffmpeg's legend, printed before the encoder rows; parsesTheEncoderList shows that these lines
// alone give no encoders, so each fake list starts with it.
const QByteArray kLegend = "Encoders:\n V..... = Video\n A..... = Audio\n ------\n";

// An ffmpeg that knows only the encoders given.
QString fakeFfmpeg(const QString& folder, const QStringList& encoders)
{
    QByteArray list = kLegend;
    // Each name becomes a row shaped like ffmpeg's: flags, then the name, then a description; the
    // flags are the same for every row.
    for (const QString& e : encoders)
        list += " V....D " + e.toUtf8() + "              some encoder\n";
    const QString path = folder + u"/ffmpeg"_s;
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // The quoted delimiter 'END' stops the shell from expanding anything in the list, so the
    // script prints it word for word whatever arguments it gets; if the file cannot be opened, the
    // function returns an empty path.
    script.write("#!/bin/sh\ncat <<'END'\n" + list + "END\n");
    script.close();
    // Owner read, write and execute: without ExeOwner, EncoderCheck could not run the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// findText gives -1 for a text not in the combo, which counts as not enabled; the item lookup
// relies on the combo's model being a QStandardItemModel.
bool enabled(const QComboBox* combo, const QString& text)
{
    const auto* model = qobject_cast<const QStandardItemModel*>(combo->model());
    const int row = combo->findText(text);
    return row >= 0 && model->item(row)->isEnabled();
}

// These strings must match the Presets format list exactly, since Lookup, Usable and findText all
// compare whole texts.
const QString kMp3 = u"MP3 - MPEG Layer-3 Audio (*.mp3)"_s;
const QString kXvid = u"AVI - XviD Video Standard (*.avi)"_s;
const QString kDivx = u"AVI - DivX Video Standard (*.avi)"_s;

} // namespace

class tst_EncoderCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void parsesTheEncoderList();
    void encodersOfPresets_data();
    void encodersOfPresets();
    void debiansFfmpegMakesEveryPreset();
    void missingEncodersGreyOutTheirFormats();
    void withoutFfmpegTheDialogsSayWhatToInstall();

private:
    // Holds the fake HOME, the app folder and the settings file for the whole run.
    QTemporaryDir m_dir;
    // Ends in a slash, so m_app + "setting.ini" is a path inside it.
    QString m_app;
};

void tst_EncoderCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // HOME points at the temporary folder before any dialog is built, so settings and other
    // per-user files are read and written there.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    m_app = m_dir.filePath(u"app/"_s);
    QVERIFY(QDir().mkpath(m_app));
    QFile ini(m_app + u"setting.ini"_s);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The download location lies inside the temporary folder too.
    ini.write("[Download]\nDefault location=" + QFile::encodeName(m_dir.path()) + "/\n");
}

void tst_EncoderCheck::parsesTheEncoderList()
{
    const QByteArray output = kLegend + " V....D libx264              libx264 H.264 / AVC\n"
                                        " A....D aac                  AAC (Advanced Audio Coding)\n"
                                        " S..... ass                  ASS (Advanced SubStation Alpha) subtitle\n"
                                        "garbage line\n";
    // The subtitle encoder ass is kept as well as the video and audio ones, and the garbage line
    // adds nothing.
    QCOMPARE(EncoderCheck::ParseEncoders(output), (QSet<QString>{u"libx264"_s, u"aac"_s, u"ass"_s}));
    // The legend's letters are no encoders.
    QVERIFY(EncoderCheck::ParseEncoders(kLegend).isEmpty());
}

void tst_EncoderCheck::encodersOfPresets_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QList<QStringList>>("encoders");
    // Each inner list holds the choices for one stream, and any one encoder in it is enough: DivX
    // needs mpeg4 for video and libmp3lame for audio.
    QTest::newRow("DivX: the first word of the codec") << kDivx
                                                        << QList<QStringList>{{u"mpeg4"_s}, {u"libmp3lame"_s}};
    QTest::newRow("libfaac is made by aac") << u"MOV - QuickTime Standard (*.mov)"_s
                                            << QList<QStringList>{{u"mpeg4"_s}, {u"aac"_s}};
    // For 3GP audio, either libopencore_amrnb or aac will do.
    QTest::newRow("AMR, else aac") << u"Mobile Phone 3GP Video Standard (*.3gp)"_s
                                   << QList<QStringList>{{u"h263"_s}, {u"libopencore_amrnb"_s, u"aac"_s}};
    QTest::newRow("audio only") << kMp3 << QList<QStringList>{{u"libmp3lame"_s}};
}

void tst_EncoderCheck::encodersOfPresets()
{
    QFETCH(QString, preset);
    QFETCH(QList<QStringList>, encoders);
    // Lookup's result is dereferenced, so each preset text in the table must be one Presets knows.
    QCOMPARE(EncoderCheck::EncodersOf(*Presets::Lookup(preset)), encoders);
}

void tst_EncoderCheck::debiansFfmpegMakesEveryPreset()
{
    EncoderCheck check;
    QSignalSpy ready(&check, &EncoderCheck::Ready);
    // With no path, Start uses the installed ffmpeg; the test expects it to make every row of
    // FormatList and prints Why for a row that fails.
    check.Start();
    QVERIFY(ready.wait(20000));
    QVERIFY(check.FfmpegFound());
    for (const QString& row : Presets::FormatList())
        QVERIFY2(check.Usable(row), qPrintable(row + u": "_s + check.Why(row)));
}

void tst_EncoderCheck::missingEncodersGreyOutTheirFormats()
{
    QTemporaryDir bin;
    EncoderCheck check;
    QSignalSpy ready(&check, &EncoderCheck::Ready);
    // Everything but libmp3lame and libxvid.
    check.Start(fakeFfmpeg(bin.path(), {u"mpeg4"_s, u"mpeg1video"_s, u"mpeg2video"_s, u"wmv2"_s, u"wmav2"_s, u"flv"_s,
                                        u"h263"_s, u"mp2"_s, u"aac"_s, u"pcm_s16le"_s, u"ac3"_s}));
    QVERIFY(ready.wait(10000));
    QVERIFY(!check.Usable(kMp3));
    QVERIFY(!check.Usable(kXvid));
    QVERIFY(check.Usable(u"WAV - Waveform Audio (*.wav)"_s));
    QVERIFY(check.Usable(u"Mobile Phone 3GP Video Standard (*.3gp)"_s)); // aac stands in for AMR
    // Why names the missing encoder, giving the user something to install.
    QVERIFY(check.Why(kMp3).startsWith(u"Needs the encoder libmp3lame"_s));

    frmOptions options(m_app, m_app + u"setting.ini"_s, m_dir.path());
    JobScheduler scheduler;
    // The download dialog gets the check in its set-up, so its format combo greys rows as it
    // fills.
    auto* download = new frmDownload({options.settings(), &options.mINI, &scheduler, m_app, m_dir.path() + u'/', {}, &check});
    // Port 1 on the loopback address, so nothing is fetched; the .flv ending sets the text of the
    // Original Format row.
    download->lblURL->setText(u"http://127.0.0.1:1/clip.flv"_s);
    QComboBox* formats = download->ComboConvertType;
    // DivX has mpeg4 but not libmp3lame, and a single missing stream encoder is enough to disable
    // the row.
    QVERIFY(!enabled(formats, kDivx)); // needs libmp3lame
    QVERIFY(!enabled(formats, kXvid));
    QVERIFY(enabled(formats, u"WAV - Waveform Audio (*.wav)"_s));
    QVERIFY(enabled(formats, u"Original Format(No Conversion)(*.flv)"_s));
    // The tooltip of a disabled row names the missing encoder.
    QVERIFY(qobject_cast<QStandardItemModel*>(formats->model())->item(formats->findText(kXvid))->toolTip().contains(u"libxvid"_s));
    // Picked anyway (by keyboard or code), it is not taken.
    download->ComboConvertType->setListIndex(formats->findText(u"WAV - Waveform Audio (*.wav)"_s));
    // After WAV is picked, a greyed row chosen by index is refused, so Text stays WAV.
    download->ComboConvertType->setListIndex(formats->findText(kXvid));
    QCOMPARE(download->ComboConvertType->Text(), u"WAV - Waveform Audio (*.wav)"_s);
    // ffmpeg was found, so the notice about it stays hidden.
    QVERIFY(download->lblFfmpeg->isHidden());
    delete download;

    frmConvertnew convert(options.settings(), m_app);
    // The convert dialog gets the check only after it is built, through setEncoders.
    convert.setEncoders(&check);
    QVERIFY(!enabled(convert.ComboConvertType, kMp3));
    QVERIFY(enabled(convert.ComboConvertType, u"AC3 - Dolby Digital AC-3 (*.ac3)"_s));
    QVERIFY(convert.lblFfmpeg->isHidden());
}

void tst_EncoderCheck::withoutFfmpegTheDialogsSayWhatToInstall()
{
    // Points the check at an ffmpeg that does not exist; the variable is unset once Ready arrives,
    // so later checks see the normal lookup.
    qputenv("TARVOLO_FFMPEG", QFile::encodeName(m_dir.filePath(u"no/ffmpeg"_s)));
    EncoderCheck check;
    QSignalSpy ready(&check, &EncoderCheck::Ready);
    check.Start();
    QVERIFY(ready.wait(5000));
    qunsetenv("TARVOLO_FFMPEG");
    QVERIFY(!check.FfmpegFound());
    frmOptions options(m_app, m_app + u"setting.ini"_s, m_dir.path());
    frmConvertnew convert(options.settings(), m_app);
    convert.setEncoders(&check);
    QVERIFY(!convert.lblFfmpeg->isHidden());
    QVERIFY2(convert.lblFfmpeg->text().contains(u"sudo apt install ffmpeg libavcodec-extra"_s),
             qPrintable(convert.lblFfmpeg->text()));
    // With no ffmpeg, every format row is disabled; separators are not format rows, so they are
    // skipped.
    for (const QString& row : Presets::FormatList()) {
        if (!Presets::IsSeparator(row))
            QVERIFY2(!enabled(convert.ComboConvertType, row), qPrintable(row));
    }
    // Convert with a format that cannot be made says why and hands on nothing.
    QSignalSpy requested(&convert, &frmConvertnew::ConvertRequested);
    QFile input(m_dir.filePath(u"input.flv"_s));
    QVERIFY(input.open(QIODevice::WriteOnly) && input.write("flv") == 3);
    input.close();
    convert.txtInputFile->setText(input.fileName());
    // Convert is called with a real input file, so only the unusable format can stop it.
    convert.Convert();
    QVERIFY(requested.isEmpty());
    QVERIFY(!convert.lblWhy->isHidden());
    QVERIFY2(convert.lblWhy->text().contains(u"sudo apt install ffmpeg libavcodec-extra"_s),
             qPrintable(convert.lblWhy->text()));
    // Only input.flv is left in the folder, so the refused Convert created no output file.
    QCOMPARE(QDir(m_dir.path()).entryList({u"input*"_s}), QStringList{u"input.flv"_s}); // no output reserved
    JobScheduler scheduler;
    auto* download = new frmDownload({options.settings(), &options.mINI, &scheduler, m_app, m_dir.path() + u'/', {}, &check});
    download->lblURL->setText(u"http://127.0.0.1:1/clip.mp4"_s);
    QVERIFY(!download->lblFfmpeg->isHidden());
    // Keeping the original format needs no encoder, so downloads still offer it without ffmpeg.
    QVERIFY(enabled(download->ComboConvertType, u"Original Format(No Conversion)(*.mp4)"_s));
    QVERIFY(!enabled(download->ComboConvertType, kMp3));
    delete download;
}

QTEST_MAIN(tst_EncoderCheck)
#include "tst_encodercheck.moc"
