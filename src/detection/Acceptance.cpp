#include "Acceptance.h"

#include "DownloadRules.h"
#include "VideoDetector.h"
#include "settings/StringOperation.h"
#include "transfer/DownloaderIII.h"

#include <QTime>
#include <QUrl>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The program's size probe: a DownloaderIII read that stops at the head.
class DownloaderProbe : public SizeProbe
{
public:
    explicit DownloaderProbe(QObject* parent) : SizeProbe(parent), m_reader(new DownloaderIII(this))
    {
        connect(m_reader, &DownloaderIII::DownloadProgress, this, [this] {
            Q_EMIT DownloadProgress(m_reader->FileSize(), m_reader->URL(),
                                    {m_fields, m_reader->DispositionName(), m_reader->ContentType(),
                                     m_reader->Validator()});
        });
        connect(m_reader, &DownloaderIII::DownloadError, this,
                [this] { Q_EMIT DownloadError(m_reader->URL(), m_reader->LastError()); });
    }
    void GetURLFileSize(const QString& url, const RequestFields::Fields& fields) override
    {
        m_fields = fields;
        m_reader->setRequestHeaders(fields);
        m_reader->GetURLFileSize(url);
    }

private:
    DownloaderIII* m_reader;
    RequestFields::Fields m_fields;
};

// The program's stream reader.
class StreamProbeReader : public StreamReader
{
public:
    explicit StreamProbeReader(QObject* parent) : StreamReader(parent), m_probe(new StreamProbe(this))
    {
        connect(m_probe, &StreamProbe::Ready, this, &StreamReader::Ready);
        connect(m_probe, &StreamProbe::Protected, this, &StreamReader::Protected);
        connect(m_probe, &StreamProbe::Failed, this, &StreamReader::Failed);
    }
    void Read(const QString& url, const RequestFields::Fields& fields) override { m_probe->Read(url, fields); }

private:
    StreamProbe* m_probe;
};

} // namespace

Acceptance::Acceptance(VideoDetector* detector, QObject* parent, const Probes& probes)
    : QObject(parent), m_detector(detector), m_probes(probes)
{
    qRegisterMetaType<ProbeInfo>();
    if (!m_probes.size)
        m_probes.size = [](QObject* owner) -> SizeProbe* { return new DownloaderProbe(owner); };
    if (!m_probes.stream)
        m_probes.stream = [](QObject* owner) -> StreamReader* { return new StreamProbeReader(owner); };
    for (int i = 0; i < ProbeCount; ++i) {
        SizeProbe* probe = m_probes.size(this);
        connect(probe, &SizeProbe::DownloadProgress, this,
                [this](qint64 size, const QString& url, const ProbeInfo& info) { JudgeFileSize(size, url, info); });
        connect(probe, &SizeProbe::DownloadError, this, &Acceptance::probeFailed);
        DownloaderIII1 << probe;
    }
    qRecentSizes.Create(2);
    if (m_detector) {
        connect(m_detector, &VideoDetector::PopDownloadWindow, this,
                [this](const QString& url) { PopDownloadWindow(url, RequestFields::FromHead(m_currentHead)); });
        connect(m_detector, &VideoDetector::PopStreamWindow, this, [this](const QString& url) {
            // An answer reported for its Content-Type carries no request
            // fields: those of the request it answers are looked up.
            const QString head = m_currentHead.startsWith(u"HTTP/"_s) ? m_recentHeads.Find(url) : m_currentHead;
            PopStreamWindow(url, RequestFields::FromHead(head));
        });
    }
}

Acceptance::~Acceptance() = default;

void Acceptance::decide(const QString& url, Decision decision)
{
    Q_EMIT Decided(url, decision);
}

void Acceptance::notOffered(const QString& url, const QString& text)
{
    decide(url, Decision::NotOffered);
    Q_EMIT NotOffered(url, text);
}

void Acceptance::OnPacket(const QString& text)
{
    m_currentHead = text;
    if (!text.startsWith(u"HTTP/"_s))
        m_recentHeads.Add(text);
    if (m_detector)
        m_detector->OnPacket(text);
    m_currentHead.clear();
}

void Acceptance::PopDownloadWindow(const QString& url, const RequestFields::Fields& fields)
{
    if (VideoDetector::Filter(url) && !m_pasted.contains(url))
        return decide(url, Decision::Ignored);
    // A segment of a stream already offered is no video of its own; one that
    // may belong to a stream still being read waits for that read.
    if (m_streamClaims.Claims(url))
        return decide(url, Decision::Segment);
    if (StreamClaims::LooksLikePiece(url) && readingStreamOf(url)) {
        if (m_mediaHeld.size() < MaxHeld)
            m_mediaHeld.append({url, fields});
        return decide(url, Decision::Held);
    }
    for (auto it = PopURLS.cbegin(); it != PopURLS.cend(); ++it) {
        if (it.value() == url)
            return decide(url, Decision::OnOffer);
    }
    SizeProbe* probe = DownloaderIII1.at(nProbeIndex);
    nProbeIndex = (nProbeIndex + 1) % int(DownloaderIII1.size());
    decide(url, Decision::Probing);
    probe->GetURLFileSize(url, fields);
}

void Acceptance::probeFailed(const QString& url, const JobError& error)
{
    if (error.kind == ErrorKind::Cancelled)
        return;
    // A probe that fails is said so: else the user could only conclude that
    // detection is broken.
    const auto proposal = DownloadRules::ProposeName(url, QTime::currentTime());
    QString reason = error.describe();
    if (error.kind == ErrorKind::Tls)
        reason += u" (this system does not trust the site's certificate: if you trust the site, add its "
                  "certificate to the system's store, for example with update-ca-certificates)"_s;
    m_pasted.remove(url);
    notOffered(url, u"Not offered: %1.%2: %3"_s.arg(proposal.name, proposal.extension, reason));
}

void Acceptance::JudgeFileSize(qint64 size, const QString& url, const ProbeInfo& info)
{
    const SizeRule rule = m_sizeRule ? m_sizeRule() : SizeRule{};
    const double threshold = DownloadRules::SizeThreshold(url, rule.adFilter, rule.seconds);
    if (double(size) <= threshold) {
        if (m_pasted.remove(url))
            return notOffered(
                url, u"Not offered: %1 is only %2, less than the shortest video worth offering (Options, Monitor)."_s
                         .arg(url, MegabytesText(size)));
        return decide(url, Decision::Ignored);
    }
    m_pasted.remove(url);
    if (m_renew && m_renew(url, size, info.validator, info.fields)) {
        decide(url, Decision::Renewed);
        Q_EMIT Renewed(url);
        return;
    }
    for (int i = 0; i < qRecentSizes.Count(); ++i) {
        if (qRecentSizes.Peek() == size && qRecentSizes.ElapsedTime() < 8000)
            return decide(url, Decision::Ignored);
    }
    qRecentSizes.Push(size);
    decide(url, Decision::Offered);
    Q_EMIT Offer(url, size, info);
}

void Acceptance::PopStreamWindow(const QString& url, const RequestFields::Fields& fields)
{
    if (m_streamClaims.HasStream(url) || m_streamClaims.Claims(url) || m_streamsReading.contains(url))
        return decide(url, Decision::Segment);
    if (readingStreamOf(url)) {
        m_streamsHeld.append({url, fields});
        return decide(url, Decision::Held);
    }
    m_streamsReading.insert(url);
    StreamReader* reader = m_probes.stream(this);
    const auto done = [this, reader, url] {
        reader->deleteLater();
        streamRead(url);
    };
    connect(reader, &StreamReader::Protected, this, [this, done, url] {
        done();
        notOffered(url, StreamProbe::ProtectedText());
    });
    connect(reader, &StreamReader::Failed, this, [this, done, url](const QString& failed, const JobError& error) {
        done();
        notOffered(url, u"Not offered: the stream %1: %2"_s.arg(failed, error.describe()));
    });
    connect(reader, &StreamReader::Ready, this, [this, done, url, fields](const StreamOffer& offer) {
        // Its segments, init sections and keys are never offered on their own.
        m_streamClaims.Claim(offer.url, offer.resources);
        done();
        decide(url, Decision::Offered);
        Q_EMIT OfferStream(offer, fields);
    });
    decide(url, Decision::Probing);
    reader->Read(url, fields);
}

bool Acceptance::readingStreamOf(const QString& url) const
{
    const QString host = QUrl(url).host();
    for (const QString& reading : m_streamsReading) {
        if (QUrl(reading).host() == host)
            return true;
    }
    return false;
}

void Acceptance::streamRead(const QString& url)
{
    m_streamsReading.remove(url);
    // What waited for this one is looked at again: most of it is now claimed.
    const auto held = std::exchange(m_streamsHeld, {});
    for (const auto& [heldUrl, heldFields] : held)
        PopStreamWindow(heldUrl, heldFields);
    const auto media = std::exchange(m_mediaHeld, {});
    for (const auto& [heldUrl, heldFields] : media)
        PopDownloadWindow(heldUrl, heldFields);
}

QString Acceptance::PastedUrl(const QString& text, QString* why)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || trimmed.contains(u' ') || trimmed.contains(u'\n') || !url.isValid() ||
        (url.scheme() != u"http"_s && url.scheme() != u"https"_s) || url.host().isEmpty()) {
        if (why)
            *why = trimmed.isEmpty()
                       ? u"Nothing to add: copy the address of a video (http:// or https://) first."_s
                       : u"Not a web address: only links that start with http:// or https:// can be downloaded."_s;
        return {};
    }
    return url.toString(QUrl::FullyEncoded);
}

void Acceptance::PopPastedUrl(const QString& url)
{
    // The site and file-type rules pick from captured traffic; a link the
    // user gives is taken as it is.
    if (VideoDetector::IsStreamUrl(url)) {
        PopStreamWindow(url);
        return;
    }
    m_pasted.insert(url);
    PopDownloadWindow(url);
}
