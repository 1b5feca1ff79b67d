#pragma once

#include "desktop/NativeHostSetup.h"

#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QPair>

// The guide page's "Browser connection" panel: for each browser found in
// the home folder, where its host manifest stands; when the extension last
// reported; and how HTTP pages reach the capture proxy.
class BrowserPanel : public QLabel
{
public:
    explicit BrowserPanel(QWidget* parent = nullptr);

    // The host manifests as the last look at the home folder left them.
    void setResults(const QList<NativeHostSetup::Result>& results);
    const QList<NativeHostSetup::Browser>& browsersFound() const { return m_browsersFound; }
    // The panel's text from the results and what the program knows now.
    void refresh(const QDateTime& extensionSeen, const QString& extensionOrigin, const QString& capturePort);

private:
    QList<QPair<QString, QString>> m_lines; // browser, state
    QList<NativeHostSetup::Browser> m_browsersFound;
};
