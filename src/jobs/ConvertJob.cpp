#include "ConvertJob.h"

#include "ConversionStep.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

ConvertJob::ConvertJob(const Spec& spec, QObject* parent)
    : Job(parent), FileKey(spec.key), IsResume(spec.isResume), m_spec(spec),
      m_conversion(new ConversionStep(spec.appFolder, this))
{
    tmrConvert.setSingleShot(true);
    tmrConvert.setInterval(spec.settings.conversionDelayMs >= 0 ? spec.settings.conversionDelayMs : DefaultDelayMs);
    connect(&tmrConvert, &QTimer::timeout, this, [this] {
        m_conversion->Start(m_spec.format, m_spec.input, m_spec.folder, m_spec.outputFile);
    });
    connect(m_conversion, &ConversionStep::Progress, this, [this](int percent) {
        IsConvertting = true;
        Progress p;
        p.state = JobState::Converting;
        p.percent = percent;
        p.bytesDone = QFileInfo(m_conversion->WriteFile()).size();
        p.name = QFileInfo(m_conversion->OutputFile()).fileName();
        p.outputFile = m_conversion->OutputFile();
        report(p);
    });
    connect(m_conversion, &ConversionStep::Done, this, [this] {
        IsConvertting = false;
        const qint64 size = QFileInfo(m_conversion->OutputFile()).size();
        Progress p = m_progress;
        p.state = JobState::Finished;
        p.bytesDone = size;
        p.bytesExpected = size;
        report(p);
        end(Outcome::Finished);
    });
    connect(m_conversion, &ConversionStep::Failed, this, [this](const JobError& error) {
        IsConvertting = false;
        end(Outcome::Failed, error);
    });
    connect(m_conversion, &ConversionStep::Released, this, &Job::Released);
}

AVCCTL* ConvertJob::AVCCTL1() const
{
    return m_conversion->AVCCTL1;
}

void ConvertJob::start()
{
    Progress p;
    p.state = JobState::Preparing;
    if (!m_spec.outputFile.isEmpty())
        p.name = QFileInfo(m_spec.outputFile).fileName();
    report(p);
    tmrConvert.start();
}

void ConvertJob::stop()
{
    if (stopped())
        return;
    markStopped();
    if (tmrConvert.isActive()) {
        tmrConvert.stop();
        QTimer::singleShot(0, this, &Job::Released);
        return;
    }
    m_conversion->Stop();
}
