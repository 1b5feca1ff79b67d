/*
 * Feeds queued files into a non-blocking pipe from the event loop. open makes the pipe and a write
 * notifier that starts disabled. append and end turn the notifier on, and onWritable then copies
 * the files chunk by chunk until the pipe is full, the list runs dry or an error stops it. The
 * write end is closed only after end has been called and every file is written, which is how the
 * reader learns its input is over. close and fail share one teardown, and the destructor also
 * drops the parent's read end.
 */
#include "PipeFeed.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Each read from a file takes this much, so at most one such chunk waits in m_chunk. The pipe is
// asked to hold four of them (1 MiB).
constexpr qint64 kChunkBytes = 256 * 1024;

} // namespace

PipeFeed::PipeFeed(QObject* parent) : QObject(parent) {}

PipeFeed::~PipeFeed()
{
    close();
    // The parent still owns the read end here if no child took it and closeReadEnd was never
    // called.
    closeReadEnd();
}

bool PipeFeed::open(QString* error)
{
    // A reader that exits must give EPIPE here, not end the program.
    static std::once_flag ignored;
    // The SIGPIPE disposition belongs to the whole process, so it is set once, however many feeds
    // are opened.
    std::call_once(ignored, [] {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
    int fds[2];
    // Both ends close on exec, so no other child started in the meantime inherits them.
    // KeepInChild clears the flag in the one child that should keep the read end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = u"cannot make a pipe: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_read = fds[0];
    m_write = fds[1];
    ::fcntl(m_write, F_SETFL, ::fcntl(m_write, F_GETFL) | O_NONBLOCK);
    // A larger pipe lets the reader take more per wake-up; the system's
    // bound may refuse it, and the default does too.
    ::fcntl(m_write, F_SETPIPE_SZ, int(kChunkBytes * 4));
    m_notifier = new QSocketNotifier(qintptr(m_write), QSocketNotifier::Write, this);
    // Kept off until append or end gives it work; otherwise a write notifier fires on every pass
    // of the loop while the pipe has room.
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeFeed::onWritable);
    return true;
}

// F_SETFD with 0 clears FD_CLOEXEC. fcntl is async-signal-safe, so this may run between fork and
// exec.
void PipeFeed::KeepInChild(int fd)
{
    ::fcntl(fd, F_SETFD, 0);
}

void PipeFeed::closeReadEnd()
{
    if (m_read >= 0)
        ::close(m_read);
    m_read = -1;
}

void PipeFeed::append(const QStringList& files)
{
    // Files appended after end, before open or after close are dropped.
    if (m_write < 0 || m_ended || files.isEmpty())
        return;
    m_files << files;
    m_notifier->setEnabled(true);
}

void PipeFeed::end()
{
    if (m_write < 0)
        return;
    m_ended = true;
    // Turning the notifier on makes onWritable run even with no files left, so the write end gets
    // closed once the queue is empty.
    m_notifier->setEnabled(true);
}

void PipeFeed::close()
{
    // The notifier goes first, so no onWritable call can arrive for a descriptor that is being
    // closed. m_ended and m_written are kept.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_write >= 0)
        ::close(m_write);
    m_write = -1;
    m_current.close();
    m_files.clear();
    m_chunk.clear();
}

void PipeFeed::fail(const QString& why)
{
    close();
    // Emitted after the teardown, so a slot already sees the write end closed.
    Q_EMIT Failed(why);
}

void PipeFeed::onWritable()
{
    // The loop ends when close sets m_write to -1, whether from finishing or from fail.
    while (m_write >= 0) {
        // The chunk is fully written: read the next one from the current file, opening the next
        // queued file first when none is open.
        if (m_offset >= m_chunk.size()) {
            m_chunk.clear();
            m_offset = 0;
            if (!m_current.isOpen()) {
                if (m_files.isEmpty()) {
                    if (m_ended)
                        close(); // the reader sees the end of its input
                    else
                        m_notifier->setEnabled(false);
                    return;
                }
                m_current.setFileName(m_files.takeFirst());
                if (!m_current.open(QIODevice::ReadOnly))
                    return fail(u"cannot read %1: %2"_s.arg(m_current.fileName(), m_current.errorString()));
            }
            m_chunk = m_current.read(kChunkBytes);
            // An empty read means end of file or a read error. At end of file the loop moves on to
            // the next file, so empty files are simply skipped.
            if (m_chunk.isEmpty()) {
                const bool error = m_current.error() != QFileDevice::NoError;
                const QString name = m_current.fileName();
                m_current.close();
                if (error)
                    return fail(u"cannot read %1"_s.arg(name));
                continue;
            }
        }
        // Partial writes are resumed from m_offset. For example, if write takes 65536 of a
        // 262144-byte chunk, m_offset becomes 65536 and the next write starts there.
        const ssize_t n = ::write(m_write, m_chunk.constData() + m_offset, size_t(m_chunk.size() - m_offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return; // the pipe is full: the notifier calls again
            // Because SIGPIPE is ignored, a reader that closed its end shows up here as EPIPE.
            return fail(u"the reader went away: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        m_offset += n;
        m_written += n;
    }
}
