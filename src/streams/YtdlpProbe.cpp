/*
 * Runs yt-dlp -J on one page at a time and turns its exit into Found or Failed. Standard output is
 * kept whole and standard error is capped. Probe drops any earlier run first. Every end goes
 * through drop, which kills and deletes the process and removes the cookies file, and the null
 * m_tool it leaves makes late signals do nothing.
 */
#include "YtdlpProbe.h"

#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

YtdlpProbe::YtdlpProbe(QObject* parent) : QObject(parent) {}

YtdlpProbe::~YtdlpProbe()
{
    drop();
}

void YtdlpProbe::Probe(const QString& url, const Fields& fields)
{
    drop();
    m_url = url;
    QString why;
    if (!Ytdlp::AcceptableUrl(url, &why))
        return fail(u"yt-dlp: "_s + why);
    // setProgram overrides the lookup; without it, the environment is read again on every probe.
    const QString program = m_program.isEmpty() ? Ytdlp::Program() : m_program;
    if (program.isEmpty())
        return fail(Ytdlp::MissingText);
    bool failed = false;
    // A null file with failed still false means there are no cookies, and an empty file name is
    // then passed on.
    m_cookies = Ytdlp::WriteCookies(url, fields, &failed);
    if (failed)
        return fail(u"cannot write the page's cookies for yt-dlp"_s);
    m_out.clear();
    m_err.clear();
    auto* tool = new QProcess(this);
    m_tool = tool;
    connect(tool, &QProcess::readyReadStandardOutput, this, [this, tool] { m_out += tool->readAllStandardOutput(); });
    connect(tool, &QProcess::readyReadStandardError, this, [this, tool] {
        m_err += tool->readAllStandardError();
        // Only the last 64 KiB of standard error is kept, since the last error written is what
        // ErrorText reads.
        m_err = m_err.right(64 * 1024);
    });
    connect(tool, &QProcess::finished, this, &YtdlpProbe::finish);
    connect(tool, &QProcess::errorOccurred, this, [this, tool](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(u"yt-dlp could not be started: "_s + tool->errorString());
    });
    // The timer's context is the process, so deleting the process cancels the timer. If it fires
    // first, fail kills the tool that is still running.
    QTimer::singleShot(TimeoutMs, tool, [this] { fail(u"yt-dlp did not answer within %1 s"_s.arg(TimeoutMs / 1000)); });
    tool->start(program, Ytdlp::InfoArguments(url, m_cookies ? m_cookies->fileName() : QString()));
}

void YtdlpProbe::finish(int code, QProcess::ExitStatus status)
{
    if (!m_tool)
        return;
    m_out += m_tool->readAllStandardOutput();
    m_err += m_tool->readAllStandardError();
    // These are copied before drop because a slot connected to Found or Failed may call Probe
    // again, which clears m_out and m_err and replaces m_url.
    const QString url = m_url;
    const QByteArray out = m_out;
    const QString err = QString::fromUtf8(m_err);
    drop();
    if (status != QProcess::NormalExit || code != 0) {
        const QString text = Ytdlp::ErrorText(err);
        // A crash or a non-zero exit reports yt-dlp's own last error when it wrote one, and
        // otherwise the exit code.
        Q_EMIT Failed(url, text.isEmpty() ? u"yt-dlp ended with code %1"_s.arg(code) : text);
        return;
    }
    Ytdlp::Info info;
    QString why;
    if (!Ytdlp::ParseInfo(out, &info, &why)) {
        Q_EMIT Failed(url, u"yt-dlp: "_s + why);
        return;
    }
    Q_EMIT Found(url, info);
}

void YtdlpProbe::fail(const QString& why)
{
    const QString url = m_url;
    drop();
    // Never from inside Probe(): the caller hears of it from the event loop.
    QTimer::singleShot(0, this, [this, url, why] { Q_EMIT Failed(url, why); });
}

void YtdlpProbe::drop()
{
    if (QProcess* tool = m_tool) {
        m_tool = nullptr;
        tool->disconnect(this);
        // Only a running process is killed and waited for, for at most one second. deleteLater is
        // used because drop can run inside one of the process's own signals.
        if (tool->state() != QProcess::NotRunning) {
            tool->kill();
            tool->waitForFinished(1000);
        }
        tool->deleteLater();
    }
    m_cookies.reset(); // the file goes with it
}
