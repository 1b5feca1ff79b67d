// The new-download dialog on its own, offscreen: its folder chooser.

#include "controls/ComboXP.h"
#include "controls/TextEX.h"
#include "jobs/JobScheduler.h"
#include "settings/StringOperation.h"
#include "ui/frmDownload.h"
#include "ui/frmOptions.h"

#include <QFileDialog>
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

QTEST_MAIN(tst_frmDownload)
#include "tst_frmdownload.moc"
