#pragma once

#include "desktop/ExtensionPresence.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Get started: what a new user needs before the first video, in one
// non-modal window (offers keep coming while it is open). Shown once at the
// first start, and later from the tray menu and the Guide page. It holds
// what to watch, where the extension stands in each browser, the proxy
// route's address, and the capture test. It only shows and asks: the main
// window applies the choice and runs the test.
class frmGetStarted : public QWidget
{
    Q_OBJECT
public:
    explicit frmGetStarted(QWidget* parent = nullptr);

    // The Sites setting as it is now.
    void setSites(const QString& sites);
    void setSitesError(const QString& text);
    void setBrowsers(const QList<ExtensionPresence::Status>& browsers);
    void setPacUrl(const QString& url);
    // running: the test goes on (the button waits); ok: a route delivered.
    void setTestResult(const QString& text, bool running, bool ok);

    QRadioButton* optEverySite = nullptr;
    QRadioButton* optSomeSites = nullptr;
    QLineEdit* txtSites = nullptr;
    QPushButton* cmdUseSites = nullptr;
    QLabel* lblSites = nullptr;
    QLabel* lblBrowsers = nullptr;
    QLineEdit* txtPac = nullptr;
    QPushButton* cmdCopyPac = nullptr;
    QPushButton* cmdTest = nullptr;
    QLabel* lblTest = nullptr;
    QPushButton* cmdClose = nullptr;

Q_SIGNALS:
    // The Sites value chosen: "*" for every site, else the keywords.
    void SitesChosen(const QString& sites);
    void TestRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A longer text wraps onto more lines: the window grows to show them.
    void growToFit();
};
