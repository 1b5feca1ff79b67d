/*
 * Runs one capture test at a time. Start draws a fresh token, clears the result and arms a
 * single-shot timer. Take sorts each captured text and records only what carries the current token
 * while the timer runs. The test ends through finish, either once both the proxy and an extension
 * route were seen or when the timer fires. Describe then turns the result into advice.
 */
#include "CaptureTest.h"

#include "ipc/Endpoint.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

CaptureTest::CaptureTest(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(TimeAllowedMs);
    connect(&m_timer, &QTimer::timeout, this, &CaptureTest::finish);
}

QUrl CaptureTest::Start(quint16 port)
{
    m_token.clear();
    // 16 characters drawn from 36, so a text from an earlier run, carrying its old token, is
    // swallowed by Take but never counted.
    for (int i = 0; i < 16; ++i)
        m_token += QChar(u"abcdefghijklmnopqrstuvwxyz0123456789"_s.at(QRandomGenerator::global()->bounded(36)));
    m_result = {};
    m_timer.start();
    return QUrl(u"http://127.0.0.1:%1%2%3/"_s.arg(port).arg(QLatin1StringView(tarvolo::ipc::kTestPathPrefix),
                                                         m_token));
}

bool CaptureTest::Take(const QString& text, const QString& browser)
{
    static const QString marker = QString::fromLatin1(tarvolo::ipc::kTestRouteMarker);
    static const QString prefix = QString::fromLatin1(tarvolo::ipc::kTestPathPrefix);
    const bool route = text.startsWith(marker);
    if (!route && !text.contains(prefix))
        return false;
    if (route) {
        // Only the capture proxy itself says these.
        const QStringList said = text.mid(marker.size()).trimmed().split(u' ');
        // After the marker, a route line reads "<kind> <token>". Outside a run, or with another
        // token, it still belongs to the test, so true is returned and nothing is recorded.
        if (!Running() || said.value(1) != m_token)
            return true;
        if (said.value(0) == u"page"_s)
            m_result.pageOpened = true;
        else if (said.value(0) == u"proxy"_s)
            m_result.proxy = true;
    } else {
        // A head of the test's clip or page that the extension saw (the proxy
        // reports none of its own test answers as heads).
        if (!Running() || !text.contains(prefix + m_token + u'/'))
            return true;
        const QString name = BrowserName(browser);
        // Each browser is listed once, however many heads it sends.
        if (!m_result.extension.contains(name))
            m_result.extension << name;
    }
    Q_EMIT Progress(m_result);
    // Both routes seen: nothing more to wait for.
    if (m_result.proxy && !m_result.extension.isEmpty())
        finish();
    return true;
}

void CaptureTest::finish()
{
    // Stopping first makes Running false by the time Finished is emitted; on a timeout the
    // single-shot timer has already stopped.
    m_timer.stop();
    Q_EMIT Finished(m_result);
}

QString CaptureTest::BrowserName(const QString& program)
{
    static const QList<QPair<QString, QString>> names = {
        {u"chromium"_s, u"Chromium"_s}, {u"chrome"_s, u"Google Chrome"_s}, {u"brave"_s, u"Brave"_s},
        {u"vivaldi"_s, u"Vivaldi"_s},   {u"msedge"_s, u"Microsoft Edge"_s}, {u"opera"_s, u"Opera"_s},
        {u"firefox"_s, u"Firefox"_s},
    };
    // The first prefix that matches, ignoring case, names the browser: "chrome-beta" gives "Google
    // Chrome" and "firefox-esr" gives "Firefox".
    for (const auto& [start, name] : names) {
        if (program.startsWith(start, Qt::CaseInsensitive))
            return name;
    }
    return program.isEmpty() ? u"a browser"_s : program;
}

QString CaptureTest::Describe(const Result& result, const QString& pacUrl, bool captureOn)
{
    if (!captureOn)
        return u"Capture is off: turn on \"Enable video monitor engine\" in the tray menu, then test again."_s;
    QStringList said;
    if (!result.extension.isEmpty())
        said << u"The extension delivered the test clip in %1: HTTPS and HTTP pages are seen."_s.arg(
                    result.extension.join(u", "_s));
    if (result.proxy)
        said << u"The proxy route delivered the test clip: HTTP pages are seen through %1."_s.arg(pacUrl);
    // Any route counts as success. When only the proxy delivered, the message adds that HTTPS
    // pages still need the extension.
    if (result.ok()) {
        if (result.extension.isEmpty())
            said << u"HTTPS pages need the extension: install the Tarvolo package and restart the browser."_s;
        return said.join(u' ');
    }
    // A failure is told by how far the test got: either no page opened, or the page opened but its
    // clip reached no route.
    if (!result.pageOpened)
        return u"The browser did not open the test page within 10 s. Open the test page's address in your "
               "browser yourself, then test again."_s;
    return u"The test page opened, but no route delivered its clip. Fix: restart the browser so that it loads "
           "the Tarvolo extension (with the Tarvolo package installed nothing else is needed; if the browser "
           "asks, accept it), or set its automatic proxy configuration URL to %1 for HTTP pages."_s.arg(pacUrl);
}
