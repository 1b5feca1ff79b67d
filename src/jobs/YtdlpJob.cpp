/*
 * Runs yt-dlp as a child process to download one format of a page into the job's file, then hands
 * the result to the shared conversion step. start checks the URL, program and folder, writes a
 * temporary cookies file and launches the tool with an argument list. onOutput turns each complete
 * stdout line into a progress report, while stderr is kept for the failure text. onFinished either
 * fails the job, emits Released after a stop, or passes the final size to fetched. stop terminates
 * the tool and arms m_kill, and the cookies file lives only while a run needs it.
 */
#include "YtdlpJob.h"

#include "ConversionStep.h"
#include "streams/Ytdlp.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

using namespace Qt::StringLiterals;

YtdlpJob::YtdlpJob(const Spec& spec, QObject* parent)
    : ConvertingJob(spec.appFolder, spec.deleteOriginal, parent), m_spec(spec)
{
    // Armed by stop() after terminate(); if the tool has not left within LeaveMs, it is killed.
    m_kill.setSingleShot(true);
    m_kill.setInterval(LeaveMs);
    connect(&m_kill, &QTimer::timeout, this, [this] {
        if (m_tool && m_tool->state() != QProcess::NotRunning)
            m_tool->kill();
    });
    setConversionDelay(spec.settings.conversionDelayMs, 1000);
}

YtdlpJob::~YtdlpJob()
{
    if (m_tool) {
        // Disconnecting first means the kill below cannot reach onFinished or the error handlers
        // on an object being destroyed.
        m_tool->disconnect(this);
        m_tool->kill();
        // Waits at most a second so destruction cannot hang on a stuck tool.
        m_tool->waitForFinished(1000);
    }
    dropCookies();
}

QString YtdlpJob::cookiesFile() const
{
    return m_cookies ? m_cookies->fileName() : QString();
}

void YtdlpJob::start()
{
    // Connecting is reported before any check, so the row changes at once even when start then
    // fails.
    Progress p;
    p.state = JobState::Connecting;
    if (!m_spec.version.isEmpty())
        p.note = u"yt-dlp %1"_s.arg(m_spec.version);
    report(p);
    QString why;
    if (!Ytdlp::AcceptableUrl(m_spec.url, &why)) {
        // Every early failure is queued with a zero-delay timer, so failWith runs from the event
        // loop after start() has returned, not inside the caller's call.
        QTimer::singleShot(0, this, [this, why] { failWith(JobError::make(ErrorKind::BadUrl, u"yt-dlp: "_s + why)); });
        return;
    }
    const QString program = m_spec.program.isEmpty() ? Ytdlp::Program() : m_spec.program;
    if (program.isEmpty()) {
        QTimer::singleShot(0, this, [this] { failWith(JobError::make(ErrorKind::WriteFailed, Ytdlp::MissingText)); });
        return;
    }
    if (!QDir().mkpath(m_spec.folder)) {
        QTimer::singleShot(0, this, [this] {
            failWith(JobError::make(ErrorKind::WriteFailed, u"cannot make the folder %1"_s.arg(m_spec.folder)));
        });
        return;
    }
    // The page's cookies, for this run only.
    bool failed = false;
    // failed is set separately from the returned pointer, so a null file with failed false just
    // means the run goes without cookies.
    m_cookies = Ytdlp::WriteCookies(m_spec.url, m_spec.settings.requestHeaders, &failed);
    if (failed) {
        QTimer::singleShot(0, this, [this] {
            failWith(JobError::make(ErrorKind::WriteFailed, u"cannot write the page's cookies for yt-dlp"_s));
        });
        return;
    }
    // The tool gets these arguments as a list; the program path is never passed through a shell.
    QStringList args = Ytdlp::DownloadArguments(m_spec.url, m_spec.formatId, originalFile(), cookiesFile());
    // The speed limit as it is now (yt-dlp reads it once).
    if (const qint64 limit = speedLimit()->effectiveRate(); limit > 0)
        args = QStringList{u"--limit-rate"_s, QString::number(limit)} + args;
    m_tool = new QProcess(this);
    m_tool->setProcessChannelMode(QProcess::SeparateChannels);
    connect(m_tool, &QProcess::readyReadStandardOutput, this, &YtdlpJob::onOutput);
    connect(m_tool, &QProcess::readyReadStandardError, this, [this] {
        m_errors += m_tool->readAllStandardError();
        // Keeps only the last MostErrorBytes, as the tool's final messages carry the reason for a
        // failure.
        if (m_errors.size() > MostErrorBytes)
            m_errors = m_errors.right(MostErrorBytes);
    });
    connect(m_tool, &QProcess::finished, this, &YtdlpJob::onFinished);
    connect(m_tool, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failure to start is handled here; a crash or exit reaches onFinished through
        // finished.
        if (error == QProcess::FailedToStart)
            failWith(JobError::make(ErrorKind::WriteFailed, u"yt-dlp could not be started: %1"_s.arg(m_tool->errorString())));
    });
    m_tool->start(program, args);
}

void YtdlpJob::onOutput()
{
    m_pending += m_tool->readAllStandardOutput();
    qsizetype end = 0;
    // Output arrives in arbitrary chunks, so only up to each newline is parsed and the rest waits
    // in m_pending.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        Ytdlp::Progress progress;
        if (!Ytdlp::ParseProgress(line, &progress))
            continue;
        // Starts from the last report so fields the tool does not give are kept.
        Progress p = m_progress;
        p.state = JobState::Downloading;
        p.bytesDone = progress.done;
        // Without a known total, percent and expected size stay as they were.
        if (progress.total > 0) {
            p.bytesExpected = progress.total;
            p.total = progress.total;
            // Clamped to 0..100, e.g. 150 done of 100 reads 100.
            p.percent = int(qBound(qint64(0), progress.done * 100 / progress.total, qint64(100)));
        }
        // Divided by 1000, e.g. 2500000 becomes 2500; a negative speed means unknown and maps to
        // -1.
        p.speed = progress.speed >= 0 ? int(progress.speed / 1000.0) : -1;
        report(p);
    }
    // A buffer this large with no newline is dropped so it cannot grow without bound.
    if (m_pending.size() > 64 * 1024)
        m_pending.clear(); // no line is that long
}

void YtdlpJob::onFinished(int code, QProcess::ExitStatus status)
{
    m_kill.stop();
    // The tool has exited and written any cookies back, so the file can go now.
    dropCookies();
    // After stop() this exit was asked for, so it is not reported as a failure.
    if (stopped()) {
        Q_EMIT Released();
        return;
    }
    // A clean exit code is not enough: the expected file must also be there.
    if (status != QProcess::NormalExit || code != 0 || !QFileInfo(originalFile()).isFile()) {
        QString text = Ytdlp::ErrorText(QString::fromUtf8(m_errors));
        if (text.isEmpty())
            text = status == QProcess::NormalExit ? u"yt-dlp ended with code %1"_s.arg(code) : u"yt-dlp crashed"_s;
        // An old yt-dlp is the likeliest reason a page that plays cannot be read.
        if (!m_spec.staleText.isEmpty())
            text += (text.endsWith(u'.') ? u" "_s : u". "_s) + m_spec.staleText;
        // Appended with a separator, e.g. "Unsupported URL" becomes "Unsupported URL. " followed
        // by staleText.
        failWith(JobError::make(ErrorKind::Network, text));
        return;
    }
    Progress p = m_progress;
    // The final size is taken from the file on disk, not from the last parsed line.
    p.bytesDone = QFileInfo(originalFile()).size();
    p.bytesExpected = p.bytesDone;
    p.speed = -1;
    p.percent = 100;
    fetched(p, m_spec.format, originalFile(), m_spec.folder, m_spec.outputFile);
}

void YtdlpJob::abandon(Progress& last)
{
    dropCookies();
    last.state = JobState::Failed;
}

// markStopped comes first so the exit that terminate() causes is handled by the stopped branch in
// onFinished.
void YtdlpJob::stop()
{
    if (stopped())
        return;
    markStopped();
    tmrConvert.stop();
    if (m_tool && m_tool->state() != QProcess::NotRunning) {
        // It keeps its parts; Released comes once it has left, and the
        // cookies file goes then: yt-dlp writes its cookies back as it leaves.
        m_tool->terminate();
        m_kill.start();
        return;
    }
    // With no tool running, a running conversion is stopped instead, and the cookies stay
    // untouched.
    if (m_conversion->started()) {
        m_conversion->Stop();
        return;
    }
    dropCookies();
    // Released is queued so it arrives after stop() returns, as in the other stop paths.
    QTimer::singleShot(0, this, &Job::Released);
}

void YtdlpJob::dropCookies()
{
    m_cookies.reset(); // the file goes with it
}
