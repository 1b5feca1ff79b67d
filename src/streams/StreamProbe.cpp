#include "StreamProbe.h"

#include "Dash.h"
#include "Hls.h"
#include "SegmentCrypto.h"

#include "transfer/StreamFetch.h"

#include <QNetworkReply>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

using namespace Qt::StringLiterals;

namespace {

// The renditions a variant may play with (HLS: its group; DASH: all), one
// for each language and name (DASH: its best representation), the default
// one first (HLS: DEFAULT=YES; DASH: the first adaptation set).
QList<StreamOffer::Audio> audiosOf(const QList<Playlists::Rendition>& renditions, const QString& group, bool hls,
                                   const QString& unnamed = u"Audio %1"_s)
{
    QList<StreamOffer::Audio> audios;
    QList<qint64> bandwidths;
    int preferred = -1;
    for (const Playlists::Rendition& r : renditions) {
        if (hls && r.group != group)
            continue;
        const auto same = std::find_if(audios.begin(), audios.end(), [&r](const StreamOffer::Audio& a) {
            return a.language == r.language && a.name == r.name;
        });
        if (same != audios.end()) {
            const qsizetype at = same - audios.begin();
            if (!hls && r.bandwidth > bandwidths.at(at)) {
                same->ref = r.url;
                bandwidths[at] = r.bandwidth;
            }
            continue;
        }
        StreamOffer::Audio a;
        a.ref = r.url;
        a.language = r.language;
        a.name = hls || r.name != r.url ? r.name : QString();
        a.label = a.name.isEmpty() ? (a.language.isEmpty() ? unnamed.arg(audios.size() + 1) : a.language)
                  : a.language.isEmpty() ? a.name
                                         : u"%1 (%2)"_s.arg(a.name, a.language);
        if (hls && r.isDefault && preferred < 0)
            preferred = int(audios.size());
        audios << a;
        bandwidths << r.bandwidth;
    }
    if (preferred > 0)
        audios.move(preferred, 0);
    return audios;
}

} // namespace

StreamProbe::StreamProbe(QObject* parent) : QObject(parent) {}

StreamProbe::~StreamProbe() = default;

QString StreamProbe::ProtectedText()
{
    return u"Protected stream: cannot be saved"_s;
}

void StreamProbe::Read(const QString& url, const Headers& headers)
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setProxy(QNetworkProxy::NoProxy);
    }
    delete m_fetch;
    m_fetch = new StreamFetch(m_network, headers, this);
    m_headers = headers;
    m_offer = StreamOffer{};
    m_offer.url = url;
    m_variants.clear();
    m_audio.clear();
    m_subtitles.clear();
    m_fetch->get({url, 0, -1}, Playlists::MaxTextBytes,
                 [this](const QByteArray& body, const QUrl& at, const JobError& error) { onText(body, at, error, 1); });
}

void StreamProbe::claim(const Playlists::Track& track)
{
    if (m_offer.sample.isEmpty() && !track.segments.isEmpty()) {
        const Playlists::Segment& first = track.segments.first();
        if (first.init >= 0 && first.init < track.inits.size())
            m_offer.sample.pieces << track.inits.at(first.init);
        m_offer.sample.pieces << first.media;
        if (first.key >= 0 && first.key < track.keys.size()) {
            const Playlists::Key& key = track.keys.at(first.key);
            m_offer.sample.keyUrl = key.url;
            m_offer.sample.iv = key.iv.isEmpty() ? SegmentCrypto::SequenceIv(first.sequence) : key.iv;
        }
    }
    for (const auto& r : track.inits)
        m_offer.resources << r.url;
    for (const auto& k : track.keys)
        m_offer.resources << k.url;
    for (const auto& s : track.segments)
        m_offer.resources << s.media.url;
}

void StreamProbe::fail(const QString& why)
{
    Q_EMIT Failed(m_offer.url, JobError::make(ErrorKind::Network, why));
}

void StreamProbe::onText(const QByteArray& body, const QUrl& url, const JobError& error, int depth)
{
    if (error.isError()) {
        Q_EMIT Failed(m_offer.url, error);
        return;
    }
    if (Playlists::LooksLikeDash(body)) {
        const Playlists::DashManifest mpd = Playlists::ReadDash(body, url, QDateTime::currentDateTimeUtc());
        if (mpd.isProtected) {
            Q_EMIT Protected(m_offer.url, mpd.live ? 0 : mpd.duration, mpd.live);
            return;
        }
        if (!mpd.error.isEmpty())
            return fail(mpd.error);
        m_offer.kind = Playlists::Kind::Dash;
        m_offer.live = mpd.live;
        m_offer.unkept = mpd.unkept;
        m_offer.duration = mpd.duration;
        const QList<StreamOffer::Audio> audios = audiosOf(mpd.audio, {}, false);
        const QList<StreamOffer::Audio> subtitles = audiosOf(mpd.subtitles, {}, false, u"Track %1"_s);
        const Playlists::Rendition* audio = nullptr;
        for (const Playlists::Rendition& r : mpd.audio)
            if (!audios.isEmpty() && r.url == audios.first().ref)
                audio = &r;
        for (const Playlists::Variant& v : mpd.variants) {
            StreamOffer::Choice c;
            c.videoRef = v.url;
            c.audioOnly = v.audioOnly;
            qint64 bandwidth = v.bandwidth;
            if (audio && !v.audioOnly) {
                c.audioRef = audio->url;
                c.audios = audios;
                bandwidth += audio->bandwidth;
            }
            if (!v.audioOnly)
                c.subtitles = subtitles;
            c.label = Playlists::Describe(v);
            c.approxBytes = mpd.live ? 0 : qint64(double(bandwidth) * mpd.duration / 8.0);
            m_offer.choices << c;
        }
        using Role = Playlists::DashManifest::Role;
        for (const auto& [ref, role] : {std::pair{m_offer.choices.first().videoRef, Role::Video},
                                        std::pair{m_offer.choices.first().audioRef, Role::Audio}}) {
            QString tooLong;
            if (const std::optional<Playlists::Track> t = mpd.Presentation(ref, role, &tooLong))
                claim(*t);
        }
        Q_EMIT Ready(m_offer);
        return;
    }
    const Playlists::HlsPlaylist list = Playlists::ReadHls(body, url, m_offer.variables);
    if (list.isProtected) {
        // A master's session key says it before any length is known.
        if (list.isMaster)
            Q_EMIT Protected(m_offer.url);
        else
            Q_EMIT Protected(m_offer.url, list.track.live ? 0 : list.track.Duration(), list.track.live);
        return;
    }
    if (!list.error.isEmpty())
        return fail(list.error);
    if (!list.isMaster) {
        // A media playlist on its own: one choice, its size unknown.
        m_offer.kind = Playlists::Kind::Hls;
        m_offer.live = list.track.live;
        m_offer.duration = list.track.live ? 0 : list.track.Duration();
        StreamOffer::Choice c;
        c.label = u"as the page plays it"_s;
        c.videoRef = url.toString(QUrl::FullyEncoded);
        m_offer.choices << c;
        claim(list.track);
        Q_EMIT Ready(m_offer);
        return;
    }
    m_variants = list.variants;
    m_offer.variables = list.variables;
    m_audio = list.audio;
    m_subtitles = list.subtitles;
    // Is the best variant itself a master playlist? Followed a few levels.
    const QString best = m_variants.first().url;
    if (depth >= Playlists::MaxDepth) {
        // Too deep: refused.
        return fail(u"the playlist nests playlists deeper than %1 levels"_s.arg(Playlists::MaxDepth));
    }
    m_fetch->get({best, 0, -1}, Playlists::MaxTextBytes,
                 [this, depth](const QByteArray& b, const QUrl& at, const JobError& e) {
                     if (!e.isError() && Playlists::LooksLikeHls(b) && b.contains("#EXT-X-STREAM-INF")) {
                         // A master pointing at a master: read that one instead.
                         onText(b, at, e, depth + 1);
                         return;
                     }
                     onMedia(b, at, e);
                 });
}

void StreamProbe::onMedia(const QByteArray& body, const QUrl& url, const JobError& error)
{
    if (error.isError()) {
        Q_EMIT Failed(m_offer.url, error);
        return;
    }
    const Playlists::HlsPlaylist media = Playlists::ReadHls(body, url, m_offer.variables);
    if (media.isProtected || media.track.isProtected) {
        Q_EMIT Protected(m_offer.url, media.track.live ? 0 : media.track.Duration(), media.track.live);
        return;
    }
    if (!media.error.isEmpty())
        return fail(media.error);
    if (media.isMaster)
        return fail(u"the playlist nests playlists deeper than %1 levels"_s.arg(Playlists::MaxDepth));
    m_offer.kind = Playlists::Kind::Hls;
    m_offer.live = media.track.live;
    m_offer.duration = media.track.live ? 0 : media.track.Duration();
    // The player fetches the variants' own playlists too: they are this stream's.
    for (const Playlists::Variant& v : std::as_const(m_variants))
        m_offer.resources << v.url;
    for (const Playlists::Rendition& r : std::as_const(m_audio))
        m_offer.resources << r.url;
    for (const Playlists::Rendition& r : std::as_const(m_subtitles))
        m_offer.resources << r.url;
    for (const Playlists::Variant& v : std::as_const(m_variants)) {
        StreamOffer::Choice c;
        c.videoRef = v.url;
        c.audioOnly = v.audioOnly;
        const QList<StreamOffer::Audio> audios =
            v.audioGroup.isEmpty() ? QList<StreamOffer::Audio>{} : audiosOf(m_audio, v.audioGroup, true);
        if (!audios.isEmpty() && !v.audioOnly && audios.first().ref != v.url) {
            c.audioRef = audios.first().ref;
            c.audios = audios;
        }
        if (!v.subtitleGroup.isEmpty() && !v.audioOnly)
            c.subtitles = audiosOf(m_subtitles, v.subtitleGroup, true, u"Track %1"_s);
        c.label = Playlists::Describe(v);
        c.approxBytes = qint64(double(v.bandwidth) * m_offer.duration / 8.0);
        m_offer.choices << c;
    }
    claim(media.track);
    Q_EMIT Ready(m_offer);
}
