/*
 * Checks ShellOpen and CenterForm against a real xdg-open. initTestCase builds a throwaway XDG
 * config and data tree. In it go a shell script that writes its first argument to a record file, a
 * desktop entry that starts the script, and a mimeapps.list that makes that entry the default for
 * text/plain. The open tests then expect one of two results: the script receives the whole path,
 * or a visible QFileDialog named openWithDialog appears, which the helper finds among the
 * top-level widgets. Both tests depend on the environment that initTestCase sets, so it must run
 * first.
 */
#include "ui/DesktopActions.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

// ShellOpen against a real xdg-open and xdg-mime, with the desktop's
// associations kept in temporary XDG folders.
class tst_DesktopActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void opensWithTheAssociatedProgram();
    void unassociatedTypeOffersAChoice();
    void centerForm();

private:
    QFileDialog* openWithDialog() const;

    // Root of the config and data folders, the recorder script and its record; QTemporaryDir
    // removes it all when the test object goes.
    QTemporaryDir m_xdg;
    // Where the recorder writes the argument it was started with; read back by
    // opensWithTheAssociatedProgram.
    QString m_record;
};

void tst_DesktopActions::initTestCase()
{
    QVERIFY(m_xdg.isValid());
    const QString config = m_xdg.path() + u"/config"_s;
    const QString data = m_xdg.path() + u"/data"_s;
    QVERIFY(QDir().mkpath(config) && QDir().mkpath(data + u"/applications"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_DATA_DIRS", "/usr/share"); // the shared MIME database
    // With no desktop named, xdg-open cannot recognise one and falls back to its generic handling,
    // which reads the mimeapps.list written below.
    qputenv("XDG_CURRENT_DESKTOP", "");
    qunsetenv("DESKTOP_SESSION");
    qunsetenv("KDE_FULL_SESSION");
    qunsetenv("GNOME_DESKTOP_SESSION_ID");
    qputenv("DISPLAY", ":0"); // xdg-open consults associations only "with a display"

    // A program that records the argument it was started with.
    m_record = m_xdg.path() + u"/opened.txt"_s;
    const QString recorder = m_xdg.path() + u"/recorder.sh"_s;
    QFile script(recorder);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // printf '%s' writes the argument with no trailing newline, so the record compares equal to
    // the path exactly; the quoted "$1" keeps spaces and quotes in it.
    script.write("#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(m_record) + "\"\n");
    script.close();
    // Without ExeOwner the desktop entry's Exec line could not start the script.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QFile desktop(data + u"/applications/tarvolo-recorder.desktop"_s);
    QVERIFY(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                  QFile::encodeName(recorder) + " %f\nMimeType=text/plain;\n");
    desktop.close();
    QFile mimeapps(config + u"/mimeapps.list"_s);
    QVERIFY(mimeapps.open(QIODevice::WriteOnly));
    // The QFile destructor closes and flushes this file at the end of the function.
    mimeapps.write("[Default Applications]\ntext/plain=tarvolo-recorder.desktop\n");
}

QFileDialog* tst_DesktopActions::openWithDialog() const
{
    // Returns the first visible match, or nullptr when there is none, which the tests read as "no
    // choice offered".
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w);
            d && d->objectName() == u"openWithDialog"_s && d->isVisible())
            return d;
    }
    return nullptr;
}

void tst_DesktopActions::opensWithTheAssociatedProgram()
{
    // A name a shell would act on must reach the program whole.
    const QString file = m_xdg.path() + u"/notes $(touch pwned) 'q'.txt"_s;
    QFile text(file);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("plain words\n");
    text.close();

    QWidget owner;
    ShellOpen(file, &owner);
    const auto recorded = [this] {
        QFile record(m_record);
        return record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()) : QString();
    };
    // Polled for up to 10 s because the program starts asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(recorded(), file, 10000);
    QVERIFY(!QFile::exists(u"pwned"_s));
    QVERIFY(!openWithDialog());
}

void tst_DesktopActions::unassociatedTypeOffersAChoice()
{
    const QString file = m_xdg.path() + u"/data.bin"_s;
    QFile binary(file);
    QVERIFY(binary.open(QIODevice::WriteOnly));
    // Every byte value from 0 to 255, so the content is not plain text and the text/plain
    // association does not apply.
    for (int i = 0; i < 256; ++i)
        binary.putChar(char(i));
    binary.close();

    QWidget owner;
    ShellOpen(file, &owner);
    QTRY_VERIFY_WITH_TIMEOUT(openWithDialog(), 10000);
    // Rejecting closes the dialog so it does not linger into later tests.
    openWithDialog()->reject();
}

void tst_DesktopActions::centerForm()
{
    QWidget form;
    form.resize(200, 100);
    CenterForm(&form);
    const QRect screen = form.screen()->geometry();
    // The 1-pixel tolerance allows for integer halving when the screen and form sizes differ by an
    // odd number.
    QVERIFY(qAbs(form.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(form.geometry().center().y() - screen.center().y()) <= 1);
}

QTEST_MAIN(tst_DesktopActions)
#include "tst_desktopactions.moc"
