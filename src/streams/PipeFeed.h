#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QStringList>

class QSocketNotifier;

// Hands files, whole and in order, to a child process through a pipe, as
// they are appended: a chunk at a time whenever the pipe has room, so the
// event loop never waits on the reader and no more than one chunk is held
// in memory. The child reads the pipe as "pipe:<readEnd()>".
class PipeFeed : public QObject
{
    Q_OBJECT
public:
    explicit PipeFeed(QObject* parent = nullptr);
    ~PipeFeed() override;

    // Makes the pipe; both ends close on exec, so a child keeps the read end
    // only through KeepInChild.
    bool open(QString* error);
    int readEnd() const { return m_read; }
    // For a child process modifier (between fork and exec): lets the read
    // end pass into the child. Only async-signal-safe calls.
    static void KeepInChild(int fd);
    // The parent's copy of the read end, once the child has it.
    void closeReadEnd();

    void append(const QStringList& files);
    // No more files: once all is written, the reader sees the end.
    void end();
    // Gives up the pipe at once (the reader was stopped).
    void close();
    qint64 written() const { return m_written; }

Q_SIGNALS:
    // A file could not be read, or the reader went away; nothing more is written.
    void Failed(const QString& why);

private:
    void onWritable();
    void fail(const QString& why);

    int m_read = -1;
    int m_write = -1;
    QSocketNotifier* m_notifier = nullptr;
    QStringList m_files;
    QFile m_current;
    QByteArray m_chunk;
    qsizetype m_offset = 0;
    bool m_ended = false;
    qint64 m_written = 0;
};
