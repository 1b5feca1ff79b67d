#include "DownloadJob.h"

#include "ConversionStep.h"
#include "transfer/DownloaderIII.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

DownloadJob::DownloadJob(const Spec& spec, QObject* parent)
    : ConvertingJob(spec.appFolder, spec.deleteOriginal, parent), FileKey(spec.key), IsResume(spec.isResume),
      strTargetFolder(spec.folder), strTargetName(spec.name), Downloader2(new DownloaderIII(this, spec.network)), m_spec(spec)
{
    if (spec.settings.inactivityMs > 0)
        Downloader2->setInactivityTimeout(spec.settings.inactivityMs);
    Downloader2->setSpeedLimit(speedLimit());
    setConversionDelay(spec.settings.conversionDelayMs, DefaultConversionDelayMs);
    connect(Downloader2, &DownloaderIII::DownloadProgress, this, &DownloadJob::onProgress);
    connect(Downloader2, &DownloaderIII::DownloadComplete, this, &DownloadJob::onComplete);
    connect(Downloader2, &DownloaderIII::DownloadError, this, &DownloadJob::onError);

}

DownloadJob::~DownloadJob() = default;

void DownloadJob::converting(bool on)
{
    IsConvertting = on;
    if (on)
        IsDownloading = false;
}

AVCCTL* DownloadJob::AVCCTL1() const
{
    return m_conversion->AVCCTL1;
}

void DownloadJob::start()
{
    m_retries.Cancel();
    m_retries.setPolicy(RetryPolicy(m_spec.settings.retries, m_spec.settings.retryBaseMs));
    nLastPercent = 0;
    IsDownloading = false;
    Progress p;
    p.state = JobState::Connecting;
    p.validator = m_spec.validator;
    // A continued download shows how far it is at once.
    const QFileInfo part(DownloaderIII::PartFileOf(strTargetFolder + strTargetName));
    qint64 kept = part.isFile() ? part.size() : 0;
    if (!m_spec.doneRanges.isEmpty() && kept == m_spec.total) {
        // A .part of the full size holds what its parts filled.
        kept = 0;
        for (const auto& [from, to] : std::as_const(m_spec.doneRanges))
            kept += to - from;
    }
    if (!m_spec.validator.isEmpty() && kept > 0 && m_spec.total > 0) {
        p.state = JobState::Downloading;
        p.percent = int(std::lround(double(kept) * 100.0 / double(m_spec.total)));
        p.bytesDone = kept;
        p.doneRanges = m_spec.doneRanges;
        p.total = m_spec.total;
        nLastPercent = p.percent;
    }
    report(p);
    begin();
}

void DownloadJob::begin()
{
    // The folder is made when missing; a failure to open the file comes
    // back as DownloadError like any other.
    QDir().mkpath(strTargetFolder);
    Downloader2->setRequestHeaders(m_spec.settings.requestHeaders);
    Downloader2->setResume(m_spec.validator);
    Downloader2->setResumeParts(m_spec.doneRanges, m_spec.total);
    Downloader2->setConnections(m_spec.settings.connections);
    Downloader2->BeginDownload(m_spec.url, strTargetFolder + strTargetName);
}

void DownloadJob::onProgress(qint64 bytes)
{
    IsDownloading = true;
    const QByteArray validator = Downloader2->Validator();
    const bool newValidator = !validator.isEmpty() && validator != m_spec.validator;
    if (newValidator)
        m_spec.validator = validator;
    if (!Downloader2->RestartNote().isEmpty())
        m_note = m_restartNote = Downloader2->RestartNote();
    else if (!Downloader2->ConnectionNote().isEmpty())
        m_note = m_restartNote = Downloader2->ConnectionNote();
    const bool retrying = state() == JobState::Retrying;
    if (Downloader2->FileSize() <= 0 && !newValidator && !retrying)
        return; // a download of unannounced size shows no progress
    const int percent =
        Downloader2->FileSize() > 0 ? int(std::lround(double(bytes) * 100.0 / double(Downloader2->FileSize()))) : 0;
    // The row moves only by two points or more: the list is written at a
    // human rate, not once per received chunk. A new validator is written
    // at once, so that the job can be continued from here whatever happens.
    if (percent <= nLastPercent + 1 && !newValidator && !retrying && percent >= nLastPercent)
        return;
    nLastPercent = percent;
    Progress p;
    p.state = Downloader2->FileSize() > 0 ? JobState::Downloading : JobState::Connecting;
    p.percent = percent;
    p.bytesDone = bytes;
    p.speed = Downloader2->Speed;
    p.total = Downloader2->FileSize();
    p.validator = m_spec.validator;
    p.note = m_note;
    report(withRanges(p));
}

DownloadJob::Progress DownloadJob::withRanges(Progress p) const
{
    p.doneRanges = Downloader2->DoneRanges();
    p.fetching.clear();
    for (const PartPlan::Part& part : Downloader2->RunningParts())
        p.fetching.append({part.pos, part.end, part.id});
    if (Downloader2->FileSize() > 0)
        p.extent = {0, Downloader2->FileSize()};
    p.connections = Downloader2->ConnectionsUsed();
    return p;
}

void DownloadJob::onComplete()
{
    IsDownloading = false;
    strTargetFile = strTargetFolder + strTargetName;
    Progress p = m_progress;
    p.bytesDone = QFileInfo(strTargetFile).size();
    p.speed = -1;
    p.note = m_restartNote.isEmpty() ? Downloader2->RestartNote() : m_restartNote;
    fetched(p, m_spec.format, strTargetFile, strTargetFolder, m_spec.outputFile);
}

void DownloadJob::onError()
{
    IsDownloading = false;
    JobError error = Downloader2->LastError();
    if (!Downloader2->Validator().isEmpty())
        m_spec.validator = Downloader2->Validator();
    // Where the parts got to: the next attempt, or a later start, goes on from there.
    m_spec.doneRanges = Downloader2->DoneRanges();
    m_spec.total = qMax(m_spec.total, Downloader2->FileSize());
    report(withRanges(m_progress));
    const RetryPolicy::Failure failure{error, 0, Downloader2->RetryAfterMs(),
                                       m_spec.hadContext && m_spec.settings.requestHeaders.isEmpty()};
    const RetryPolicy::Verdict verdict = m_retries.Failed(u"download"_s, failure, [this] { begin(); });
    if (verdict.action != RetryPolicy::Verdict::Action::Retry) {
        // Given up, or the link must be renewed: the scheduler starts a
        // failed download again when a capture brings its link anew.
        end(Outcome::Failed, verdict.reason);
        return;
    }
    m_note = error.describe();
    Progress p = m_progress;
    p.retries = ++m_retried;
    p.retryReason = m_note;
    p.state = JobState::Retrying;
    p.attempt = verdict.attempt;
    p.retryLimit = m_retries.policy().retries();
    p.speed = -1;
    p.validator = m_spec.validator;
    p.note = m_note;
    report(p);
}

void DownloadJob::stop()
{
    if (stopped())
        return;
    if (Downloader2->isRunning()) {
        Downloader2->CancelAllDownload(true);
        Progress last = m_progress;
        last.validator = m_spec.validator;
        report(withRanges(last)); // how far the parts got, for a later start
    }
    markStopped();
    IsDownloading = false;
    tmrConvert.stop();
    m_retries.Cancel();
    if (m_conversion->started()) {
        m_conversion->Stop(); // Released comes once the converter has let go
        return;
    }
    QTimer::singleShot(0, this, &Job::Released);
}
