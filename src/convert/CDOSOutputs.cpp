/*
 * Runs one external program per call with merged output and a closed standard input. Its text is
 * decoded with the system codec as it arrives, collected in m_outputs and passed on through
 * ReceiveOutputs. Each started child's process id is registered with ProcessControl while it runs
 * and unregistered when it finishes or when this object is destroyed. setCommand must come before
 * ExecuteCommand; CommandOver follows each successful start.
 */
#include "CDOSOutputs.h"

#include "ProcessControl.h"

#include <QTimer>

using namespace Qt::StringLiterals;

CDOSOutputs::CDOSOutputs(QObject* parent)
    : QObject(parent), m_decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setInputChannelMode(QProcess::ManagedInputChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QString chunk = m_decoder.decode(m_process.readAllStandardOutput());
        if (chunk.isEmpty())
            return;
        m_outputs += chunk;
        Q_EMIT ReceiveOutputs(chunk);
    });
    // Output still buffered at exit is decoded and emitted before CommandOver, so Outputs() is
    // complete when a listener reacts to CommandOver.
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        const QString rest = m_decoder.decode(m_process.readAllStandardOutput());
        if (!rest.isEmpty()) {
            m_outputs += rest;
            Q_EMIT ReceiveOutputs(rest);
        }
        m_exitCode = code;
        m_crashed = status == QProcess::CrashExit;
        ProcessControl::UnregisterStarted(m_pid);
        Q_EMIT CommandOver();
    });
    // Only a failure to start is reported; crashes show up through crashed() after CommandOver.
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Q_EMIT Failed(u"File or command not found: %1"_s.arg(m_program));
    });
}

CDOSOutputs::~CDOSOutputs()
{
    if (isRunning()) {
        m_process.disconnect(this);
        m_process.kill();
        m_process.waitForFinished(1000);
        ProcessControl::UnregisterStarted(m_pid);
    }
}

void CDOSOutputs::setCommand(const QString& program, const QStringList& arguments)
{
    m_program = program;
    m_arguments = arguments;
}

// Arguments containing a space are wrapped in quotes for display only; the process gets the list
// unchanged. An empty program gives an empty string.
QString CDOSOutputs::CommandLine() const
{
    QStringList parts{m_program};
    for (const QString& a : m_arguments)
        parts << (a.contains(u' ') ? u'"' + a + u'"' : a);
    return m_program.isEmpty() ? QString() : parts.join(u' ');
}

bool CDOSOutputs::ExecuteCommand()
{
    if (m_program.isEmpty()) {
        Q_EMIT Failed(u"Command Line empty"_s);
        return false;
    }
    // Output, decoder, exit code and crash flag are reset, so each run reports only its own
    // results.
    m_outputs.clear();
    m_decoder.resetState();
    m_exitCode = 0;
    m_crashed = false;
    m_process.start(m_program, m_arguments, QIODevice::ReadOnly);
    // Closing the write channel gives the child end-of-file on standard input, so a program that
    // reads input cannot hang.
    m_process.closeWriteChannel();
    // This blocks the caller for up to five seconds.
    if (!m_process.waitForStarted(5000))
        return false; // errorOccurred has raised Failed
    m_pid = m_process.processId();
    ProcessControl::RegisterStarted(m_pid);
    return true;
}

void CDOSOutputs::terminate(int graceMs)
{
    if (!isRunning())
        return;
    m_process.terminate();
    // The pid is captured so the delayed kill hits only the child it was meant for. If a new run
    // has started in the meantime, its different pid spares it.
    QTimer::singleShot(graceMs, this, [this, pid = m_pid] {
        if (isRunning() && m_process.processId() == pid)
            m_process.kill();
    });
}
