/*
 * Runs a conversion of a local file through ConvertingJob. start reports Preparing, naming the row
 * after a fixed output when there is one, and then starts the step once the delay has passed. stop
 * cancels a pending delay or stops the running step.
 */
#include "ConvertJob.h"

#include "ConversionStep.h"

#include <QFileInfo>

ConvertJob::ConvertJob(const Spec& spec, QObject* parent)
    : ConvertingJob(spec.appFolder, {}, parent), FileKey(spec.key), IsResume(spec.isResume), m_spec(spec)
{
    m_showOutputSize = true;
    setConversionDelay(spec.settings.conversionDelayMs, DefaultDelayMs);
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
    convertAfterDelay([this] { m_conversion->Start(m_spec.format, m_spec.input, m_spec.folder, m_spec.outputFile); });
}

void ConvertJob::stop()
{
    if (stopped())
        return;
    markStopped();
    if (tmrConvert.isActive()) {
        tmrConvert.stop();
        // The delay had not ended, so no conversion exists to send Released; it is queued so that
        // it arrives after stop has returned.
        QTimer::singleShot(0, this, &Job::Released);
        return;
    }
    m_conversion->Stop();
}
