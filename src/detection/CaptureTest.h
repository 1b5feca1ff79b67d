#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

// The capture test: proves that a browser's requests reach Tarvolo, and by
// which route. Start gives the address of a test page the capture proxy
// serves itself; the page asks for a short clip twice, once where the
// extension sees it and once where only the proxy route reaches. Every
// captured text passes Take first: what belongs to the test (of this run or
// an earlier one) is taken here and never offered. Within the time allowed
// the test ends with what it saw and, when a route is missing, the fix.
class CaptureTest : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        bool pageOpened = false;
        bool proxy = false;
        QStringList extension; // the browsers whose extension delivered the clip
        bool ok() const { return proxy || !extension.isEmpty(); }
    };
    static constexpr int TimeAllowedMs = 10000;

    explicit CaptureTest(QObject* parent = nullptr);

    // A new test on the capture proxy's port: the test page's address.
    QUrl Start(quint16 port);
    bool Running() const { return m_timer.isActive(); }
    const Result& result() const { return m_result; }

    // True when the text belongs to a capture test; browser is the program
    // name the extension's host said hello with.
    bool Take(const QString& text, const QString& browser);

    // What a result means, in a sentence or two; pacUrl for the fix.
    static QString Describe(const Result& result, const QString& pacUrl, bool captureOn);
    // "Chromium" for "chromium", and the like.
    static QString BrowserName(const QString& program);

Q_SIGNALS:
    // A route was seen (Running still true): the window may show it at once.
    void Progress(const CaptureTest::Result& result);
    void Finished(const CaptureTest::Result& result);

private:
    void finish();

    QString m_token;
    Result m_result;
    QTimer m_timer;
};
