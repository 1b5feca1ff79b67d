#pragma once

#include <QFileDialog>
#include <QObject>
#include <QPointer>

class QWidget;

// Opens the standard open-file and folder dialogs without blocking: the
// answer arrives as a signal. A cancelled dialog answers with an empty text
// and raises no error.
class LumoCommonDialog : public QObject
{
    Q_OBJECT
public:
    explicit LumoCommonDialog(QWidget* owner);

    // filter: "description|pattern;pattern|description|pattern..."
    void ShowOpen(const QString& title, const QString& filter, const QString& startFolder);
    void ShowFolder(const QString& title, const QString& startFolder);
    // The dialog now open, if any (tests drive it through this).
    QFileDialog* currentDialog() const { return m_dialog; }

    // Turns "Video|*.flv;*.mp4|All|*.*" into Qt's "Video (*.flv *.mp4);;All (*.*)".
    static QString toQtFilter(const QString& filter);

Q_SIGNALS:
    void FileChosen(const QString& path);
    void FolderChosen(const QString& folder);

private:
    QFileDialog* open(const QString& title, const QString& startFolder);

    QWidget* m_owner;
    QPointer<QFileDialog> m_dialog;
};
