/*
 * Turns ConversionStep's reports into the row's Progress and the job's end, and holds the timer
 * that delays a conversion. A subclass calls fetched or convertAfterDelay. When tmrConvert times
 * out it runs the stored m_convert, which starts the step. The step's Progress, Done, Unneeded,
 * Failed and Released are each handled here. Only Done may delete the original; Unneeded and
 * Failed keep it and name the row after it.
 */
#include "ConvertingJob.h"

#include "ConversionStep.h"
#include "convert/Presets.h"

#include <QFile>
#include <QFileInfo>

ConvertingJob::ConvertingJob(const QString& appFolder, std::function<bool()> deleteOriginal, QObject* parent)
    : Job(parent), m_conversion(new ConversionStep(appFolder, this)), m_deleteOriginal(std::move(deleteOriginal))
{
    connect(m_conversion, &ConversionStep::Progress, this, [this](int percent) {
        converting(true);
        Progress p;
        p.state = JobState::Converting;
        p.percent = percent;
        // Only a job that set m_showOutputSize shows the size of the growing .part; any other row
        // keeps the byte count it had.
        if (m_showOutputSize)
            p.bytesDone = QFileInfo(m_conversion->WriteFile()).size();
        p.name = QFileInfo(m_conversion->OutputFile()).fileName();
        p.outputFile = m_conversion->OutputFile();
        report(p);
    });
    connect(m_conversion, &ConversionStep::Done, this, [this] {
        converting(false);
        // The callback is read only after a successful conversion; an empty function (ConvertJob
        // passes none) never deletes.
        if (m_deleteOriginal && m_deleteOriginal())
            QFile::remove(originalFile());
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
    connect(m_conversion, &ConversionStep::Unneeded, this, [this] {
        // Already in the chosen format: the file as fetched is the result.
        converting(false);
        const qint64 size = QFileInfo(originalFile()).size();
        // Starts from the last report so that its other fields stay; only the state, percent,
        // sizes, speed, name and output change.
        Progress p = m_progress;
        p.state = JobState::Finished;
        p.percent = 100;
        p.bytesDone = size;
        p.bytesExpected = size;
        p.speed = -1;
        p.name = originalName();
        p.outputFile.clear();
        report(p);
        end(Outcome::Finished);
    });
    connect(m_conversion, &ConversionStep::Failed, this, [this](const JobError& error) {
        converting(false);
        // The original is kept; the row names it again.
        Progress p = m_progress;
        p.name = originalName();
        report(p);
        end(Outcome::Failed, error);
    });
    connect(m_conversion, &ConversionStep::Released, this, &Job::Released);
    tmrConvert.setSingleShot(true);
    connect(&tmrConvert, &QTimer::timeout, this, [this] {
        if (m_convert)
            m_convert();
    });
}

void ConvertingJob::failWith(const JobError& error)
{
    // A second failure, or a failure of a job already stopped, reports nothing and does not end
    // the job again.
    if (m_failed || stopped())
        return;
    m_failed = true;
    Progress last = m_progress;
    abandon(last);
    last.speed = -1;
    report(last);
    end(Outcome::Failed, error);
}

void ConvertingJob::setConversionDelay(int ownMs, int kindMs)
{
    // Example: ownMs -1 with kindMs 600 waits 600 ms; ownMs 0 runs at the next turn of the event
    // loop.
    tmrConvert.setInterval(ownMs >= 0 ? ownMs : kindMs);
}

void ConvertingJob::fetched(Progress p, const QString& format, const QString& file, const QString& folder,
                            const QString& outputFile)
{
    if (!NeedsConversion(format, file)) {
        p.state = JobState::Finished;
        report(p);
        end(Outcome::Finished);
        return;
    }
    report(p);
    convertAfterDelay([this, format, file, folder, outputFile] { startConversion(format, file, folder, outputFile); });
}

void ConvertingJob::convertAfterDelay(std::function<void()> start)
{
    // A later call replaces the stored start and restarts the single-shot timer, so only the last
    // start given runs.
    m_convert = std::move(start);
    tmrConvert.start();
}

bool ConvertingJob::NeedsConversion(const QString& format, const QString& file)
{
    if (format.isEmpty() || format.contains(QStringLiteral("Original Format(No Conversion)")))
        return false;
    if (Presets::IsCurrent(format))
        return true;
    // Formats of old are matched against the last three characters of the file name, ignoring
    // case: "MP4 Video" with "clip.mp4" contains "mp4", so no conversion; for "clip.ts" the text
    // sought is ".ts".
    return !format.toLower().contains(file.right(3).toLower());
}

void ConvertingJob::startConversion(const QString& format, const QString& file, const QString& folder,
                                    const QString& outputFile)
{
    // Only a current preset lets the step skip an input already in the format; that path ends in
    // Unneeded instead of Done.
    m_conversion->setSkipWhenAlreadyInFormat(Presets::IsCurrent(format));
    m_conversion->Start(format, file, folder, outputFile);
}
