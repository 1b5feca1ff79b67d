#include "DownloaderIII.h"
#include "RetryPolicy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTime>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <unistd.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Kernel buffering between the network thread and this one; reading drains it
// at every readyRead, so this only bounds a busy moment.
constexpr qint64 kReadBuffer = 4 * 1024 * 1024;

QNetworkAccessManager* sharedNetwork()
{
    // One manager for all engines of this thread: it pools connections.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        // Never through a system proxy: the capture proxy would report our
        // own downloads back to us.
        manager->setProxy(QNetworkProxy::NoProxy);
        // Gone while the application still exists: the network thread's
        // clean-up would otherwise run when it is gone, and complain.
        qAddPostRoutine([] { delete manager.data(); });
    }
    return manager;
}

// The parts running in all engines, and how many may run.
int g_openParts = 0;
int g_partLimit = 32;
QList<DownloaderIII*> g_engines;

bool isSecret(const QByteArray& name)
{
    return name.compare("Cookie", Qt::CaseInsensitive) == 0 ||
           name.compare("Authorization", Qt::CaseInsensitive) == 0;
}

} // namespace

struct DownloaderIII::Part
{
    qint64 pos = 0; // the next byte this part writes
    qint64 end = 0; // one past its last byte
    QPointer<QNetworkReply> reply;
    bool checked = false; // its answer was found to be the part asked for
};

void DownloaderIII::setConnectionsInTotal(int connections)
{
    g_partLimit = qMax(1, connections);
}

int DownloaderIII::ConnectionsInTotal()
{
    return g_partLimit;
}

int DownloaderIII::ConnectionsInUse()
{
    return g_openParts;
}

DownloaderIII::DownloaderIII(QObject* parent) : QObject(parent)
{
    g_engines.append(this);
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        fail(JobError::make(ErrorKind::Timeout, u"timed out: no data for %1 s"_s.arg(m_inactivityMs / 1000.0)));
    });
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { reportProgress(true); });
}

DownloaderIII::~DownloaderIII()
{
    g_engines.removeAll(this);
    dropReply();
}

QString DownloaderIII::UserAgent()
{
    return u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/131.0.0.0 Safari/537.36"_s;
}

int DownloaderIII::ComputeSpeed(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return 0;
    const double speed = std::nearbyint(double(bytes) / double(ms)); // ties to even
    return speed > 2147483647.0 ? 2147483647 : int(speed);
}

QString DownloaderIII::FileNameFromDisposition(const QByteArray& value)
{
    // Parameters split at ';' outside quotes.
    QList<QByteArray> params;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '"')
            quoted = !quoted;
        if (c == '\\' && quoted && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == ';' && !quoted) {
            params << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    params << current.trimmed();
    QString plain, extended;
    for (const QByteArray& param : std::as_const(params)) {
        const qsizetype eq = param.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray name = param.left(eq).trimmed().toLower();
        QByteArray v = param.mid(eq + 1).trimmed();
        if (name == "filename*") {
            // RFC 8187: charset'language'percent-encoded
            const qsizetype first = v.indexOf('\'');
            const qsizetype second = first >= 0 ? v.indexOf('\'', first + 1) : -1;
            if (second < 0)
                continue;
            const QByteArray charset = v.left(first).toLower();
            const QByteArray bytes = QByteArray::fromPercentEncoding(v.mid(second + 1));
            extended = charset == "utf-8" ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        } else if (name == "filename") {
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
                v = v.mid(1, v.size() - 2);
                QByteArray unescaped;
                for (qsizetype i = 0; i < v.size(); ++i) {
                    if (v.at(i) == '\\' && i + 1 < v.size())
                        ++i;
                    unescaped += v.at(i);
                }
                v = unescaped;
            }
            plain = QString::fromUtf8(v);
        }
    }
    QString name = extended.isEmpty() ? plain : extended;
    // Only the last part of a path: a name never names a folder.
    name = name.section(u'/', -1).section(u'\\', -1).trimmed();
    return name == u"."_s || name == u".."_s ? QString() : name;
}

QNetworkAccessManager* DownloaderIII::network()
{
    return m_network ? m_network : sharedNetwork();
}

int DownloaderIII::status() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void DownloaderIII::dropReply()
{
    dropParts();
    if (m_counted) {
        m_counted = false;
        --g_openParts;
    }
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

void DownloaderIII::reset(const QString& url, const QString& filename)
{
    // A new read stops the previous one first.
    dropReply();
    m_file.close();
    m_filename = filename;
    m_url = url;
    m_currentUrl = QUrl(url, QUrl::StrictMode);
    m_firstHost = m_currentUrl.host();
    m_cancelled = false;
    m_curBytes = 0;
    m_fileSize = 0;
    m_reportedBytes = -1;
    m_offset = 0;
    m_resumedFrom = 0;
    m_headHandled = false;
    m_error = {};
    m_validator.clear();
    m_dispositionName.clear();
    m_contentType.clear();
    m_restartNote.clear();
    m_retryAfterMs = -1;
    m_redirects = 0;
    m_serverLimit = 16;
    m_partFailures = 0;
    m_oneConnection = false;
    m_splitPending = false;
    m_connectionNote.clear();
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
    const QFileInfo part(m_file.fileName());
    const qint64 kept = part.isFile() ? part.size() : 0;
    const bool resume = kept > 0 && !m_resumeValidator.isEmpty();
    if (!m_file.open(resume ? QIODevice::ReadWrite : QIODevice::ReadWrite | QIODevice::Truncate)) {
        m_error = JobError::make(ErrorKind::WriteFailed, u"cannot open %1: %2"_s.arg(path, m_file.errorString()));
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    struct stat st {};
    if (::fstat(m_file.handle(), &st) == 0) {
        m_fileDevice = st.st_dev;
        m_fileInode = st.st_ino;
    }
    if (resume && m_resumeTotal > 0 && kept == m_resumeTotal && !m_resumeDone.isEmpty()) {
        // A .part of the full size that parts were filling: fetch what is missing.
        m_fileSize = m_resumeTotal;
        m_validator = m_resumeValidator;
        qint64 at = 0;
        Ranges done = m_resumeDone;
        std::sort(done.begin(), done.end());
        for (const auto& [from, to] : std::as_const(done)) {
            if (from > at)
                m_waiting.append({at, qMin(from, m_fileSize)});
            at = qMax(at, qMin(to, m_fileSize));
        }
        if (at < m_fileSize)
            m_waiting.append({at, m_fileSize});
        qint64 missing = 0;
        for (const auto& [from, to] : std::as_const(m_waiting))
            missing += to - from;
        m_curBytes = m_fileSize - missing;
        m_resumedFrom = m_curBytes;
        m_inParts = true;
        m_started.start();
        m_lastReport.start();
        m_inactivity.start(m_inactivityMs);
        QTimer::singleShot(0, this, &DownloaderIII::fillConnections);
        return;
    }
    if (resume && m_file.seek(kept)) {
        m_offset = kept;
        m_curBytes = kept;
    }
    start();
}

void DownloaderIII::GetURLFileSize(const QString& url)
{
    reset(url, u"temp"_s + QTime::currentTime().toString(u"HH:mm:ss"_s).remove(u':'));
    bSizeProbe = true;
    start();
}

void DownloaderIII::start()
{
    const QUrl& url = m_currentUrl;
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        m_error = JobError::make(ErrorKind::BadUrl,
                                 u"cannot download %1: not an http or https URL"_s.arg(url.toString()));
        if (m_file.isOpen())
            m_file.close();
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    QNetworkRequest request = requestFor(url);
    if (m_file.isOpen() && m_offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
        request.setRawHeader("If-Range", m_resumeValidator);
    }
    m_headHandled = false;
    m_started.start();
    m_lastReport.start();
    if (m_file.isOpen() && !m_counted) {
        // A transfer always has its first connection; it counts in the total.
        m_counted = true;
        ++g_openParts;
    }
    QNetworkReply* reply = network()->get(request);
    reply->setReadBufferSize(kReadBuffer);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloaderIII::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &DownloaderIII::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloaderIII::onFinished);
    m_inactivity.start(m_inactivityMs);
}

QNetworkRequest DownloaderIII::RequestFor(const QUrl& url, const Headers& headers, const QString& firstHost)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, UserAgent());
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Cache-Control", "no-cache");
    const bool sameHost = url.host() == firstHost;
    for (const auto& [name, value] : std::as_const(headers)) {
        if (!sameHost && isSecret(name))
            continue;
        request.setRawHeader(name, value);
    }
    return request;
}

QNetworkRequest DownloaderIII::requestFor(const QUrl& url) const
{
    return RequestFor(url, m_headers, m_firstHost);
}

void DownloaderIII::startOver(const QString& note)
{
    dropReply();
    m_restartNote = note;
    m_offset = 0;
    m_resumedFrom = 0;
    m_curBytes = 0;
    m_fileSize = 0;
    m_reportedBytes = -1;
    if (m_file.isOpen()) {
        m_file.resize(0);
        m_file.seek(0);
    }
    start();
}

void DownloaderIII::onMetaData()
{
    m_inactivity.start(m_inactivityMs);
    const int code = status();
    if (code >= 300 && code < 400)
        return; // a redirect, followed when it ends
    if (code >= 400) {
        m_retryAfterMs = RetryPolicy::ParseRetryAfter(m_reply->rawHeader("Retry-After"));
        return; // reported when the (error page's) read ends
    }
    if (m_headHandled)
        return;
    m_headHandled = true;
    const QByteArray etag = m_reply->rawHeader("ETag");
    m_validator = etag.isEmpty() ? m_reply->rawHeader("Last-Modified") : etag;
    m_dispositionName = FileNameFromDisposition(m_reply->rawHeader("Content-Disposition"));
    m_contentType = QString::fromLatin1(m_reply->rawHeader("Content-Type")).section(u';', 0, 0).trimmed().toLower();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : -1;

    if (m_file.isOpen() && m_offset > 0) {
        if (code == 206) {
            // "bytes START-END/TOTAL": the part must start where the .part ends.
            const QByteArray range = m_reply->rawHeader("Content-Range");
            const qsizetype space = range.indexOf(' '), dash = range.indexOf('-'), slash = range.indexOf('/');
            const qint64 from = range.mid(space + 1, dash - space - 1).toLongLong();
            const qint64 total = range.mid(slash + 1).toLongLong();
            if (!range.startsWith("bytes") || from != m_offset || dash < 0 || slash < 0) {
                startOver(u"The server sent another part of the file than asked for: started over."_s);
                return;
            }
            if (!m_validator.isEmpty() && m_validator != m_resumeValidator) {
                startOver(u"The file changed on the server: started over."_s);
                return;
            }
            m_resumedFrom = m_offset;
            m_fileSize = total > 0 ? total : (announced >= 0 ? m_offset + announced : 0);
            return;
        }
        // The whole file again: the server does not continue downloads, or
        // the file changed since.
        m_restartNote = !m_validator.isEmpty() && m_validator != m_resumeValidator
                            ? u"The file changed on the server: started over."_s
                            : u"The server sent the whole file again: started over."_s;
        m_file.resize(0);
        m_file.seek(0);
        m_offset = 0;
        m_curBytes = 0;
    }
    if (announced > 0)
        m_fileSize = announced;
    if (code == 200 && maySplit() &&
        QString::fromLatin1(m_reply->rawHeader("Accept-Ranges")).contains(u"bytes"_s, Qt::CaseInsensitive)) {
        m_splitPending = true;
        m_splitFrom = m_curBytes;
        m_splitClock.start();
        return;
    }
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
    const int code = status();
    if (code >= 300) {
        m_reply->skip(m_reply->bytesAvailable()); // a redirect's or an error's page is no content
        return;
    }
    if (bSizeProbe && !m_file.isOpen()) {
        m_curBytes += m_reply->skip(m_reply->bytesAvailable());
        reportProgress(false);
        return;
    }
    char buffer[256 * 1024];
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 n = m_reply->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_file.write(buffer, n) != n) {
            const bool full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
            fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
                      : JobError::make(ErrorKind::WriteFailed,
                                       u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
            return;
        }
        m_curBytes += n;
    }
    if (m_splitPending && m_splitClock.elapsed() >= SplitProbeMs)
        decideSplit();
    reportProgress(false);
}

void DownloaderIII::decideSplit()
{
    m_splitPending = false;
    const qint64 rate = (m_curBytes - m_splitFrom) * 1000 / qMax<qint64>(1, m_splitClock.elapsed());
    if (rate < FastEnoughBytesPerSecond && m_fileSize - m_curBytes >= 2 * MinPart)
        switchToParts();
}

void DownloaderIII::reportProgress(bool force)
{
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
    Speed = ComputeSpeed(m_curBytes - m_resumedFrom, m_started.elapsed());
    Q_EMIT DownloadProgress(m_curBytes);
}

JobError DownloaderIII::ReplyError(const QNetworkReply* reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 400) {
        return JobError::make(ErrorKind::HttpStatus,
                              u"HTTP %1 %2"_s.arg(code).arg(
                                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                              code);
    }
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return JobError::make(ErrorKind::Network, u"connection refused"_s);
    case QNetworkReply::RemoteHostClosedError:
        return JobError::make(ErrorKind::Network, u"connection closed by the server"_s);
    case QNetworkReply::HostNotFoundError:
        return JobError::make(ErrorKind::NoSuchHost, u"host not found"_s);
    case QNetworkReply::TimeoutError:
        return JobError::make(ErrorKind::Timeout, u"timed out"_s);
    case QNetworkReply::SslHandshakeFailedError:
        return JobError::make(ErrorKind::Tls, u"TLS error: %1"_s.arg(reply->errorString()));
    default:
        return JobError::make(ErrorKind::Network, reply->errorString());
    }
}

JobError DownloaderIII::replyError() const
{
    return ReplyError(m_reply);
}

JobError DownloaderIII::RedirectRefusal(const QUrl& from, const QUrl& to, int followed)
{
    if (to.scheme() != u"http"_s && to.scheme() != u"https"_s)
        return JobError::make(ErrorKind::Redirects, u"refused a redirect to %1"_s.arg(to.scheme()));
    if (from.scheme() == u"https"_s && to.scheme() == u"http"_s)
        return JobError::make(ErrorKind::Redirects, u"refused a redirect from https to http"_s);
    if (followed >= MaxRedirects)
        return JobError::make(ErrorKind::Redirects, u"too many redirects"_s);
    return {};
}

bool DownloaderIII::followRedirect()
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty())
        return false;
    const QUrl target = m_currentUrl.resolved(QUrl::fromEncoded(location));
    if (const JobError refused = RedirectRefusal(m_currentUrl, target, m_redirects++); refused.isError()) {
        fail(refused);
        return true;
    }
    dropReply();
    m_currentUrl = target;
    start();
    return true;
}

void DownloaderIII::onFinished()
{
    if (!m_reply)
        return;
    const int code = status();
    if (code >= 300 && code < 400 && code != 304 && followRedirect())
        return;
    if (code == 416 && m_offset > 0) {
        startOver(u"The server could not continue the download (416): started over."_s);
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        onReadyRead(); // keep what came, to say how much of the body arrived
        if (!m_reply)
            return;
        if (m_fileSize > 0 && m_curBytes < m_fileSize && code < 400) {
            const JobError cause = replyError();
            fail(JobError::make(cause.kind == ErrorKind::Timeout ? ErrorKind::Timeout : ErrorKind::Network,
                                u"the body ended after %1 of %2 bytes: %3"_s.arg(m_curBytes)
                                    .arg(m_fileSize)
                                    .arg(cause.describe())));
        } else {
            fail(replyError());
        }
        return;
    }
    if (code >= 400) {
        fail(replyError());
        return;
    }
    onReadyRead();
    if (!m_reply)
        return; // the last write failed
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
    completeTransfer();
}

void DownloaderIII::completeTransfer()
{
    if (!m_file.flush()) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
                  : JobError::make(ErrorKind::WriteFailed,
                                   u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
        return;
    }
    if (failIfTargetGone())
        return;
    m_file.close();
    // Only a complete body takes the target's name; an earlier file under it
    // is replaced in one step, never emptied first.
    if (::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_filename).constData()) != 0) {
        const int err = errno;
        m_error = JobError::make(ErrorKind::WriteFailed,
                                 u"cannot rename %1 to %2: %3"_s.arg(m_file.fileName(), m_filename,
                                                                     QString::fromLocal8Bit(std::strerror(err))));
        Q_EMIT DownloadError(m_error.describe());
        return;
    }
    reportProgress(true);
    // A body whose size was never announced is as large as what arrived.
    Q_EMIT DownloadComplete(m_fileSize > 0 ? m_fileSize : m_curBytes);
}

// ---- transfers in parts ----

qint64 DownloaderIII::partsActive() const
{
    return qint64(m_parts.size());
}

int DownloaderIII::ConnectionsUsed() const
{
    return m_inParts ? int(m_parts.size()) : (m_reply ? 1 : 0);
}

DownloaderIII::Ranges DownloaderIII::DoneRanges() const
{
    if (!m_inParts)
        return m_lastDone;
    // Everything not waiting and not still ahead of a running part is in the file.
    Ranges missing = m_waiting;
    for (const auto& part : m_parts)
        missing.append({part->pos, part->end});
    std::sort(missing.begin(), missing.end());
    Ranges done;
    qint64 at = 0;
    for (const auto& [from, to] : std::as_const(missing)) {
        if (from > at)
            done.append({at, from});
        at = qMax(at, to);
    }
    if (at < m_fileSize)
        done.append({at, m_fileSize});
    return done;
}

bool DownloaderIII::maySplit() const
{
    // Parts need a size, a validator that tells a changed file, a transfer
    // from the first byte, and enough bytes for two parts at least.
    return m_file.isOpen() && !bSizeProbe && !m_oneConnection && m_connections > 1 && m_offset == 0 &&
           m_fileSize >= 2 * MinPart && !m_validator.isEmpty();
}

void DownloaderIII::switchToParts()
{
    // The answer running now becomes the first part; the rest of the file is
    // shared out among connections of their own.
    if (!m_file.flush()) {
        fail(JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
        return;
    }
    const qint64 at = m_curBytes;
    const qint64 count = qMax<qint64>(1, qMin<qint64>(m_connections, (m_fileSize - at) / MinPart));
    const qint64 piece = (m_fileSize - at) / count;
    if (::ftruncate(m_file.handle(), m_fileSize) != 0) {
        fail(JobError::make(errno == ENOSPC ? ErrorKind::DiskFull : ErrorKind::WriteFailed,
                            u"cannot make room for %1: %2"_s.arg(m_filename, QString::fromLocal8Bit(std::strerror(errno)))));
        return;
    }
    QNetworkReply* first = m_reply;
    m_reply = nullptr;
    first->disconnect(this);
    m_inParts = true;
    auto part = std::make_unique<Part>();
    part->pos = at;
    part->end = at + piece;
    part->reply = first;
    part->checked = true;
    Part* raw = part.get();
    m_parts.push_back(std::move(part));
    m_counted = false; // the first part holds that connection now
    connect(first, &QNetworkReply::readyRead, this, [this, raw] { onPartData(raw); });
    connect(first, &QNetworkReply::finished, this, [this, raw] { onPartFinished(raw); });
    for (qint64 k = 1; k < count; ++k)
        m_waiting.append({at + k * piece, k == count - 1 ? m_fileSize : at + (k + 1) * piece});
    fillConnections();
}

void DownloaderIII::fillConnections()
{
    if (!m_inParts)
        return;
    const int allowed = qMin(m_connections, m_serverLimit);
    // A transfer always has one connection; more only within the total.
    while (!m_waiting.isEmpty() && partsActive() < allowed && (m_parts.empty() || g_openParts < g_partLimit)) {
        const auto [from, to] = m_waiting.takeFirst();
        startPart(from, to);
    }
    if (m_parts.empty() && m_waiting.isEmpty()) {
        // Every part is in the file.
        m_inParts = false;
        m_lastDone = {{0, m_fileSize}};
        m_inactivity.stop();
        m_progressTimer.stop();
        completeTransfer();
    }
}

void DownloaderIII::startPart(qint64 from, qint64 to)
{
    // Each part has a network manager, and so a connection, of its own.
    QNetworkAccessManager* slot = nullptr;
    for (QNetworkAccessManager* candidate : std::as_const(m_slots)) {
        const bool busy = std::any_of(m_parts.cbegin(), m_parts.cend(), [candidate](const auto& part) {
            return part->reply && part->reply->manager() == candidate;
        });
        if (!busy) {
            slot = candidate;
            break;
        }
    }
    if (!slot) {
        slot = new QNetworkAccessManager(this);
        slot->setProxy(QNetworkProxy::NoProxy);
        m_slots.append(slot);
    }
    QNetworkRequest request = requestFor(m_currentUrl);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(to - 1));
    request.setRawHeader("If-Range", m_validator);
    auto part = std::make_unique<Part>();
    part->pos = from;
    part->end = to;
    part->reply = slot->get(request);
    part->reply->setReadBufferSize(1024 * 1024);
    Part* raw = part.get();
    m_parts.push_back(std::move(part));
    ++g_openParts;
    connect(raw->reply, &QNetworkReply::metaDataChanged, this, [this, raw] { onPartHead(raw); });
    connect(raw->reply, &QNetworkReply::readyRead, this, [this, raw] { onPartData(raw); });
    connect(raw->reply, &QNetworkReply::finished, this, [this, raw] { onPartFinished(raw); });
}

void DownloaderIII::onPartHead(Part* part)
{
    QNetworkReply* reply = part->reply;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 400 || part->checked)
        return; // a refusal is looked at when its read ends
    const QByteArray etag = reply->rawHeader("ETag");
    const QByteArray validator = etag.isEmpty() ? reply->rawHeader("Last-Modified") : etag;
    if (!validator.isEmpty() && validator != m_validator) {
        oneConnectionAgain(u"The file changed on the server while its parts were fetched: started over "
                           "on one connection."_s);
        return;
    }
    const QByteArray range = reply->rawHeader("Content-Range");
    const qsizetype space = range.indexOf(' '), dash = range.indexOf('-');
    if (code != 206 || range.mid(space + 1, dash - space - 1).toLongLong() != part->pos) {
        oneConnectionAgain(u"The server does not send the file in parts: one connection."_s);
        return;
    }
    part->checked = true;
    // Answers cross: a connection the server took counts, even when a
    // refusal of another was read first.
    const int working = int(std::count_if(m_parts.cbegin(), m_parts.cend(), [](const auto& p) { return p->checked; }));
    if (!m_connectionNote.isEmpty() && working > m_serverLimit) {
        m_serverLimit = working;
        noteServerLimit();
    }
}

void DownloaderIII::noteServerLimit()
{
    m_connectionNote =
        u"The server allowed %1 connection%2."_s.arg(m_serverLimit).arg(m_serverLimit == 1 ? u""_s : u"s"_s);
}

void DownloaderIII::onPartData(Part* part)
{
    QNetworkReply* reply = part->reply;
    if (!reply)
        return;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!part->checked || code >= 300) {
        reply->skip(reply->bytesAvailable());
        return;
    }
    m_inactivity.start(m_inactivityMs);
    char buffer[256 * 1024];
    while (part->reply && part->pos < part->end && reply->bytesAvailable() > 0) {
        const qint64 n = reply->read(buffer, qMin<qint64>(sizeof buffer, part->end - part->pos));
        if (n <= 0)
            break;
        // Straight into its place in the .part: no copy is put together later.
        if (::pwrite(m_file.handle(), buffer, size_t(n), part->pos) != n) {
            const bool full = errno == ENOSPC || errno == EFBIG || errno == EDQUOT;
            fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
                      : JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(
                                                                  m_filename, QString::fromLocal8Bit(std::strerror(errno)))));
            return;
        }
        part->pos += n;
        m_curBytes += n;
    }
    reportProgress(false);
    if (m_inParts && part->pos >= part->end)
        endPart(part); // this part is done, whatever more its answer would send
}

void DownloaderIII::onPartFinished(Part* part)
{
    if (!m_inParts)
        return;
    if (part->reply)
        onPartData(part); // what is still buffered
    if (!m_inParts)
        return;
    const auto found = std::find_if(m_parts.cbegin(), m_parts.cend(), [part](const auto& p) { return p.get() == part; });
    if (found == m_parts.cend())
        return; // ended already
    if (part->pos >= part->end) {
        endPart(part);
        return;
    }
    QNetworkReply* reply = part->reply;
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::OperationCanceledError;
    const int retryAfter = reply ? RetryPolicy::ParseRetryAfter(reply->rawHeader("Retry-After")) : -1;
    const qint64 from = part->pos, to = part->end;
    // The connections the server is sending parts on now.
    const int working = int(std::count_if(m_parts.cbegin(), m_parts.cend(), [part](const auto& p) {
        return p.get() != part && p->checked;
    }));
    const bool refused = code == 429 || code == 503 || error == QNetworkReply::ConnectionRefusedError;
    if (refused && working > 0) {
        // The server limits its connections per client: one fewer than were
        // in use, and the part waits for a connection that works.
        m_serverLimit = qMax(1, qMin(m_serverLimit, int(m_parts.size())) - 1);
        noteServerLimit();
        m_waiting.prepend({from, to});
        endPart(part);
        return;
    }
    // A part that ended early without an error was cut; anything else is
    // what its reply says.
    const JobError partError = !reply || (code < 400 && error == QNetworkReply::NoError)
                                   ? JobError::make(ErrorKind::Network, u"a part of the file ended early"_s)
                                   : ReplyError(reply);
    // Parts are fetched again quickly: the other connections keep the
    // transfer going meanwhile, and a server that is really down fails
    // every part within a few tries.
    const RetryPolicy partRetries(3 * m_connections, PartRetryBaseMs);
    if (partRetries.shouldRetry(partError, ++m_partFailures)) {
        // A cut connection: the rest of the part is fetched again.
        m_waiting.prepend({from, to});
        m_parts.erase(std::find_if(m_parts.begin(), m_parts.end(), [part](const auto& p) { return p.get() == part; }));
        --g_openParts;
        if (reply) {
            reply->disconnect(this);
            reply->deleteLater();
        }
        QTimer::singleShot(partRetries.waitMs(1, retryAfter), this, &DownloaderIII::fillConnections);
        return;
    }
    // Anything else ends the transfer; its job decides whether to try again.
    if (code >= 400) {
        fail(JobError::make(ErrorKind::HttpStatus,
                            u"HTTP %1 %2"_s.arg(code).arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
                            code));
        m_retryAfterMs = retryAfter;
        return;
    }
    fail(JobError::make(ErrorKind::Network, u"a part of the file ended early: %1"_s.arg(reply ? reply->errorString() : QString())));
}

void DownloaderIII::endPart(Part* part)
{
    const auto found = std::find_if(m_parts.begin(), m_parts.end(), [part](const auto& p) { return p.get() == part; });
    if (found == m_parts.end())
        return;
    bool closed = false;
    if (QNetworkReply* reply = part->reply) {
        reply->disconnect(this);
        closed = !reply->isFinished();
        if (closed)
            reply->abort();
        reply->deleteLater();
    }
    m_parts.erase(found);
    --g_openParts;
    stealWork();
    // A connection closed here is still counted by the server for a moment:
    // where the server limits its connections, the next part waits for that
    // moment, or it would be refused.
    if (closed && !m_connectionNote.isEmpty())
        QTimer::singleShot(100, this, &DownloaderIII::fillConnections);
    else
        fillConnections();
    // Another engine may have waited for a connection in total.
    for (DownloaderIII* engine : std::as_const(g_engines)) {
        if (engine != this && engine->m_inParts && !engine->m_waiting.isEmpty())
            QTimer::singleShot(0, engine, &DownloaderIII::fillConnections);
    }
}

void DownloaderIII::stealWork()
{
    // A free connection takes over half of the largest part still running,
    // so a slow connection never holds up the end.
    if (!m_waiting.isEmpty() || m_parts.empty())
        return;
    Part* largest = nullptr;
    for (const auto& part : m_parts) {
        if (!largest || part->end - part->pos > largest->end - largest->pos)
            largest = part.get();
    }
    const qint64 left = largest->end - largest->pos;
    if (left < 2 * MinPart)
        return;
    const qint64 middle = largest->pos + left / 2;
    m_waiting.append({middle, largest->end});
    largest->end = middle;
}

void DownloaderIII::dropParts()
{
    if (m_inParts)
        m_lastDone = DoneRanges();
    for (const auto& part : m_parts) {
        if (QNetworkReply* reply = part->reply) {
            reply->disconnect(this);
            if (!reply->isFinished())
                reply->abort();
            reply->deleteLater();
        }
        --g_openParts;
    }
    m_parts.clear();
    m_waiting.clear();
    m_inParts = false;
}

void DownloaderIII::oneConnectionAgain(const QString& note)
{
    // The parts cannot be trusted to make one file: the whole file again,
    // over one connection.
    dropParts();
    m_lastDone.clear();
    m_oneConnection = true;
    startOver(note);
}

bool DownloaderIII::failIfTargetGone()
{
    if (!m_file.isOpen())
        return false; // a size probe writes no file
    struct stat st {};
    const QByteArray path = QFile::encodeName(m_file.fileName());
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
    Aborted = Abort;
    m_cancelled = true;
    if (!isRunning()) {
        m_error = JobError::make(ErrorKind::Cancelled, u"no download of %1 is running"_s.arg(m_filename));
        Q_EMIT DownloadError(m_error.describe());
        return false;
    }
    dropReply();
    m_error = JobError::make(ErrorKind::Cancelled, {});
    m_file.close();
    Q_EMIT DownloadCancelled(m_curBytes);
    return true;
}
