/*
 * Opens file and folder dialogs without blocking. Each Show call closes any dialog still open and
 * makes a new one that deletes itself when closed. The choice comes back through a signal, and a
 * cancel gives an empty text.
 */
#include "LumoCommonDialog.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

LumoCommonDialog::LumoCommonDialog(QWidget* owner) : QObject(owner), m_owner(owner) {}

QString LumoCommonDialog::toQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList entries;
    // Parts are read as description/pattern pairs. A trailing description with no patterns is
    // dropped, and an empty filter gives an empty result.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(u';', u' ');
        entries << u"%1 (%2)"_s.arg(parts.at(i), patterns.trimmed());
    }
    return entries.join(u";;"_s);
}

QFileDialog* LumoCommonDialog::open(const QString& title, const QString& startFolder)
{
    // Only one dialog stays open. The QPointer turns null once a closed dialog is deleted, so it
    // never points to a freed one.
    if (m_dialog)
        m_dialog->close();
    auto* dialog = new QFileDialog(m_owner, title, startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    return dialog;
}

void LumoCommonDialog::ShowOpen(const QString& title, const QString& filter,
                                const QString& startFolder)
{
    QFileDialog* dialog = open(title, startFolder);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(toQtFilter(filter));
    connect(dialog, &QFileDialog::fileSelected, this, &LumoCommonDialog::FileChosen);
    // Cancel answers with an empty path rather than with no signal.
    connect(dialog, &QFileDialog::rejected, this, [this] { Q_EMIT FileChosen(QString()); });
    dialog->open();
}

void LumoCommonDialog::ShowFolder(const QString& title, const QString& startFolder)
{
    QFileDialog* dialog = open(title, startFolder);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this, &LumoCommonDialog::FolderChosen);
    connect(dialog, &QFileDialog::rejected, this, [this] { Q_EMIT FolderChosen(QString()); });
    dialog->open();
}
