#include "ConversionStep.h"

#include "convert/AVC.h"
#include "convert/AVCCTL.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;

ConversionStep::ConversionStep(const QString& appFolder, QObject* parent)
    : QObject(parent), AVCCTL1(new AVCCTL(this)), m_appFolder(appFolder)
{
    AVCCTL1->AVC1->setAppFolder(appFolder);
    connect(AVCCTL1, &AVCCTL::Progress, this,
            [this](int gross, int current) { Q_EMIT Progress(AVCCTL::Percent(gross, current)); });
    connect(AVCCTL1, &AVCCTL::Status, this, &ConversionStep::onStatus);
    connect(AVCCTL1, &AVCCTL::AlreadyInFormat, this, [this] {
        const bool stopped = m_stopped;
        cleanUp();
        if (!stopped)
            Q_EMIT Unneeded();
    });
}

void ConversionStep::setSkipWhenAlreadyInFormat(bool on)
{
    AVCCTL1->setSkipWhenAlreadyInFormat(on);
}

QString ConversionStep::PartFileOf(const QString& output)
{
    const QFileInfo info(output);
    const QString suffix = info.suffix();
    QString stem = suffix.isEmpty() ? info.fileName() : info.completeBaseName();
    // The name must still fit the file system's 255 bytes with ".part".
    while (!stem.isEmpty() && (stem + u".part."_s + suffix).toUtf8().size() > 255)
        stem.chop(1);
    return info.path() + u'/' + stem + u".part"_s + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

bool ConversionStep::isRunning() const
{
    return AVCCTL1->isConverting();
}

void ConversionStep::failLater(const JobError& error)
{
    QTimer::singleShot(0, this, [this, error] {
        if (!m_stopped)
            Q_EMIT Failed(error);
        else
            cleanUp();
    });
}

void ConversionStep::Start(const QString& format, const QString& input, const QString& outputFolder,
                           const QString& outputFile)
{
    m_started = true;
    if (!QFileInfo(input).isFile()) {
        failLater(JobError::make(ErrorKind::InputGone, u"the file to convert is gone: %1"_s.arg(input)));
        return;
    }
    m_output = outputFile;
    if (m_output.isEmpty()) {
        QDir().mkpath(outputFolder);
        m_output = AVCCTL1->ReserveOutput(format, input, outputFolder);
        if (m_output.isEmpty()) {
            failLater(JobError::make(ErrorKind::ConverterFailed, u"Unknown format: %1"_s.arg(format)));
            return;
        }
        m_ownsOutput = true;
    } else if (!QFileInfo::exists(m_output)) {
        QDir().mkpath(QFileInfo(m_output).path());
        QFile reserve(m_output);
        m_ownsOutput = reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    const QString canonicalInput = QFileInfo(input).canonicalFilePath();
    if (canonicalInput == QFileInfo(m_output).canonicalFilePath()) {
        m_ownsOutput = false;
        failLater(JobError::make(ErrorKind::WriteFailed,
                                 u"the output %1 would overwrite the file being converted"_s.arg(m_output)));
        return;
    }
    m_write = PartFileOf(m_output);
    if (QFileInfo(m_write).canonicalFilePath() == canonicalInput) {
        failLater(JobError::make(ErrorKind::WriteFailed,
                                 u"the output %1 would overwrite the file being converted"_s.arg(m_write)));
        return;
    }
    QFile::remove(m_write); // a leftover of an earlier, interrupted run
    AVCCTL1->TargetFile = m_output;
    AVCCTL1->TargetFileName = QFileInfo(m_output).fileName();
    // Errors the converter reports before it starts come back from inside
    // this call; hand them on from the event loop like every other report.
    QTimer::singleShot(0, this, [this, format, input] {
        if (m_stopped) {
            cleanUp();
            return;
        }
        AVCCTL1->ConvertTo(format, input, m_write);
    });
}

void ConversionStep::onStatus(const QString& text)
{
    if (AVCCTL1->isConverting())
        return; // "Cancelled" while the converter is still closing its file
    if (m_stopped) {
        cleanUp();
        return;
    }
    if (text == u"Done"_s) {
        // The finished file takes the output's name in one step; an earlier
        // file of that name is replaced only now, by a complete one.
        if (std::rename(QFile::encodeName(m_write).constData(), QFile::encodeName(m_output).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            cleanUp();
            Q_EMIT Failed(JobError::make(ErrorKind::WriteFailed,
                                         u"cannot rename %1 to %2: %3"_s.arg(m_write, m_output, reason)));
            return;
        }
        m_ownsOutput = false;
        Q_EMIT Done();
        return;
    }
    cleanUp();
    const ErrorKind kind =
        text.startsWith(u"Unable to locate"_s) ? ErrorKind::ConverterMissing : ErrorKind::ConverterFailed;
    Q_EMIT Failed(JobError::make(kind, text));
}

void ConversionStep::cleanUp()
{
    if (!m_write.isEmpty())
        QFile::remove(m_write);
    // Only the empty file this step made to hold the name goes with it.
    if (m_ownsOutput && QFileInfo(m_output).size() == 0)
        QFile::remove(m_output);
    m_ownsOutput = false;
    if (m_stopped && !m_released) {
        m_released = true;
        Q_EMIT Released();
    }
}

void ConversionStep::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (AVCCTL1->isConverting()) {
        AVCCTL1->ConvertFLVStop(); // SIGTERM, SIGKILL after 5 s; the end comes as Status
        return;
    }
    if (!m_started) {
        m_released = true;
        QTimer::singleShot(0, this, &ConversionStep::Released);
    }
    // Otherwise a queued start or failure is still to come and cleans up.
}
