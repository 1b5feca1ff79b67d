#pragma once

#include <QObject>
#include <QProcess>
#include <QStringDecoder>

// Runs one console program as a child (standard output and error merged, no
// standard input) and hands its output over chunk by chunk while it runs,
// then CommandOver once at the end. The program and its arguments are a
// vector: nothing passes through a shell. The converter object is its owner.
class CDOSOutputs : public QObject
{
    Q_OBJECT
public:
    explicit CDOSOutputs(QObject* parent = nullptr);
    ~CDOSOutputs() override;

    void setCommand(const QString& program, const QStringList& arguments);
    // The command as one line of text, for messages.
    QString CommandLine() const;
    QString Outputs() const { return m_outputs; }

    // Starts the run; false (and Failed) when it could not start.
    bool ExecuteCommand();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_exitCode; }
    bool crashed() const { return m_crashed; }
    // Ends this run's own child: SIGTERM, then SIGKILL if it lingers.
    void terminate(int graceMs = 5000);

Q_SIGNALS:
    void ReceiveOutputs(const QString& CommandOutputs);
    void CommandOver();
    // "Command Line empty" or "File or command not found: <program>".
    void Failed(const QString& message);

private:
    QProcess m_process;
    QString m_program;
    QStringList m_arguments;
    QString m_outputs;
    QStringDecoder m_decoder;
    int m_exitCode = 0;
    bool m_crashed = false;
    qint64 m_pid = 0;
};
