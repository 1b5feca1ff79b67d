/*
 * Decides which captured traffic and user requests become offers. Packets go through OnPacket to
 * the VideoDetector, whose signals lead to PopDownloadWindow for files and PopStreamWindow for
 * playlists. Files are sized by a ring of ProbeCount size probes and judged in JudgeFileSize; each
 * stream is read by a fresh StreamReader. Each handled URL gets a Decided signal, and anything not
 * offered lands in the not-offered list. m_forced, m_pasted and m_quick mark the URLs the user
 * asked for, while m_streamClaims and m_streamsReading keep a stream's pieces from being offered
 * as media of their own.
 */
#include "Acceptance.h"

#include "transfer/Network.h"

#include "DownloadRules.h"
#include "VideoDetector.h"
#include "settings/StringOperation.h"
#include "transfer/DownloaderIII.h"

#include <QRegularExpression>
#include <QTime>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The program's size probe: a DownloaderIII read that stops at the head.
class DownloaderProbe : public SizeProbe
{
public:
    // Each progress report goes out as the probe's answer, with a ProbeInfo built from the fields
    // of the latest GetURLFileSize call plus the reader's disposition name, content type and
    // validator.
    DownloaderProbe(QObject* parent, Network* network)
        : SizeProbe(parent), m_reader(new DownloaderIII(this, network))
    {
        connect(m_reader, &DownloaderIII::DownloadProgress, this, [this] {
            Q_EMIT DownloadProgress(m_reader->FileSize(), m_reader->URL(),
                                    {m_fields, m_reader->DispositionName(), m_reader->ContentType(),
                                     m_reader->Validator()});
        });
        connect(m_reader, &DownloaderIII::DownloadError, this,
                [this] { Q_EMIT DownloadError(m_reader->URL(), m_reader->LastError()); });
    }
    // The fields are kept so the answer can carry them back in its ProbeInfo.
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
    // A null network leaves the probe's access manager as it is; the three outcomes are passed
    // straight through.
    StreamProbeReader(QObject* parent, Network* network) : StreamReader(parent), m_probe(new StreamProbe(this))
    {
        if (network)
            m_probe->setNetworkAccessManager(network->manager());
        connect(m_probe, &StreamProbe::Ready, this, &StreamReader::Ready);
        connect(m_probe, &StreamProbe::Protected, this, &StreamReader::Protected);
        connect(m_probe, &StreamProbe::Failed, this, &StreamReader::Failed);
    }
    void Read(const QString& url, const RequestFields::Fields& fields) override { m_probe->Read(url, fields); }

private:
    StreamProbe* m_probe;
};

} // namespace

Acceptance::Acceptance(VideoDetector* detector, QObject* parent, const Probes& probes, Network* network)
    : QObject(parent), m_detector(detector), m_probes(probes), m_notOffered(new NotOfferedList(this)),
      m_found(new FoundMedia(this))
{
    // Registered so ProbeInfo can travel through queued signal connections.
    qRegisterMetaType<ProbeInfo>();
    // Factories the caller did not supply fall back to the program's own size probe and stream
    // reader.
    if (!m_probes.size)
        m_probes.size = [network](QObject* owner) -> SizeProbe* { return new DownloaderProbe(owner, network); };
    if (!m_probes.stream)
        m_probes.stream = [network](QObject* owner) -> StreamReader* { return new StreamProbeReader(owner, network); };
    // ProbeCount size probes are made once and used in turn by PopDownloadWindow. Each answer goes
    // to JudgeFileSize and each error to probeFailed.
    for (int i = 0; i < ProbeCount; ++i) {
        SizeProbe* probe = m_probes.size(this);
        connect(probe, &SizeProbe::DownloadProgress, this,
                [this](qint64 size, const QString& url, const ProbeInfo& info) { JudgeFileSize(size, url, info); });
        connect(probe, &SizeProbe::DownloadError, this, &Acceptance::probeFailed);
        DownloaderIII1 << probe;
    }
    // Holds the sizes recently offered, which the same-size check in JudgeFileSize compares
    // against.
    qRecentSizes.Create(2);
    if (m_detector) {
        // These handlers read m_currentHead, which holds text only while OnPacket runs the
        // detector. A detector signal at any other time finds it empty and yields empty fields.
        connect(m_detector, &VideoDetector::PopDownloadWindow, this,
                [this](const QString& url) { PopDownloadWindow(url, RequestFields::FromHead(m_currentHead)); });
        connect(m_detector, &VideoDetector::PopStreamWindow, this, [this](const QString& url) {
            // An answer reported for its Content-Type carries no request
            // fields: those of the request it answers are looked up.
            const QString head = m_currentHead.startsWith(u"HTTP/"_s) ? m_recentHeads.Find(url) : m_currentHead;
            PopStreamWindow(url, RequestFields::FromHead(head));
        });
        connect(m_detector, &VideoDetector::SiteNotWatched, this, [this](const QString& url, bool stream) {
            const QString head = m_currentHead.startsWith(u"HTTP/"_s) ? m_recentHeads.Find(url) : m_currentHead;
            listNotOffered(url, NotOfferedList::Reason::SiteNotWatched,
                           u"no keyword of Sites (Options, Monitor) is in its address"_s, stream,
                           RequestFields::FromHead(head));
        });
        // Pieces count toward telling the page that yt-dlp may help.
        connect(m_detector, &VideoDetector::PieceSeen, this,
                [this](const QString& url) { pieceSeen(url, RequestFields::FromHead(m_currentHead)); });
        connect(m_detector, &VideoDetector::TypeNotWatched, this, [this](const QString& url) {
            listNotOffered(url, NotOfferedList::Reason::TypeNotWatched,
                           u"its file type is not among the monitored types (Options, Monitor)"_s, false,
                           RequestFields::FromHead(m_currentHead));
        });
    }
}

Acceptance::~Acceptance() = default;

void Acceptance::decide(const QString& url, Decision decision)
{
    Q_EMIT Decided(url, decision);
}

// Sends the decision first, then the text for the user.
void Acceptance::notOffered(const QString& url, const QString& text)
{
    decide(url, Decision::NotOffered);
    Q_EMIT NotOffered(url, text);
}

QString Acceptance::PageOf(const QString& url, const RequestFields::Fields& fields, RequestFields::Fields* pageFields)
{
    const QString page = RequestFields::Value(fields, "Referer");
    const QUrl pageUrl(page);
    if (!pageUrl.isValid() || (pageUrl.scheme() != u"http"_s && pageUrl.scheme() != u"https"_s) || page == url)
        return {};
    if (pageFields)
        *pageFields = pageUrl.host() == QUrl(url).host() ? fields : RequestFields::Fields{};
    return page;
}

// A range, bytestart or byterange query key marks a piece. Without one, a Range header such as
// bytes=100-200 does, while bytes=0- or bytes=100- does not.
bool Acceptance::LooksLikeFragment(const QString& url, const RequestFields::Fields& fields)
{
    const QUrlQuery query{QUrl(url)};
    for (const QString& key : {u"range"_s, u"bytestart"_s, u"byterange"_s})
        if (query.hasQueryItem(key))
            return true;
    // A range with an end is a piece; "bytes=0-" asks for the whole file.
    static const QRegularExpression partial(u"^bytes=\\d+-\\d+$"_s);
    return partial.match(RequestFields::Value(fields, "Range").trimmed()).hasMatch();
}

// m_pagesTold only grows, so each page is told at most once in this object's life, whatever the
// reason.
void Acceptance::pageMayHelp(const QString& url, const RequestFields::Fields& fields, const QString& text)
{
    RequestFields::Fields pageFields;
    const QString page = PageOf(url, fields, &pageFields);
    if (page.isEmpty() || m_pagesTold.contains(page))
        return;
    m_pagesTold.insert(page);
    Q_EMIT PageMayHelp(page, pageFields, text);
}

// Pieces are counted per page as a set of distinct URLs; repeats of one URL count once.
void Acceptance::pieceSeen(const QString& url, const RequestFields::Fields& fields)
{
    // A piece of a stream offered, or of one being read, is that stream's.
    if (m_streamClaims.Claims(url) || readingStreamOf(url))
        return;
    const QString page = PageOf(url, fields);
    if (page.isEmpty() || m_pagesTold.contains(page))
        return;
    // Once more than MaxHeld pages are being counted, all counts start over.
    if (m_pieces.size() > MaxHeld)
        m_pieces.clear(); // pages long left
    QSet<QString>& pieces = m_pieces[page];
    pieces.insert(url);
    // The page is told once FragmentsToTell distinct pieces have been seen; its count is then
    // dropped and pageMayHelp marks it told.
    if (pieces.size() < FragmentsToTell)
        return;
    m_pieces.remove(page);
    pageMayHelp(url, fields,
                u"The video of %1 comes only in pieces that no playlist names: Tarvolo cannot join them."_s.arg(
                    QUrl(page).host()));
}

// Each call adds an entry to the not-offered list. Apart from stream segments, each entry is also
// shown among found media with a "Not offered:" note.
void Acceptance::listNotOffered(const QString& url, NotOfferedList::Reason reason, const QString& detail,
                                bool stream, const RequestFields::Fields& fields, qint64 size, double duration,
                                bool live)
{
    m_notOffered->Add({QDateTime::currentDateTime(), url, reason, detail, stream, fields});
    // A player that fetches a video only in pieces no playlist names: the
    // page is one for yt-dlp.
    const bool dropped = reason == NotOfferedList::Reason::TypeNotWatched ||
                         reason == NotOfferedList::Reason::TooSmall || reason == NotOfferedList::Reason::SameSize;
    // Only drops by type or size can be pieces of a player's video, and only URLs that look like
    // fragments are counted as such.
    if (dropped && LooksLikeFragment(url, fields))
        pieceSeen(url, fields);
    if (reason == NotOfferedList::Reason::StreamSegment)
        return; // a piece of a stream is never an item of its own
    const QString note = u"Not offered: "_s + NotOfferedList::ReasonText(reason).toLower();
    // Files go through foundFile with their size. Streams get a stream item, and only protected
    // ones are marked as not downloadable.
    if (!stream) {
        ProbeInfo info;
        info.fields = fields;
        foundFile(url, size, info, note);
        return;
    }
    FoundMedia::Item item = streamItem(url, fields);
    item.format = VideoDetector::StreamFormat(url);
    item.note = note;
    item.duration = duration;
    item.live = live;
    item.canDownload = reason != NotOfferedList::Reason::Protected;
    m_found->Found(item);
}

FoundMedia::Item Acceptance::streamItem(const QString& url, const RequestFields::Fields& fields)
{
    FoundMedia::Item item;
    item.url = url;
    item.stream = true;
    item.name = DownloadRules::StreamName(url, RequestFields::Value(fields, "Referer"));
    item.fields = fields;
    return item;
}

// The name comes from the URL or the Content-Disposition name, falling back to the host. A size of
// zero or less is stored as -1, meaning unknown.
void Acceptance::foundFile(const QString& url, qint64 size, const ProbeInfo& info, const QString& note)
{
    FoundMedia::Item item;
    item.url = url;
    item.name = DownloadRules::FileNameOf(url, info.dispositionName);
    if (item.name.isEmpty())
        item.name = QUrl(url).host();
    // The type the download would have, as its dialog proposes it.
    item.format = DownloadRules::ProposeName(url, {}, info.dispositionName, info.contentType).extension.toUpper();
    item.size = size > 0 ? size : -1;
    item.note = note;
    item.fields = info.fields;
    m_found->Found(item);
}

// The size shown is the first choice's estimate, marked approximate; with no estimate the item has
// no size.
void Acceptance::foundStream(const StreamOffer& offer, const RequestFields::Fields& fields)
{
    FoundMedia::Item item = streamItem(offer.url, fields);
    item.format = offer.kind == Playlists::Kind::Dash ? u"DASH"_s : u"HLS"_s;
    item.live = offer.live;
    item.duration = offer.duration;
    item.sample = offer.sample;
    for (const StreamOffer::Choice& choice : offer.choices)
        item.qualities << choice.label;
    if (!offer.choices.isEmpty() && offer.choices.first().approxBytes > 0) {
        item.size = offer.choices.first().approxBytes;
        item.approx = true;
    }
    m_found->Found(item);
    // What looked like media of its own before the playlist was read may be
    // its pieces.
    m_found->Forget([this](const QString& url) { return m_streamClaims.Claims(url); });
}

// A quick ask gets QuickOffer once; its mark is removed, so a later offer of the same URL is an
// ordinary Offer.
void Acceptance::offer(const QString& url, qint64 size, const ProbeInfo& info)
{
    decide(url, Decision::Offered);
    foundFile(url, size, info);
    if (m_quick.remove(url))
        Q_EMIT QuickOffer(url, size, info);
    else
        Q_EMIT Offer(url, size, info);
}

// Marks the URL forced, which lets it past the file filter, stream claims, holding and the size
// rules; quick is set or cleared on each call. It goes the stream way when the caller says so,
// when it was found as a stream, or when its address looks like one.
void Acceptance::PopBrowserAsk(const QString& url, const RequestFields::Fields& fields, bool stream, bool quick)
{
    // The fields the browser sent with the capture itself say more (its
    // Origin, its Authorization) than the page's cookies do.
    const FoundMedia::Item* known = m_found->find(url);
    const RequestFields::Fields use = known && !known->fields.isEmpty() ? known->fields : fields;
    m_forced.insert(url);
    asked(url);
    if (quick)
        m_quick.insert(url);
    else
        m_quick.remove(url);
    if (stream || (known && known->stream) || VideoDetector::IsStreamUrl(url))
        PopStreamWindow(url, use);
    else
        PopDownloadWindow(url, use);
}

// Rows out of range are ignored; the entry's stored fields are used again for the new ask.
void Acceptance::OfferAnyway(int row)
{
    if (row < 0 || row >= m_notOffered->count())
        return;
    const NotOfferedList::Entry entry = m_notOffered->at(row);
    m_forced.insert(entry.url);
    asked(entry.url);
    if (entry.stream)
        PopStreamWindow(entry.url, entry.fields);
    else
        PopDownloadWindow(entry.url, entry.fields);
}

// Request heads (text not starting with HTTP/) are remembered, so an answer handled later can find
// the fields of the request for its URL.
void Acceptance::OnPacket(const QString& text)
{
    m_currentHead = text;
    if (!text.startsWith(u"HTTP/"_s))
        m_recentHeads.Add(text);
    if (m_detector)
        m_detector->OnPacket(text);
    m_currentHead.clear();
}

// Checks run in order: the detector's filter (skipped for pasted or forced URLs), a claimed stream
// segment, a likely piece on the host of a stream being read, an open dialog, and finally a probe.
void Acceptance::PopDownloadWindow(const QString& url, const RequestFields::Fields& fields)
{
    const bool forced = m_forced.contains(url);
    if (VideoDetector::Filter(url) && !m_pasted.contains(url) && !forced)
        return decide(url, Decision::Ignored);
    // A segment of a stream already offered is no video of its own; one that
    // may belong to a stream still being read waits for that read.
    if (m_streamClaims.Claims(url) && !forced) {
        listNotOffered(url, NotOfferedList::Reason::StreamSegment, u"of "_s + m_streamClaims.StreamOf(url), false, fields);
        return decide(url, Decision::Segment);
    }
    if (StreamClaims::LooksLikePiece(url) && readingStreamOf(url) && !forced) {
        // Once MaxHeld media wait, further ones are dropped yet still reported Held.
        if (m_mediaHeld.size() < MaxHeld)
            m_mediaHeld.append({url, fields});
        return decide(url, Decision::Held);
    }
    // A URL whose dialog is already open clears its forced and quick marks, so neither carries
    // over into a later probe.
    for (auto it = PopURLS.cbegin(); it != PopURLS.cend(); ++it) {
        if (it.value() == url) {
            m_forced.remove(url); // its dialog is open already
            m_quick.remove(url);
            return decide(url, Decision::OnOffer);
        }
    }
    // Probes are taken round robin: with three probes the index runs 0, 1, 2, 0.
    SizeProbe* probe = DownloaderIII1.at(nProbeIndex);
    nProbeIndex = (nProbeIndex + 1) % int(DownloaderIII1.size());
    decide(url, Decision::Probing);
    // More than 4 × ProbeCount waiting entries means answers were lost; all are dropped, so a
    // failure reported later has no fields.
    if (m_probeFields.size() > 4 * ProbeCount)
        m_probeFields.clear(); // answers that never came
    m_probeFields.insert(url, fields);
    probe->GetURLFileSize(url, fields);
}

// A cancelled probe is silent. Otherwise the URL's marks are dropped, the fields of its request
// are taken back, and the failure is listed, told to the user and passed to the page check. A TLS
// failure gets a hint about the system's certificate store.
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
    m_forced.remove(url);
    m_quick.remove(url);
    const RequestFields::Fields fields = m_probeFields.take(url);
    listNotOffered(url, NotOfferedList::Reason::ProbeFailed, reason, false, fields);
    notOffered(url, u"Not offered: %1.%2: %3"_s.arg(proposal.name, proposal.extension, reason));
    pageMayHelp(url, fields, u"Not offered: %1.%2: %3."_s.arg(proposal.name, proposal.extension, reason));
}

// In order: a forced URL is offered whatever its size, a pasted HTML page becomes PageGiven, sizes
// at or below the threshold are dropped, the renew hook may take the answer, a repeat size is
// dropped, and anything left is offered.
void Acceptance::JudgeFileSize(qint64 size, const QString& url, const ProbeInfo& info)
{
    m_probeFields.remove(url);
    if (m_forced.remove(url)) {
        // The user asked for it: offered whatever its size.
        m_pasted.remove(url);
        qRecentSizes.Push(size);
        offer(url, size, info);
        return;
    }
    if (m_pasted.contains(url) && info.contentType.startsWith(u"text/html"_s, Qt::CaseInsensitive)) {
        m_pasted.remove(url);
        Q_EMIT PageGiven(url, info.fields);
        return decide(url, Decision::Ignored);
    }
    // The threshold depends on the URL and on the rule's ad filter and seconds; a size exactly at
    // the threshold counts as too small.
    const SizeRule rule = sizeRule();
    const double threshold = DownloadRules::SizeThreshold(url, rule.adFilter, rule.seconds);
    if (double(size) <= threshold) {
        // A pasted URL is told to the user directly instead of being listed.
        if (m_pasted.remove(url))
            return notOffered(
                url, u"Not offered: %1 is only %2, less than the shortest video worth offering (Options, Monitor)."_s
                         .arg(url, MegabytesText(size)));
        listNotOffered(url, NotOfferedList::Reason::TooSmall,
                       u"%1, less than %2 (Options, Monitor)"_s.arg(MegabytesText(size),
                                                                    MegabytesText(qint64(threshold))),
                       false, info.fields, size);
        return decide(url, Decision::Ignored);
    }
    m_pasted.remove(url);
    // When set and returning true, the hook takes the answer: the URL is reported Renewed and
    // nothing is offered.
    if (m_renew && m_renew(url, size, info.validator, info.fields)) {
        decide(url, Decision::Renewed);
        Q_EMIT Renewed(url);
        return;
    }
    for (int i = 0; i < qRecentSizes.Count(); ++i) {
        // A size equal to qRecentSizes.Peek() within 8000 ms is dropped as SameSize. The text
        // gives whole seconds, so 3500 ms shows as 3 s.
        if (qRecentSizes.Peek() == size && qRecentSizes.ElapsedTime() < 8000) {
            listNotOffered(url, NotOfferedList::Reason::SameSize,
                           u"%1, offered %2 s ago"_s.arg(MegabytesText(size)).arg(qRecentSizes.ElapsedTime() / 1000),
                           false, info.fields, size);
            return decide(url, Decision::Ignored);
        }
    }
    // Only offered sizes are pushed, so dropped answers never restart the 8 s window.
    qRecentSizes.Push(size);
    offer(url, size, info);
}

// forced is used up at once, so a held URL run again later is no longer forced. A known stream, or
// a claimed piece, is a Segment, and only the piece is listed. Another read on the same host holds
// the URL; otherwise a new reader starts.
void Acceptance::PopStreamWindow(const QString& url, const RequestFields::Fields& fields)
{
    const bool forced = m_forced.remove(url);
    if (m_streamsReading.contains(url))
        return decide(url, Decision::Segment);
    if (!forced && (m_streamClaims.HasStream(url) || m_streamClaims.Claims(url))) {
        if (!m_streamClaims.HasStream(url))
            listNotOffered(url, NotOfferedList::Reason::StreamSegment, u"of "_s + m_streamClaims.StreamOf(url), true, fields);
        return decide(url, Decision::Segment);
    }
    if (readingStreamOf(url)) {
        m_streamsHeld.append({url, fields});
        return decide(url, Decision::Held);
    }
    m_streamsReading.insert(url);
    StreamReader* reader = m_probes.stream(this);
    // Every outcome ends the read first: the reader is deleted later and streamRead runs again
    // what was held.
    const auto done = [this, reader, url] {
        reader->deleteLater();
        streamRead(url);
    };
    // The duration goes into the note so a long protected film can be told apart from a short
    // advert.
    connect(reader, &StreamReader::Protected, this, [this, done, url, fields](const QString&, double duration, bool live) {
        done();
        m_quick.remove(url);
        // Its length, so that a protected film is told from an advert.
        const QString length = Playlists::LengthText(duration, live);
        listNotOffered(url, NotOfferedList::Reason::Protected,
                       u"it is under DRM: it cannot be saved"_s + (length.isEmpty() ? QString() : u" ("_s + length + u')'),
                       true, fields, -1, duration, live);
        notOffered(url, StreamProbe::ProtectedText());
    });
    connect(reader, &StreamReader::Failed, this,
            [this, done, url, fields](const QString& failed, const JobError& error) {
                done();
                m_quick.remove(url);
                listNotOffered(url, NotOfferedList::Reason::ProbeFailed,
                               failed == url ? error.describe() : failed + u": "_s + error.describe(), true, fields);
                notOffered(url, u"Not offered: the stream %1: %2"_s.arg(failed, error.describe()));
                pageMayHelp(url, fields, u"Not offered: the stream %1: %2."_s.arg(failed, error.describe()));
            });
    // Claims are made before done() runs the held URLs again, so this stream's waiting pieces are
    // now seen as its segments.
    connect(reader, &StreamReader::Ready, this, [this, done, url, fields](const StreamOffer& offer) {
        // Its segments, init sections and keys are never offered on their own.
        m_streamClaims.Claim(offer.url, offer.resources);
        done();
        decide(url, Decision::Offered);
        foundStream(offer, fields);
        if (m_quick.remove(url))
            Q_EMIT QuickStream(offer, fields);
        else
            Q_EMIT OfferStream(offer, fields);
    });
    decide(url, Decision::Probing);
    reader->Read(url, fields);
}

// Matches by host only: while cdn.example.com/a.m3u8 is read, every other cdn.example.com URL
// counts as possibly its piece.
bool Acceptance::readingStreamOf(const QString& url) const
{
    const QString host = QUrl(url).host();
    for (const QString& reading : m_streamsReading) {
        if (QUrl(reading).host() == host)
            return true;
    }
    return false;
}

// The held lists are swapped out before running again, since a URL run again may be held once more
// behind another read.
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

// Accepts one http(s) address with a host, parsed strictly after trimming; a space or newline
// inside rejects it. *why gets one text for empty input and another for anything else rejected.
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

// Pasted files are marked, so the filter is skipped and an HTML answer becomes PageGiven; pasted
// streams go straight to being read.
void Acceptance::PopPastedUrl(const QString& url)
{
    // The site and file-type rules pick from captured traffic; a link the
    // user gives is taken as it is.
    asked(url);
    if (VideoDetector::IsStreamUrl(url)) {
        PopStreamWindow(url);
        return;
    }
    m_pasted.insert(url);
    PopDownloadWindow(url);
}

// The set is emptied all at once when it passes 1000 entries.
void Acceptance::asked(const QString& url)
{
    // Asks whose offer never came (a failed probe) do not pile up.
    if (m_asked.size() > 1000)
        m_asked.clear();
    m_asked.insert(url);
}
