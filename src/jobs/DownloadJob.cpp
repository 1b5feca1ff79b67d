#include "DownloadJob.h"

#include "ConversionStep.h"
#include "DownloaderIII.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

DownloadJob::DownloadJob(const Spec& spec, QObject* parent)
    : Job(parent), FileKey(spec.key), IsResume(spec.isResume), strTargetFolder(spec.folder),
      strTargetName(spec.name), Downloader2(new DownloaderIII(this)), m_spec(spec),
      m_conversion(new ConversionStep(spec.appFolder, this))
{
    if (spec.inactivityMs > 0)
        Downloader2->setInactivityTimeout(spec.inactivityMs);
    tmrConvert.setSingleShot(true);
    tmrConvert.setInterval(spec.conversionDelayMs >= 0 ? spec.conversionDelayMs : DefaultConversionDelayMs);
    connect(&tmrConvert, &QTimer::timeout, this, &DownloadJob::startConversion);
    connect(Downloader2, &DownloaderIII::DownloadProgress, this, &DownloadJob::onProgress);
    connect(Downloader2, &DownloaderIII::DownloadComplete, this, &DownloadJob::onComplete);
    connect(Downloader2, &DownloaderIII::DownloadError, this, &DownloadJob::onError);

    connect(m_conversion, &ConversionStep::Progress, this, [this](int percent) {
        IsConvertting = true;
        IsDownloading = false;
        Progress p;
        p.state = JobState::Converting;
        p.percent = percent;
        p.name = QFileInfo(m_conversion->OutputFile()).fileName();
        p.outputFile = m_conversion->OutputFile();
        report(p);
    });
    connect(m_conversion, &ConversionStep::Done, this, [this] {
        IsConvertting = false;
        if (m_spec.deleteOriginal && m_spec.deleteOriginal())
            QFile::remove(strTargetFile);
        const qint64 size = QFileInfo(m_conversion->OutputFile()).size();
        Progress p;
        p.state = JobState::Finished;
        p.bytesDone = size;
        p.bytesExpected = size;
        p.name = QFileInfo(m_conversion->OutputFile()).fileName();
        p.outputFile = m_conversion->OutputFile();
        report(p);
        end(Outcome::Finished);
    });
    connect(m_conversion, &ConversionStep::Failed, this, [this](const JobError& error) {
        IsConvertting = false;
        // The download is kept; the row names it again.
        Progress p = m_progress;
        p.name = strTargetName;
        report(p);
        end(Outcome::Failed, error);
    });
    connect(m_conversion, &ConversionStep::Released, this, &Job::Released);
}

DownloadJob::~DownloadJob() = default;

AVCCTL* DownloadJob::AVCCTL1() const
{
    return m_conversion->AVCCTL1;
}

void DownloadJob::start()
{
    nLastPercent = 0;
    IsDownloading = false;
    Progress p;
    p.state = JobState::Connecting;
    report(p);
    // The folder is made when missing; a failure to open the file comes
    // back as DownloadError like any other.
    QDir().mkpath(strTargetFolder);
    Downloader2->BeginDownload(m_spec.url, strTargetFolder + strTargetName);
}

void DownloadJob::onProgress(qint64 bytes)
{
    IsDownloading = true;
    if (Downloader2->FileSize() <= 0)
        return; // a download of unannounced size shows no progress
    const int percent = int(std::lround(double(bytes) * 100.0 / double(Downloader2->FileSize())));
    // The row moves only by two points or more: the list is written at a
    // human rate, not once per received chunk.
    if (percent <= nLastPercent + 1)
        return;
    nLastPercent = percent;
    Progress p;
    p.state = JobState::Downloading;
    p.percent = percent;
    p.bytesDone = bytes;
    p.speed = Downloader2->Speed;
    report(p);
}

bool DownloadJob::needsNoConversion() const
{
    return m_spec.format.toLower().contains(Downloader2->Filename().right(3).toLower()) ||
           m_spec.format.contains(u"Original Format(No Conversion)"_s);
}

void DownloadJob::onComplete()
{
    IsDownloading = false;
    strTargetFile = strTargetFolder + strTargetName;
    Progress p = m_progress;
    p.bytesDone = QFileInfo(strTargetFile).size();
    p.speed = -1;
    if (needsNoConversion()) {
        p.state = JobState::Finished;
        report(p);
        end(Outcome::Finished);
        return;
    }
    report(p);
    tmrConvert.start();
}

void DownloadJob::startConversion()
{
    m_conversion->Start(m_spec.format, strTargetFile, strTargetFolder, m_spec.outputFile);
}

void DownloadJob::onError()
{
    IsDownloading = false;
    end(Outcome::Failed, Downloader2->LastError());
}

void DownloadJob::stop()
{
    if (stopped())
        return;
    markStopped();
    IsDownloading = false;
    tmrConvert.stop();
    if (m_conversion->started()) {
        m_conversion->Stop(); // Released comes once the converter has let go
        return;
    }
    if (Downloader2->isRunning())
        Downloader2->CancelAllDownload(true);
    QTimer::singleShot(0, this, &Job::Released);
}
