/*
 * A rich-text label for the browser connection. setResults() stores one line per browser from the
 * host-manifest results. refresh() builds the text from those lines, the extension's last report
 * and the capture port. New results only show after the next refresh().
 */
#include "BrowserPanel.h"

#include "controls/Skin.h"

using namespace Qt::StringLiterals;

BrowserPanel::BrowserPanel(QWidget* parent) : QLabel(parent)
{
    setObjectName(u"browserPanel"_s);
    setWordWrap(true);
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Skin's tooltip rule is appended to the label's own style.
    setStyleSheet(u"QLabel { background: white; border: 1px solid #c5d5e8; border-radius: 6px;"
                  " padding: 6px; color: #333d48; }"_s + Skin::ToolTipRule);
}

void BrowserPanel::setResults(const QList<NativeHostSetup::Result>& results)
{
    // Both lists are cleared so each call replaces the results rather than adding to them.
    m_lines.clear();
    m_browsersFound.clear();
    for (const NativeHostSetup::Result& r : results) {
        m_browsersFound << r.browser;
        QString state;
        // Each result gets one of three state texts, with the manifest path where one applies.
        switch (r.state) {
        case NativeHostSetup::Result::Written:
            state = u"host manifest ready at "_s + r.manifestPath;
            break;
        case NativeHostSetup::Result::Removed:
            state = u"no host program to point at; manifest removed"_s;
            break;
        case NativeHostSetup::Result::Failed:
            state = u"cannot write "_s + r.manifestPath + u": "_s + r.error;
            break;
        }
        // The sandbox note is added after whichever state text was chosen.
        if (r.browser.sandboxed)
            state += u" (a sandboxed browser cannot start the host outside its sandbox)"_s;
        m_lines.append({r.browser.name, state});
    }
}

void BrowserPanel::refresh(const QDateTime& extensionSeen, const QString& extensionOrigin, const QString& capturePort)
{
    QString html = u"<b>Browser connection</b><br>"_s;
    if (m_lines.isEmpty())
        html += u"No supported browser found in your home folder.<br>"_s;
    // Names and states are HTML-escaped because the label renders rich text, and paths may contain
    // < or &.
    for (const auto& [browser, state] : std::as_const(m_lines))
        html += browser.toHtmlEscaped() + u": "_s + state.toHtmlEscaped() + u"<br>"_s;
    // Only the time of day of the last report is shown.
    html += extensionSeen.isValid()
                ? u"The extension last reported at %1 (%2).<br>"_s.arg(extensionSeen.toString(u"HH:mm:ss"_s),
                                                                 extensionOrigin.toHtmlEscaped())
                : u"The extension has not connected yet.<br>"_s;
    html += u"HTTPS pages: the Tarvolo package adds the extension to Chromium, Chrome and Firefox at their next "
            "start (Get started says where each stands). HTTP pages: set the browser's automatic proxy "
            "configuration URL to http://127.0.0.1:%1/tarvolo.pac (or its HTTP proxy to 127.0.0.1, port %1)."_s
                .arg(capturePort);
    setText(html);
}
