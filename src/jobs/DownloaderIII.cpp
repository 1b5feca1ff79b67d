/*
 * Fetches one http or https URL into a .part beside the target and renames it onto the target only
 * when the whole body has arrived. BeginDownload opens the .part and records its device and inode,
 * and start sends the GET. onMetaData learns the size, onReadyRead writes chunks and
 * reportProgress throttles DownloadProgress. onFinished checks the status and length, flushes and
 * renames, then emits DownloadComplete. Failures go through fail or emit DownloadError directly;
 * GetURLFileSize runs the same path with no file to learn a size.
 */
#include "DownloaderIII.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Kernel buffering between the network thread and this one; reading drains it
// at every readyRead, so this only bounds a busy moment.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

// Created on first use and owned by the application object; because the QPointer nulls itself when
// the manager is deleted, a later call makes a new one.
QNetworkAccessManager* sharedNetwork()
{
    // One manager for all engines of this thread: it pools connections.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Gone while the application still exists: the network thread's
        // clean-up would otherwise run when it is gone, and complain.
        qAddPostRoutine([] { delete manager.data(); });
        // Never through a system proxy: the capture proxy would report our
        // own downloads back to us.
        manager->setProxy(QNetworkProxy::NoProxy);
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return manager;
}

} // namespace

// Both timers are single-shot. Inactivity is restarted at each request, head and chunk; the
// progress timer is armed only by a throttled report.
DownloaderIII::DownloaderIII(QObject* parent) : QObject(parent)
{
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        fail(JobError::make(ErrorKind::Timeout, u"timed out: no data for %1 s"_s.arg(m_inactivityMs / 1000.0)));
    });
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { reportProgress(true); });
}

DownloaderIII::~DownloaderIII()
{
    dropReply();
}

QString DownloaderIII::UserAgent()
{
    return u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/131.0.0.0 Safari/537.36"_s;
}

// Bytes per millisecond, rounded to the nearest integer with halves to even and capped at INT_MAX:
// 2500 bytes in 1000 ms gives 2.5, which becomes 2.
int DownloaderIII::ComputeSpeed(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return 0;
    const double speed = std::nearbyint(double(bytes) / double(ms)); // ties to even
    return speed > 2147483647.0 ? 2147483647 : int(speed);
}

QNetworkAccessManager* DownloaderIII::network()
{
    // A manager set in m_network is used instead of the shared one.
    return m_network ? m_network : sharedNetwork();
}

// Can be called with no reply and more than once: m_reply is nulled before the old reply is
// touched, and disconnecting first keeps the abort's own finished signal out of onFinished.
void DownloaderIII::dropReply()
{
    m_inactivity.stop();
    m_progressTimer.stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        // A reply that has ended (also by an error) is only thrown away:
        // aborting it again makes Qt report an internal error.
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

// Clears the counters and error of the previous transfer. m_reportedBytes is set to -1 so that the
// first report goes out even at 0 bytes.
void DownloaderIII::reset(const QString& url, const QString& filename)
{
    // A new read stops the previous one first.
    dropReply();
    m_file.close();
    m_filename = filename;
    m_url = url;
    m_cancelled = false;
    m_curBytes = 0;
    m_fileSize = 0;
    m_reportedBytes = -1;
    m_error = {};
    Speed = 0;
}

void DownloaderIII::BeginDownload(const QString& url, const QString& path)
{
    reset(url, path);

    if (QFileInfo(path).isDir()) {
        m_error = JobError::make(ErrorKind::WriteFailed, u"cannot open %1: it is a folder"_s.arg(path));
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    m_file.setFileName(PartFileOf(path));
    // Truncate empties any existing .part, so writing starts at its first byte.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        m_error = JobError::make(ErrorKind::WriteFailed, u"cannot open %1: %2"_s.arg(path, m_file.errorString()));
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    struct stat st {};
    // The device and inode identify this exact file, so failIfTargetGone can tell a deleted or
    // replaced .part from this one. If fstat fails, they keep their earlier values.
    if (::fstat(m_file.handle(), &st) == 0) {
        m_fileDevice = st.st_dev;
        m_fileInode = st.st_ino;
    }
    start();
}

void DownloaderIII::GetURLFileSize(const QString& url)
{
    // A probe needs only a name for its messages; the time-stamped name (temp plus HHmmss) is
    // never opened as a file.
    reset(url, u"temp"_s + QTime::currentTime().toString(u"HH:mm:ss"_s).remove(u':'));
    bSizeProbe = true;
    start();
}

void DownloaderIII::start()
{
    const QUrl url(m_url, QUrl::StrictMode);
    // StrictMode rejects malformed text, and any scheme other than http or https is refused. An
    // open .part is closed before the error is sent.
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        m_error = JobError::make(ErrorKind::BadUrl, u"cannot download %1: not an http or https URL"_s.arg(m_url));
        if (m_file.isOpen())
            m_file.close();
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Cache-Control", "no-cache");

    m_started.start();
    m_lastReport.start();
    QNetworkReply* reply = network()->get(request);
    reply->setReadBufferSize(kReadBuffer);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloaderIII::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &DownloaderIII::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloaderIII::onFinished);
    // If no head or chunk arrives within m_inactivityMs, the timer calls fail with a Timeout.
    m_inactivity.start(m_inactivityMs);
}

void DownloaderIII::onMetaData()
{
    m_inactivity.start(m_inactivityMs);
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // a redirect on the way
    if (status >= 400)
        return; // reported when the (error page's) read ends
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing or zero Content-Length leaves m_fileSize at 0, which the later checks treat as an
    // unknown size.
    if (length.isValid() && length.toLongLong() > 0)
        m_fileSize = length.toLongLong();
    if (bSizeProbe && m_fileSize > 0) {
        // The head gave the size: report it and stop before the body.
        dropReply();
        m_curBytes = 0;
        Q_EMIT DownloadProgress(m_curBytes);
    }
}

void DownloaderIII::onReadyRead()
{
    m_inactivity.start(m_inactivityMs);
    if (!m_reply)
        return;
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
        m_reply->skip(m_reply->bytesAvailable()); // an error page is no content
        return;
    }
    // A probe with no file counts and throws away the body, so its size is the number of bytes
    // read.
    if (bSizeProbe && !m_file.isOpen()) {
        m_curBytes += m_reply->skip(m_reply->bytesAvailable());
        reportProgress(false);
        return;
    }
    // Drains what Qt has buffered in 256 KiB chunks; m_curBytes counts only the bytes that reached
    // the file.
    char buffer[256 * 1024];
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_file.write(buffer, n) != n) {
            // errno from the failed write tells a full disk or quota, which becomes DiskFull and
            // so empties the .part in fail, from any other write error.
            const bool full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
            fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
                      : JobError::make(ErrorKind::WriteFailed,
                                       u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
            return;
        }
        m_curBytes += n;
    }
    reportProgress(false);
}

void DownloaderIII::reportProgress(bool force)
{
    // Within ProgressIntervalMs of the last report, a timer is armed for the rest of the interval.
    // With an interval of N ms, a chunk M ms after the last report fires a forced report N−M ms
    // later, so the last bytes still go out when data stops.
    if (!force && m_lastReport.elapsed() < ProgressIntervalMs) {
        if (!m_progressTimer.isActive())
            m_progressTimer.start(ProgressIntervalMs - int(m_lastReport.elapsed()));
        return;
    }
    m_progressTimer.stop();
    if (m_curBytes == m_reportedBytes)
        return;
    if (failIfTargetGone())
        return;
    m_lastReport.start();
    m_reportedBytes = m_curBytes;
    // Speed is the average since the request began, not the rate of the last interval.
    Speed = ComputeSpeed(m_curBytes, m_started.elapsed());
    Q_EMIT DownloadProgress(m_curBytes);
}

JobError DownloaderIII::replyError() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An HTTP error status comes before the transport error and carries the code: 404 gives "HTTP
    // 404" followed by the reason phrase the server sent.
    if (status >= 400) {
        return JobError::make(ErrorKind::HttpStatus,
                              u"HTTP %1 %2"_s.arg(status).arg(
                                  m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                              status);
    }
    // Common transport errors get short fixed texts and their own kinds; any other keeps Qt's
    // message as a Network error.
    switch (m_reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return JobError::make(ErrorKind::Network, u"connection refused"_s);
    case QNetworkReply::RemoteHostClosedError:
        return JobError::make(ErrorKind::Network, u"connection closed by the server"_s);
    case QNetworkReply::HostNotFoundError:
        return JobError::make(ErrorKind::Network, u"host not found"_s);
    case QNetworkReply::TimeoutError:
        return JobError::make(ErrorKind::Timeout, u"timed out"_s);
    case QNetworkReply::SslHandshakeFailedError:
        return JobError::make(ErrorKind::Tls, u"TLS error: %1"_s.arg(m_reply->errorString()));
    case QNetworkReply::InsecureRedirectError:
        return JobError::make(ErrorKind::Redirects, u"refused a redirect from https to http"_s);
    case QNetworkReply::TooManyRedirectsError:
        return JobError::make(ErrorKind::Redirects, u"too many redirects"_s);
    default:
        return JobError::make(ErrorKind::Network, m_reply->errorString());
    }
}

void DownloaderIII::onFinished()
{
    if (!m_reply)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        onReadyRead(); // keep what came, to say how much of the body arrived
        if (!m_reply)
            return;
        // A body cut short after a good head says how far it got and why, such as "the body ended
        // after 500 of 1000 bytes: connection closed by the server".
        if (m_fileSize > 0 && m_curBytes < m_fileSize &&
            m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 400) {
            const JobError cause = replyError();
            fail(JobError::make(ErrorKind::Network, u"the body ended after %1 of %2 bytes: %3"_s.arg(m_curBytes)
                                                        .arg(m_fileSize)
                                                        .arg(cause.describe())));
        } else {
            fail(replyError());
        }
        return;
    }
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) {
        fail(replyError());
        return;
    }
    onReadyRead();
    if (!m_reply)
        return; // the last write failed
    // A known length must match exactly; fewer or more bytes both fail, and fail keeps the .part.
    if (m_fileSize > 0 && m_curBytes != m_fileSize) {
        fail(JobError::make(ErrorKind::Network,
                            u"the body ended after %1 of %2 bytes"_s.arg(m_curBytes).arg(m_fileSize)));
        return;
    }
    const bool probe = bSizeProbe && !m_file.isOpen();
    if (probe) {
        // A probe that never learned a size reports what it read and ends
        // without an event of its own.
        reportProgress(true);
        dropReply();
        return;
    }
    dropReply();
    // flush writes out what Qt still buffers; a full disk can show up here, before the rename.
    if (!m_file.flush()) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
                  : JobError::make(ErrorKind::WriteFailed,
                                   u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
        return;
    }
    // Checked again just before the rename, so a .part that was deleted or replaced in the
    // meantime is never renamed onto the target.
    if (failIfTargetGone())
        return;
    m_file.close();
    // Only a complete body takes the target's name; an earlier file under it
    // is replaced in one step, never emptied first.
    if (::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_filename).constData()) != 0) {
        const int code = errno;
        m_error = JobError::make(ErrorKind::WriteFailed,
                                 u"cannot rename %1 to %2: %3"_s.arg(m_file.fileName(), m_filename,
                                                                     QString::fromLocal8Bit(std::strerror(code))));
        // Emitted directly rather than through fail: the reply is already dropped, the file is
        // closed and the .part stays.
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    // Forced so that the final byte count goes out even within the throttle interval; the closed
    // file skips the identity check.
    reportProgress(true);
    // A body whose size was never announced is as large as what arrived.
    Q_EMIT DownloadComplete(m_fileSize > 0 ? m_fileSize : m_curBytes);
}

bool DownloaderIII::failIfTargetGone()
{
    if (!m_file.isOpen())
        return false; // a size probe writes no file
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_file.fileName());
    // The path must still exist with the device and inode recorded at open. A deleted .part, or a
    // new file made under its name, fails with FileGone.
    if (::stat(path.constData(), &st) == 0 && quint64(st.st_dev) == m_fileDevice &&
        quint64(st.st_ino) == m_fileInode)
        return false;
    fail(JobError::make(ErrorKind::FileGone, u"%1 was deleted or moved during the download"_s.arg(m_filename)));
    return true;
}

void DownloaderIII::fail(const JobError& error)
{
    dropReply();
    m_error = error;
    if (m_file.isOpen()) {
        // What arrived stays in the .part, except on a full disk, where the
        // space is given back.
        if (error.kind == ErrorKind::DiskFull)
            m_file.resize(0);
        m_file.close();
    }
    Q_EMIT DownloadError(error.describe());
}

bool DownloaderIII::CancelAllDownload(bool Abort)
{
    // With nothing running, a cancel still records Cancelled, emits DownloadError and returns
    // false.
    Aborted = Abort;
    m_cancelled = true;
    if (!m_reply) {
        m_error = JobError::make(ErrorKind::Cancelled, u"no download of %1 is running"_s.arg(m_filename));
        Q_EMIT DownloadError(m_error.describe());
        return false;
    }
    // A running transfer ends with DownloadCancelled and its byte count, not DownloadError. The
    // .part is closed and kept, and m_error holds a Cancelled kind with an empty text.
    dropReply();
    m_error = JobError::make(ErrorKind::Cancelled, {});
    m_file.close();
    Q_EMIT DownloadCancelled(m_curBytes);
    return true;
}
