/*
 * Fetches one resource over HTTP, either into memory or piece by piece into a sink, reading each
 * arrival through an optional speed-limit bucket. get() resets the state and send() opens a reply.
 * The reply's readyRead leads to onData(), which drains what the bucket allows into take(). Its
 * finished signal leads to finished(), which either follows a redirect by calling send() again or
 * checks the status, size and byte range. One single-shot inactivity timer is restarted on each
 * send and each arrival, and fails the fetch when it fires. Results are delivered through
 * complete(), which empties m_done before calling it.
 */
#include "StreamFetch.h"

#include "HttpRules.h"

#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

StreamFetch::StreamFetch(QNetworkAccessManager* network, const Headers& headers, QObject* parent)
    : QObject(parent), m_network(network), m_headers(headers)
{
    // The lambda acts only while a reply is live. m_reply is cleared before the drop, so a later
    // finished() finds it null and returns. The seconds use integer division: 30000 ms gives "30
    // s", 1500 ms gives "1 s".
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, [this] {
        if (m_reply) {
            HttpRules::DropReply(std::exchange(m_reply, nullptr), this);
            complete({}, JobError::make(ErrorKind::Timeout, u"no answer for %1 s"_s.arg(m_inactivityMs / 1000)));
        }
    });
}

StreamFetch::~StreamFetch()
{
    // abort() drops the reply and empties m_done, so no callback runs for a fetch whose object is
    // being destroyed.
    abort();
}

void StreamFetch::get(const Resource& resource, qint64 maxBytes, Done done)
{
    // A fetch still running is dropped and its done is never called; every field of the previous
    // fetch is then reset.
    abort();
    m_resource = resource;
    m_maxBytes = maxBytes;
    m_done = std::move(done);
    m_redirects = 0;
    m_body.clear();
    m_received = 0;
    m_held = false;
    const QUrl url(resource.url);
    // The first host is kept across redirects and handed to RequestFor with every later URL.
    m_firstHost = url.host();
    if (!url.isValid() || (url.scheme() != u"http"_s && url.scheme() != u"https"_s)) {
        // The failure is delivered through a zero timer so done is never called from inside get().
        // If abort() runs first, m_done is empty and nothing is called.
        QTimer::singleShot(0, this, [this] {
            complete({}, JobError::make(ErrorKind::BadUrl, u"not an http(s) address: %1"_s.arg(m_resource.url)));
        });
        return;
    }
    send(url);
}

void StreamFetch::abort()
{
    m_inactivity.stop();
    HttpRules::DropReply(std::exchange(m_reply, nullptr), this);
    m_done = nullptr;
}

void StreamFetch::send(const QUrl& url)
{
    m_url = url;
    QNetworkRequest request = HttpRules::RequestFor(url, m_headers, m_firstHost);
    // The Range end is inclusive: offset 1000 and length 500 ask for "bytes=1000-1499". A length
    // of 0 asks for the whole answer.
    if (m_resource.length > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resource.offset) + '-' +
                                          QByteArray::number(m_resource.offset + m_resource.length - 1));
    m_reply = m_network->get(request);
    // Only with a sink is the reply's buffer bounded, so unread bytes stay on the connection
    // instead of piling up in memory.
    if (m_sink)
        m_reply->setReadBufferSize(256 * 1024); // what the sink holds back stays on the connection
    m_inactivity.start(m_inactivityMs);
    connect(m_reply, &QNetworkReply::readyRead, this, &StreamFetch::onData);
    connect(m_reply, &QNetworkReply::finished, this, &StreamFetch::finished);
}

// Asks the bucket for everything waiting and reads what it grants. On a shortfall it registers
// with the bucket, whose callback re-enters onData() and, if the reply has already finished,
// finished(), since that signal will not come again.
bool StreamFetch::drain()
{
    while (m_reply && m_reply->bytesAvailable() > 0) {
        // Checked inside the loop because take() can set m_held partway through.
        if (m_held)
            return false;
        const qint64 available = m_reply->bytesAvailable();
        const qint64 given = m_limit ? m_limit->take(available) : available;
        if (given > 0)
            take(m_reply->read(given));
        // A shortfall can only happen with a bucket, since without one given equals available.
        if (given < available) {
            m_limit->wait(this, [this] {
                if (!m_reply)
                    return;
                onData();
                if (m_reply && m_reply->isFinished())
                    finished();
            });
            return false;
        }
    }
    return true;
}

void StreamFetch::resume()
{
    // Only a held fetch resumes. While held, drain() returned false and finished() stopped early,
    // so it is called here if the reply ended meanwhile.
    if (!m_held)
        return;
    m_held = false;
    if (!m_reply)
        return;
    onData();
    if (m_reply && m_reply->isFinished())
        finished();
}

void StreamFetch::onData()
{
    // A held fetch neither reads nor restarts the timer.
    if (m_held)
        return;
    m_inactivity.start(m_inactivityMs);
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Redirect and error bodies are never drained here.
    if (status >= 300)
        return; // read in finished()
    drain();
    // With a sink, reaching maxBytes is a success; done gets an empty body.
    if (m_sink && m_received >= m_maxBytes) {
        HttpRules::DropReply(std::exchange(m_reply, nullptr), this);
        m_inactivity.stop();
        complete({}, {});
        return;
    }
    // Without a sink, an oversized body fails at once. With a sink m_body stays empty, so this
    // never fires.
    if (m_body.size() > m_maxBytes) {
        HttpRules::DropReply(std::exchange(m_reply, nullptr), this);
        complete({}, JobError::make(ErrorKind::Network,
                                    u"the answer is larger than %1 MB"_s.arg(double(m_maxBytes) / 1048576.0, 0, 'f', 0)));
    }
}

void StreamFetch::finished()
{
    // m_reply is cleared before the reply is read below; deleteLater keeps the object alive until
    // this call returns.
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read to its end first; under a speed limit, the rest of
    // this waits until it is.
    if (status < 300 && reply->error() == QNetworkReply::NoError && !drain())
        return;
    m_reply = nullptr;
    m_inactivity.stop();
    reply->deleteLater();
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (const JobError refused = HttpRules::RedirectRefusal(m_url, target, m_redirects++); refused.isError())
            return complete({}, refused);
        m_body.clear();
        m_received = 0;
        send(target);
        return;
    }
    // Any status of 400 or more, or any network error, fails with the reply's own error.
    if (status >= 400 || reply->error() != QNetworkReply::NoError)
        return complete({}, HttpRules::ReplyError(reply));
    if (m_sink)
        return complete({}, {});
    if (m_body.size() > m_maxBytes)
        return complete({}, JobError::make(ErrorKind::Network, u"the answer is too large"_s));
    // With offset 1000 and length 500, a 5000-byte 200 answer becomes mid(1000, 500), while a
    // 1200-byte one fails. A 206 answer must be exactly 500 bytes.
    if (m_resource.length > 0) {
        // A server that ignores Range sends the whole file: the part is cut from it.
        if (status == 200) {
            if (m_resource.offset + m_resource.length > m_body.size())
                return complete({}, JobError::make(ErrorKind::Network, u"the answer is shorter than the byte range"_s));
            m_body = m_body.mid(m_resource.offset, m_resource.length);
        } else if (m_body.size() != m_resource.length) {
            return complete({}, JobError::make(ErrorKind::Network, u"the answer is not the byte range asked for"_s));
        }
    }
    complete(m_body, {});
}

void StreamFetch::take(const QByteArray& chunk)
{
    if (!m_sink) {
        m_body += chunk;
        return;
    }
    // Only bytes below maxBytes reach the sink, but every byte is counted. With maxBytes 100, 80
    // received and a 50-byte chunk, 20 bytes go to the sink and m_received becomes 130.
    const QByteArray wanted = chunk.first(qMin(chunk.size(), qMax<qint64>(0, m_maxBytes - m_received)));
    m_received += chunk.size();
    if (!wanted.isEmpty() && !m_sink(wanted)) {
        m_held = true;
        m_inactivity.stop(); // the wait is ours, not the server's
    }
}

void StreamFetch::complete(const QByteArray& body, const JobError& error)
{
    // done is moved out first, so a done that starts a new get() keeps its own callback. m_url is
    // by then the final URL after any redirects.
    Done done = std::move(m_done);
    m_done = nullptr;
    const QByteArray result = body; // body may be m_body itself
    m_body.clear();
    if (done)
        done(result, m_url, error);
}
