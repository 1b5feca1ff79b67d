/*
 * Opens a file with the desktop's associated application, and centres windows. ShellOpen asks
 * xdg-mime in a background process for the default handler of the file's MIME type. An answer with
 * a desktop file leads to xdg-open, an empty answer to a program chooser. If xdg-mime cannot
 * start, xdg-open is tried directly.
 */
#include "DesktopActions.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QScreen>
#include <QUrl>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

// When xdg-open cannot be started, QDesktopServices gets the file URL instead.
void openWithDefault(const QString& path)
{
    // xdg-open is what the desktop itself uses; it gets the path as one
    // argument, never through a shell.
    if (!QProcess::startDetached(u"xdg-open"_s, {path}))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void chooseProgram(const QString& path, QWidget* parent)
{
    // The dialog is opened non-modally and deletes itself on close, so the call returns at once.
    // The chosen program gets the path as its only argument.
    auto* dialog = new QFileDialog(parent, u"Open With"_s, u"/usr/bin"_s);
    dialog->setObjectName(u"openWithDialog"_s);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, u"Open"_s);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [path](const QString& program) {
        if (!program.isEmpty())
            QProcess::startDetached(program, {path});
    });
    dialog->open();
}

} // namespace

void ShellOpen(const QString& path, QWidget* parent)
{
    // QMimeDatabase judges the type from the file's name and content.
    const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
    auto* query = new QProcess(parent);
    query->setProcessChannelMode(QProcess::SeparateChannels);
    // Empty, trimmed output means no default handler is associated. Each handler schedules the
    // process for deletion.
    QObject::connect(query, &QProcess::finished, query, [query, path, parent] {
        const QString desktopFile = QString::fromUtf8(query->readAllStandardOutput()).trimmed();
        query->deleteLater();
        if (desktopFile.isEmpty())
            chooseProgram(path, parent);
        else
            openWithDefault(path);
    });
    QObject::connect(query, &QProcess::errorOccurred, query, [query, path](QProcess::ProcessError e) {
        // Only a failure to start is handled here; other errors are left to the finished handler.
        if (e != QProcess::FailedToStart)
            return;
        // Without xdg-mime the association cannot be asked for: let the
        // desktop try its own way.
        query->deleteLater();
        openWithDefault(path);
    });
    query->start(u"xdg-mime"_s, {u"query"_s, u"default"_s, mime});
}

void CenterForm(QWidget* form)
{
    // Without the form's screen the primary one is used; with neither, the form stays where it is.
    const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // Centres on the whole screen geometry: on a screen at x 1920 that is 1920 wide, an 800-wide
    // form goes to x 2480.
    form->move(area.x() + (area.width() - form->width()) / 2,
               area.y() + (area.height() - form->height()) / 2);
}
