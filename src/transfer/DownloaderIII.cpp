#include "DownloaderIII.h"
#include "ConnectionBudget.h"
#include "HttpRules.h"

#include <utility>
#include "RetryPolicy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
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

} // namespace

DownloaderIII::DownloaderIII(QObject* parent, Network* network)
    : QObject(parent), m_net(network ? network : new Network(this)), m_limit(m_net->speedLimit())
{
    // Another transfer let a connection go: one of ours may wait for it.
    connect(m_net->budget(), &ConnectionBudget::Freed, this, [this](const QObject* by) {
        if (by != this && m_inParts && m_plan.hasWaiting())
            QTimer::singleShot(0, this, &DownloaderIII::fillConnections);
    });
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        fail(JobError::make(ErrorKind::Timeout, u"timed out: no data for %1 s"_s.arg(m_inactivityMs / 1000.0)));
    });
    m_ramp.setInterval(LimitedRampMs);
    connect(&m_ramp, &QTimer::timeout, this, &DownloaderIII::rampConnections);
    m_splitTimer.setSingleShot(true);
    connect(&m_splitTimer, &QTimer::timeout, this, &DownloaderIII::splitProbeTick);
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { reportProgress(true); });
}

DownloaderIII::~DownloaderIII()
{
    disconnect(m_net->budget(), nullptr, this, nullptr);
    dropReply();
}

int DownloaderIII::ComputeSpeed(qint64 bytes, qint64 ms)
{
    if (ms <= 0)
        return 0;
    const double speed = std::nearbyint(double(bytes) / double(ms)); // ties to even
    return speed > 2147483647.0 ? 2147483647 : int(speed);
}

QNetworkAccessManager* DownloaderIII::network()
{
    return m_network ? m_network : m_net->manager();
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
        m_net->budget()->closed(this);
    }
    m_inactivity.stop();
    m_progressTimer.stop();
    m_splitTimer.stop();
    m_splitPending = false;
    m_finishPending = false;
    HttpRules::DropReply(std::exchange(m_reply, nullptr), this);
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
    m_plan.clear();
    m_partRetries.Cancel();
    m_oneConnection = false;
    m_splitPending = false;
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
        m_plan.resume(m_fileSize, m_resumeDone);
        m_curBytes = m_fileSize - m_plan.missing();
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
    m_speedRate = m_limit ? m_limit->effectiveRate() : 0;
    m_speedClock.invalidate();
    m_lastReport.start();
    if (m_file.isOpen() && !m_counted) {
        // A transfer always has its first connection; it counts in the total.
        m_counted = true;
        m_net->budget()->opened();
    }
    QNetworkReply* reply = network()->get(request);
    reply->setReadBufferSize(kReadBuffer);
    m_reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &DownloaderIII::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &DownloaderIII::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &DownloaderIII::onFinished);
    m_inactivity.start(m_inactivityMs);
}

QNetworkRequest DownloaderIII::requestFor(const QUrl& url) const
{
    return HttpRules::RequestFor(url, m_headers, m_firstHost);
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
    m_validator = HttpRules::Validator(m_reply);
    m_dispositionName = HttpRules::FileNameFromDisposition(m_reply->rawHeader("Content-Disposition"));
    m_contentType = HttpRules::MediaType(m_reply->rawHeader("Content-Type"));
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : -1;

    if (m_file.isOpen() && m_offset > 0) {
        if (code == 206) {
            // "bytes START-END/TOTAL": the part must start where the .part ends.
            qint64 from = 0, total = 0;
            if (!HttpRules::ParseContentRange(m_reply->rawHeader("Content-Range"), &from, &total) ||
                from != m_offset) {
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
        m_splitMeasuring = false;
        if (m_limit)
            m_limitUse = m_limit->usage();
        m_splitTimer.start(splitProbeMs() / 2);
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
        const qint64 n = m_reply->read(buffer, allowance(qMin<qint64>(sizeof buffer, m_reply->bytesAvailable())));
        if (n <= 0)
            break;
        if (m_file.write(buffer, n) != n) {
            const int error = errno;
            failWrite(error, m_file.errorString());
            return;
        }
        m_curBytes += n;
    }
    reportProgress(false);
}

int DownloaderIII::splitProbeMs() const
{
    return m_limit && m_limit->limited() ? LimitedSplitProbeMs : SplitProbeMs;
}

void DownloaderIII::splitProbeTick()
{
    if (!m_splitPending || !m_reply)
        return;
    if (!m_splitMeasuring) {
        // Time is what tells: a capped connection sends no readyRead while
        // it pauses.
        m_splitMeasuring = true;
        m_splitFrom = m_curBytes;
        m_splitClock.start();
        m_splitTimer.start(splitProbeMs() - splitProbeMs() / 2);
        return;
    }
    decideSplit();
}

void DownloaderIII::decideSplit()
{
    m_splitPending = false;
    if (m_fileSize - m_curBytes < 2 * MinPart)
        return;
    const qint64 rate = (m_curBytes - m_splitFrom) * 1000 / qMax<qint64>(1, m_splitClock.elapsed());
    if (!m_limit || !m_limit->limited()) {
        if (rate < FastEnoughBytesPerSecond)
            switchToParts(m_connections);
        return;
    }
    // One connection that already reads all the limit lets through (alone,
    // or with other transfers) needs no other.
    const QList<SpeedLimit::Use> use = m_limit->usage();
    if (SpeedLimit::UnusedShare(std::exchange(m_limitUse, use), use) <= UnusedToGrow)
        return;
    // As many connections as the first one's rate says the limit needs;
    // more follow while the limit is not reached.
    const qint64 needed = rate > 0 ? (m_limit->effectiveRate() + rate - 1) / rate : m_connections;
    switchToParts(int(qBound<qint64>(2, needed, qint64(m_connections))));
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
    // The speed since the start, or since the limit last changed: that is
    // what the limit is compared with.
    const qint64 rate = m_limit ? m_limit->effectiveRate() : 0;
    if (rate != m_speedRate) {
        m_speedRate = rate;
        m_speedFrom = m_curBytes;
        m_speedClock.start();
    }
    Speed = m_speedClock.isValid() ? ComputeSpeed(m_curBytes - m_speedFrom, m_speedClock.elapsed())
                                   : ComputeSpeed(m_curBytes - m_resumedFrom, m_started.elapsed());
    Q_EMIT DownloadProgress(m_curBytes);
}

JobError DownloaderIII::replyError() const
{
    return HttpRules::ReplyError(m_reply);
}

bool DownloaderIII::followRedirect()
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (location.isEmpty())
        return false;
    const QUrl target = m_currentUrl.resolved(QUrl::fromEncoded(location));
    if (const JobError refused = HttpRules::RedirectRefusal(m_currentUrl, target, m_redirects++); refused.isError()) {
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
    // The body is read to its end before the answer is judged; under a
    // speed limit that may take a while.
    onReadyRead();
    if (!m_reply)
        return;
    m_finishPending = m_reply->bytesAvailable() > 0;
    if (m_finishPending)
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

int DownloaderIII::ConnectionsUsed() const
{
    return m_inParts ? m_plan.running() : (m_reply ? 1 : 0);
}

QList<PartPlan::Part> DownloaderIII::RunningParts() const
{
    if (m_inParts)
        return m_plan.parts();
    if (m_reply && m_fileSize > 0)
        return {PartPlan::Part{1, m_curBytes, m_fileSize, true}};
    return {};
}

DownloaderIII::Ranges DownloaderIII::DoneRanges() const
{
    return m_inParts ? m_plan.done() : m_lastDone;
}

bool DownloaderIII::maySplit() const
{
    // Parts need a size, a validator that tells a changed file, a transfer
    // from the first byte, and enough bytes for two parts at least.
    return m_file.isOpen() && !bSizeProbe && !m_oneConnection && m_connections > 1 && m_offset == 0 &&
           m_fileSize >= 2 * MinPart && !m_validator.isEmpty();
}

void DownloaderIII::switchToParts(int connections)
{
    // The answer running now becomes the first part; the rest of the file is
    // shared out among connections of their own.
    if (!m_file.flush()) {
        fail(JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(m_filename, m_file.errorString())));
        return;
    }
    if (::ftruncate(m_file.handle(), m_fileSize) != 0) {
        fail(JobError::make(errno == ENOSPC ? ErrorKind::DiskFull : ErrorKind::WriteFailed,
                            u"cannot make room for %1: %2"_s.arg(m_filename, QString::fromLocal8Bit(std::strerror(errno)))));
        return;
    }
    QNetworkReply* first = m_reply;
    m_reply = nullptr;
    first->disconnect(this);
    m_inParts = true;
    m_connectionCap = connections;
    if (m_limit)
        m_limitUse = m_limit->usage();
    m_ramp.start();
    const int id = m_plan.split(m_fileSize, m_curBytes, m_connections);
    m_partReplies.insert(id, first);
    m_counted = false; // the first part holds that connection now
    connect(first, &QNetworkReply::readyRead, this, [this, id] { onPartData(id); });
    connect(first, &QNetworkReply::finished, this, [this, id] { onPartFinished(id); });
    fillConnections();
}

void DownloaderIII::fillConnections()
{
    if (!m_inParts)
        return;
    const ConnectionBudget& budget = *m_net->budget();
    // A limited transfer uses only the connections the limit lets it fill.
    const int allowed = m_limit && m_limit->limited() ? qMin(m_plan.allowed(m_connections), m_connectionCap)
                                                      : m_plan.allowed(m_connections);
    // A transfer always has one connection; more only within the total.
    while (m_plan.hasWaiting() && m_plan.running() < allowed &&
           (m_plan.running() == 0 || budget.mayOpen()))
        startPart();
    if (m_plan.complete()) {
        // Every part is in the file.
        m_inParts = false;
        m_ramp.stop();
        m_lastDone = {{0, m_fileSize}};
        m_inactivity.stop();
        m_progressTimer.stop();
        completeTransfer();
    }
}

void DownloaderIII::startPart()
{
    const PartPlan::Part part = m_plan.start();
    QNetworkRequest request = requestFor(m_currentUrl);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(part.pos) + '-' + QByteArray::number(part.end - 1));
    request.setRawHeader("If-Range", m_validator);
    // Each ranged part has a connection, and so a network manager, of its own.
    QNetworkAccessManager* lane = m_net->takeLane();
    m_partLanes.insert(part.id, lane);
    QNetworkReply* reply = lane->get(request);
    reply->setReadBufferSize(1024 * 1024);
    m_partReplies.insert(part.id, reply);
    m_net->budget()->opened();
    const int id = part.id;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { onPartHead(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { onPartData(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onPartFinished(id); });
}

void DownloaderIII::onPartHead(int id)
{
    QNetworkReply* reply = m_partReplies.value(id);
    const PartPlan::Part* part = m_plan.part(id);
    if (!reply || !part)
        return;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code >= 400 || part->checked)
        return; // a refusal is looked at when its read ends
    const QByteArray validator = HttpRules::Validator(reply);
    if (!validator.isEmpty() && validator != m_validator) {
        oneConnectionAgain(u"The file changed on the server while its parts were fetched: started over "
                           "on one connection."_s);
        return;
    }
    qint64 from = 0, total = 0;
    if (code != 206 || !HttpRules::ParseContentRange(reply->rawHeader("Content-Range"), &from, &total) ||
        from != part->pos) {
        oneConnectionAgain(u"The server does not send the file in parts: one connection."_s);
        return;
    }
    m_plan.check(id);
}

void DownloaderIII::failWrite(int error, const QString& reason)
{
    const bool full = error == ENOSPC || error == EFBIG || error == EDQUOT;
    const QString why = reason.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : reason;
    fail(full ? JobError::make(ErrorKind::DiskFull, u"disk full: cannot write %1"_s.arg(m_filename))
              : JobError::make(ErrorKind::WriteFailed, u"cannot write %1: %2"_s.arg(m_filename, why)));
}

void DownloaderIII::onPartData(int id)
{
    QNetworkReply* reply = m_partReplies.value(id);
    const PartPlan::Part* part = m_plan.part(id);
    if (!reply || !part)
        return;
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!part->checked || code >= 300) {
        reply->skip(reply->bytesAvailable());
        return;
    }
    m_inactivity.start(m_inactivityMs);
    char buffer[256 * 1024];
    while (!m_plan.isDone(id) && reply->bytesAvailable() > 0) {
        const qint64 pos = m_plan.part(id)->pos;
        const qint64 n = reply->read(
            buffer, allowance(std::min({qint64(sizeof buffer), m_plan.part(id)->end - pos, reply->bytesAvailable()})));
        if (n <= 0)
            break;
        // Straight into its place in the .part: no copy is put together later.
        if (::pwrite(m_file.handle(), buffer, size_t(n), pos) != n) {
            failWrite(errno);
            return;
        }
        m_curBytes += m_plan.wrote(id, n);
    }
    reportProgress(false);
    if (m_inParts && m_plan.isDone(id))
        endPart(id); // this part is done, whatever more its answer would send
}

void DownloaderIII::onPartFinished(int id)
{
    if (!m_inParts || !m_plan.part(id))
        return; // ended already
    if (m_partReplies.value(id))
        onPartData(id); // what is still buffered
    if (!m_inParts || !m_plan.part(id))
        return;
    if (!m_plan.isDone(id) && m_partReplies.value(id) && m_partReplies.value(id)->bytesAvailable() > 0)
        return; // the speed limit holds the rest back: judged once read

    if (m_plan.isDone(id)) {
        endPart(id);
        return;
    }
    QNetworkReply* reply = m_partReplies.value(id);
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QNetworkReply::NetworkError error = reply ? reply->error() : QNetworkReply::OperationCanceledError;
    const int retryAfter = reply ? RetryPolicy::ParseRetryAfter(reply->rawHeader("Retry-After")) : -1;
    const bool refused = code == 429 || code == 503 || error == QNetworkReply::ConnectionRefusedError;
    if (refused && m_plan.working(id) > 0) {
        // The server limits its connections per client: one fewer than were
        // in use, and the part waits for a connection that works.
        m_plan.refused(id);
        closePart(id);
        endPart(id);
        return;
    }
    // A part that ended early without an error was cut; anything else is
    // what its reply says.
    const JobError partError = !reply || (code < 400 && error == QNetworkReply::NoError)
                                   ? JobError::make(ErrorKind::Network, u"a part of the file ended early"_s)
                                   : HttpRules::ReplyError(reply);
    // Parts are fetched again quickly: the other connections keep the
    // transfer going meanwhile, and a server that is really down fails
    // every part within a few tries.
    m_partRetries.setPolicy(RetryPolicy(3 * m_connections, PartRetryBaseMs, false));
    const RetryPolicy::Verdict verdict =
        m_partRetries.Failed(u"parts"_s, {partError, 0, retryAfter}, [this] { fillConnections(); });
    if (verdict.action == RetryPolicy::Verdict::Action::Retry) {
        // A cut connection: the rest of the part is fetched again.
        m_plan.end(id);
        closePart(id);
        return;
    }
    // Anything else ends the transfer; its job decides whether to try again.
    if (code >= 400) {
        fail(HttpRules::ReplyError(reply));
        m_retryAfterMs = retryAfter;
        return;
    }
    fail(JobError::make(ErrorKind::Network, u"a part of the file ended early: %1"_s.arg(reply ? reply->errorString() : QString())));
}

void DownloaderIII::closePart(int id)
{
    HttpRules::DropReply(m_partReplies.take(id), this);
    m_net->giveBack(m_partLanes.take(id));
    m_net->budget()->closed(this);
}

void DownloaderIII::endPart(int id)
{
    const bool running = m_plan.part(id) != nullptr;
    const QPointer<QNetworkReply> reply = m_partReplies.value(id);
    const bool open = reply && !reply->isFinished();
    if (running) {
        m_plan.end(id);
        closePart(id);
    }
    m_plan.steal();
    // A connection closed here is still counted by the server for a moment:
    // where the server limits its connections, the next part waits for that
    // moment, or it would be refused.
    if (open && !m_plan.limitNote().isEmpty())
        QTimer::singleShot(100, this, &DownloaderIII::fillConnections);
    else
        fillConnections();
}

void DownloaderIII::dropParts()
{
    if (m_inParts)
        m_lastDone = m_plan.done();
    for (auto it = m_partReplies.cbegin(); it != m_partReplies.cend(); ++it) {
        HttpRules::DropReply(it.value(), this);
        m_net->budget()->closed(this);
    }
    m_partReplies.clear();
    for (QNetworkAccessManager* lane : std::as_const(m_partLanes))
        m_net->giveBack(lane);
    m_partLanes.clear();
    m_plan.clear();
    m_inParts = false;
    m_ramp.stop();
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

// ---- speed limit ----

qint64 DownloaderIII::allowance(qint64 available)
{
    if (!m_limit || available <= 0)
        return available;
    const qint64 given = m_limit->take(available);
    if (given < available)
        m_limit->wait(this, [this] { readAgain(); });
    return given;
}

void DownloaderIII::readAgain()
{
    // What the limit held back, and the ends that waited for it.
    if (m_reply) {
        onReadyRead();
        if (m_reply && m_finishPending && m_reply->bytesAvailable() == 0)
            onFinished();
        return;
    }
    const QList<int> ids = m_partReplies.keys();
    for (int id : ids) {
        const QPointer<QNetworkReply> reply = m_partReplies.value(id);
        if (!reply || !m_inParts)
            continue;
        if (reply->bytesAvailable() > 0)
            onPartData(id);
        if (m_inParts && m_partReplies.value(id) == reply && reply->isFinished() && reply->bytesAvailable() == 0)
            onPartFinished(id);
    }
}

void DownloaderIII::rampConnections()
{
    if (!m_inParts)
        return;
    if (!m_limit || !m_limit->limited()) {
        m_connectionCap = m_connections;
        fillConnections();
        return;
    }
    const QList<SpeedLimit::Use> use = m_limit->usage();
    if (SpeedLimit::UnusedShare(std::exchange(m_limitUse, use), use) <= UnusedToGrow) {
        // The limit is used up: the connections running are enough.
        m_connectionCap = qMax(1, qMin(m_connectionCap, m_plan.running()));
        return;
    }
    m_connectionCap = qMin(m_connectionCap + 1, m_connections);
    fillConnections();
}
