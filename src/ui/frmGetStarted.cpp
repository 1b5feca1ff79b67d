/*
 * Builds the non-modal Get started window as four titled groups (sites to watch, browsers, the
 * proxy address, the capture test) plus a Close button. The window decides nothing itself: the
 * owner pushes state in through the setters, and the buttons either emit SitesChosen or
 * TestRequested or act locally, as Copy does with the clipboard. Each setter that can change a
 * label's length calls growToFit, so the window is always tall enough for the wrapped text.
 */
#include "frmGetStarted.h"

#include "controls/Skin.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The Qt::Window flag makes this a separate top-level window even though it has a parent, so it
// gets its own frame and can stay open beside the main window.
frmGetStarted::frmGetStarted(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(u"Get started with Tarvolo"_s);
    setMinimumWidth(640);
    setStyleSheet(Skin::ToolTipRule);
    auto* layout = new QVBoxLayout(this);
    // Each call appends a titled box to the outer layout, in call order, and returns the box's
    // inner vertical layout for the caller to fill.
    const auto group = [this, layout](const QString& title) {
        auto* box = new QGroupBox(title, this);
        layout->addWidget(box);
        return new QVBoxLayout(box);
    };

    auto* watch = group(u"1. What to watch"_s);
    optEverySite = new QRadioButton(u"Every site"_s, this);
    optSomeSites = new QRadioButton(u"Only sites containing:"_s, this);
    txtSites = new QLineEdit(this);
    txtSites->setPlaceholderText(u"keywords, separated by semicolons"_s);
    cmdUseSites = new QPushButton(u"Use this choice"_s, this);
    lblSites = new QLabel(this);
    lblSites->setWordWrap(true);
    auto* some = new QHBoxLayout;
    some->addWidget(optSomeSites);
    some->addWidget(txtSites, 1);
    watch->addWidget(optEverySite);
    watch->addLayout(some);
    auto* use = new QHBoxLayout;
    use->addWidget(lblSites, 1);
    use->addWidget(cmdUseSites);
    watch->addLayout(use);

    auto* browsers = group(u"2. Your browsers"_s);
    lblBrowsers = new QLabel(this);
    lblBrowsers->setWordWrap(true);
    lblBrowsers->setTextFormat(Qt::RichText);
    lblBrowsers->setTextInteractionFlags(Qt::TextSelectableByMouse);
    browsers->addWidget(lblBrowsers);

    auto* proxy = group(u"3. The proxy route (HTTP pages, any browser)"_s);
    auto* proxyRow = new QHBoxLayout;
    auto* proxyText = new QLabel(u"Automatic proxy configuration URL:"_s, this);
    txtPac = new QLineEdit(this);
    txtPac->setReadOnly(true);
    cmdCopyPac = new QPushButton(u"Copy"_s, this);
    proxyRow->addWidget(proxyText);
    proxyRow->addWidget(txtPac, 1);
    proxyRow->addWidget(cmdCopyPac);
    proxy->addLayout(proxyRow);

    auto* test = group(u"4. Test capture"_s);
    auto* testRow = new QHBoxLayout;
    cmdTest = new QPushButton(u"Test capture"_s, this);
    lblTest = new QLabel(u"Opens a test page with a short clip in your default browser and says, within 10 s, "
                         "which route brought the clip to Tarvolo."_s,
                         this);
    lblTest->setWordWrap(true);
    testRow->addWidget(cmdTest);
    testRow->addWidget(lblTest, 1);
    test->addLayout(testRow);

    auto* bottom = new QHBoxLayout;
    cmdClose = new QPushButton(u"Close"_s, this);
    bottom->addStretch();
    bottom->addWidget(cmdClose);
    layout->addLayout(bottom);

    // The keyword box is editable only while "Only sites containing" is chosen; choosing "Every
    // site" greys it out.
    connect(optEverySite, &QRadioButton::toggled, txtSites, [this](bool every) { txtSites->setEnabled(!every); });
    connect(cmdUseSites, &QPushButton::clicked, this, [this] {
        // "*" is the value that stands for every site. Otherwise the typed text goes out only
        // trimmed, with no splitting or checks here; the owner's answer comes back through
        // setSites or setSitesError.
        const QString sites = optEverySite->isChecked() ? u"*"_s : txtSites->text().trimmed();
        if (sites.isEmpty()) {
            setSitesError(u"Name at least one site keyword, or choose \"Every site\"."_s);
            return;
        }
        Q_EMIT SitesChosen(sites);
    });
    connect(cmdCopyPac, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(txtPac->text()); });
    // The button's click is forwarded as TestRequested; the owner runs the test and reports back
    // through setTestResult.
    connect(cmdTest, &QPushButton::clicked, this, &frmGetStarted::TestRequested);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

void frmGetStarted::setSites(const QString& sites)
{
    // Commas and semicolons both separate entries, and a "*" entry anywhere means every site.
    // Entries shorter than two characters after trimming are dropped. For example "news, x;tv"
    // gives the keywords "news;tv", and "news;*" gives every site.
    QStringList keywords;
    bool every = false;
    for (const QString& site : QString(sites).replace(u',', u';').split(u';')) {
        if (site.trimmed() == u"*"_s)
            every = true;
        else if (site.trimmed().size() >= 2)
            keywords << site.trimmed();
    }
    optEverySite->setChecked(every);
    optSomeSites->setChecked(!every);
    // With every site chosen the keyword box keeps its previous text, so switching back to "Only
    // sites" still shows the old keywords.
    if (!every)
        txtSites->setText(keywords.join(u';'));
    // Clears the red colour that setSitesError may have left, so the "Now:" line shows in the
    // normal colour.
    lblSites->setStyleSheet({});
    lblSites->setText(every ? u"Now: every site is watched; a video on any site is offered."_s
                      : keywords.isEmpty()
                          ? u"Now: no site is watched, so nothing is offered."_s
                          : u"Now: only sites whose address contains %1 are watched; a video elsewhere is not "
                            "offered, and the Not offered list says so."_s.arg(keywords.join(u" or "_s)));
    growToFit();
}

void frmGetStarted::setSitesError(const QString& text)
{
    // The error replaces the "Now:" line in red until the next setSites clears it.
    lblSites->setStyleSheet(u"QLabel { color: #a02020; }"_s);
    lblSites->setText(text);
    growToFit();
}

void frmGetStarted::setBrowsers(const QList<ExtensionPresence::Status>& browsers)
{
    // An empty list gets a sentence pointing to the proxy route instead of an empty label.
    if (browsers.isEmpty()) {
        lblBrowsers->setText(u"No supported browser found in your home folder. Start your browser once, "
                             "then look here again; meanwhile the proxy route below works in any browser."_s);
        growToFit();
        return;
    }
    QString html;
    for (const ExtensionPresence::Status& s : browsers) {
        // Green for a connected extension, amber for every other state; names and texts are
        // HTML-escaped because the label renders rich text.
        const QString colour = s.state == ExtensionPresence::State::Connected ? u"#1d7a33"_s : u"#8a5a00"_s;
        html += u"<b>%1</b>: <span style=\"color:%2\">%3</span><br>"_s.arg(s.browser.name.toHtmlEscaped(), colour,
                                                                          s.text.toHtmlEscaped());
    }
    lblBrowsers->setText(html);
    growToFit();
}

void frmGetStarted::setPacUrl(const QString& url)
{
    txtPac->setText(url);
}

void frmGetStarted::setTestResult(const QString& text, bool running, bool ok)
{
    cmdTest->setEnabled(!running);
    // While running the label keeps the default colour; when the test ends it turns green for a
    // delivered route and red otherwise. The button stays disabled until running is false.
    lblTest->setStyleSheet(running ? QString() : ok ? u"QLabel { color: #1d7a33; }"_s : u"QLabel { color: #a02020; }"_s);
    lblTest->setText(text);
    growToFit();
}

void frmGetStarted::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Growing here covers text set before the window was first shown, when its width was not yet
    // final.
    growToFit();
}

void frmGetStarted::growToFit()
{
    // The labels' new heights are laid out now, not at the next turn of the
    // event loop, so that the window shows the whole text at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Word-wrapped labels make the layout height-for-width, so the height is asked for at the
    // current width; otherwise the plain size hint is used.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalSizeHint().height();
    // The window only grows, never shrinks, so a shorter text later leaves it at its larger size.
    if (height() < needed)
        resize(width(), needed);
}
