#include "VideoDetector.h"

#include "ipc/StreamTypes.h"

#include <QMetaMethod>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kGet = u"GET /";
constexpr QStringView kHttp = u"HTTP/";
constexpr QStringView kHost = u"Host: ";
constexpr QStringView kLocation = u"Location: ";
constexpr QStringView kCrLf = u"\r\n";
constexpr QStringView kContentLocation = u"\r\nContent-Location: ";
constexpr QStringView kContentType = u"\r\nContent-Type: ";

// The value of a field line of a head, up to its CR.
std::optional<QString> field(QStringView text, QStringView name)
{
    const qsizetype p = text.indexOf(name);
    if (p < 0)
        return std::nullopt;
    const qsizetype start = p + name.size();
    const qsizetype r = text.indexOf(u'\r', start);
    if (r < 0)
        return std::nullopt;
    return text.mid(start, r - start).toString();
}

// The URL of the text's "Location: " line, up to the CR that ends it; none
// when the text has no such line.
std::optional<QString> redirectUrl(QStringView text)
{
    return field(text, kLocation);
}

// The URL of a request head: "http://" + Host + path. Sets *useRedirect when
// the head has no "Host: " line ended by CR LF, so the text is read as a
// redirect instead. None (and no redirect) when the text is to be dropped.
std::optional<QString> requestUrl(QStringView text, qsizetype get, bool* useRedirect)
{
    const qsizetype h = text.indexOf(kHttp, get);
    if (h < 0)
        return std::nullopt;
    // From the "/" after "GET " up to, not including, the character before "HTTP/".
    const QStringView path = text.mid(get + 4, qMax<qsizetype>(0, h - get - 5));
    if (VideoDetector::Filter(path.toString()))
        return std::nullopt;
    const qsizetype s = text.indexOf(kHost);
    if (s < 0)
        return std::nullopt;
    const qsizetype e = text.indexOf(kCrLf, s);
    if (e < 0) {
        *useRedirect = true;
        return std::nullopt;
    }
    const qsizetype hostStart = s + kHost.size();
    const QStringView host = text.mid(hostStart, e - hostStart);
    // A head seen by the browser extension over HTTPS says so in this line.
    const bool https = text.contains(u"\r\nX-Forwarded-Proto: https\r\n");
    QString url;
    url.reserve(8 + host.size() + path.size());
    url.append(https ? u"https://" : u"http://").append(host).append(path);
    return url;
}

// The path of a URL or of a request target, up to its query or fragment.
QStringView pathOf(QStringView url)
{
    qsizetype end = url.indexOf(u'?');
    if (const qsizetype hash = url.indexOf(u'#'); hash >= 0 && (end < 0 || hash < end))
        end = hash;
    return url.left(end < 0 ? url.size() : end);
}

bool endsWithAny(QStringView path, const QStringList& endings)
{
    return std::any_of(endings.cbegin(), endings.cend(),
                       [path](const QString& e) { return path.endsWith(e, Qt::CaseInsensitive); });
}

bool knownMediaPath(QStringView path)
{
    static const QStringList endings = {
        u".flv"_s, u".f4v"_s, u".wmv"_s, u".asf"_s, u".3gp"_s,  u".3g2"_s, u".mp4"_s,  u".m4v"_s, u".m4a"_s,
        u".mkv"_s, u".webm"_s, u".mov"_s, u".avi"_s, u".mpg"_s, u".mpeg"_s, u".mp3"_s, u".wma"_s, u".wav"_s,
        u".ogg"_s, u".ogv"_s, u".oga"_s, u".opus"_s, u".flac"_s, u".aac"_s, u".rm"_s, u".rmvb"_s};
    return endsWithAny(path, endings);
}

// The segments players fetch of an adaptive stream.
bool pieceOfMedia(QStringView path)
{
    static const QStringList endings = {u".m4s"_s, u".m4f"_s, u".cmfv"_s, u".cmfa"_s, u".ts"_s};
    return endsWithAny(path, endings);
}

} // namespace

VideoDetector::VideoDetector(QObject* parent) : QObject(parent) {}

void VideoDetector::SetSites()
{
    QString list = strSites;
    list.replace(u',', u';');
    vSites = list.split(u';');
    nSites = int(vSites.size()) - 1;
    m_keywords.clear();
    m_allSites = false;
    for (const QString& site : std::as_const(vSites)) {
        const QString keyword = site.trimmed();
        if (keyword == AllSites)
            m_allSites = true;
        else if (keyword.size() >= 2)
            m_keywords << Searcher(keyword);
    }
}

QStringList VideoDetector::WatchedSites() const
{
    QStringList out;
    for (const QString& site : vSites) {
        if (site.trimmed().size() >= 2)
            out << site.trimmed();
    }
    return out;
}

bool VideoDetector::IsStreamUrl(const QString& url)
{
    const QStringView path = pathOf(url);
    return tarvolo::ipc::IsStreamPath(path.toString().toStdString());
}

QString VideoDetector::StreamFormat(const QString& url)
{
    return pathOf(url).endsWith(u".mpd", Qt::CaseInsensitive) ? u"DASH"_s : u"HLS"_s;
}

bool VideoDetector::IsStreamType(QStringView contentType)
{
    return tarvolo::ipc::IsStreamType(contentType.toString().toStdString());
}

void VideoDetector::SetFileTypes()
{
    // A line break in the multi-line file-type box only wraps the list; it
    // is no part of an entry.
    QString list = strFileTypes;
    list.remove(u'\r').remove(u'\n');
    vFileTypes = list.split(u';');
    nFileTypes = int(vFileTypes.size()) - 1;
    bEnableVideoMonitor = bMonitorMenuChecked;
}

bool VideoDetector::Filter(const QString& text)
{
    static const QStringList rejected = {u".js"_s,  u"css"_s, u"vbs"_s, u"jpg"_s, u"gif"_s,
                                         u"png"_s, u"bmp"_s, u"swf"_s, u"tml"_s};
    const QString tail = text.right(3).toLower();
    return rejected.contains(tail);
}


bool VideoDetector::IsKnownMediaUrl(const QString& url)
{
    return knownMediaPath(pathOf(url));
}

int VideoDetector::passesGate(QStringView text) const
{
    if (!bEnableVideoMonitor)
        return 0;
    // All three tests must pass; the keyword goes first because most texts
    // fail there.
    const bool keyword = m_allSites || std::any_of(m_keywords.cbegin(), m_keywords.cend(),
                                                   [text](const Searcher& k) { return k.in(text); });
    if (!keyword)
        return -1;
    static const Searcher scanscout(u"scanscout"_s);
    static const Searcher error(u"Error"_s);
    return !scanscout.in(text) && !error.in(text) ? 1 : 0;
}

void VideoDetector::siteNotWatched(QStringView text)
{
    // Only for someone who lists what is not offered: the URL is taken out
    // of every head of a site not watched.
    static const QMetaMethod listed = QMetaMethod::fromSignal(&VideoDetector::SiteNotWatched);
    if (!isSignalConnected(listed))
        return;
    if (text.startsWith(kHttp)) {
        const auto location = field(text, kContentLocation);
        const auto type = field(text, kContentType);
        if (location && type && IsStreamType(*type))
            return Q_EMIT SiteNotWatched(*location, true);
    }
    std::optional<QString> url;
    bool asRedirect = true;
    if (const qsizetype get = text.indexOf(kGet); get >= 0) {
        asRedirect = false;
        url = requestUrl(text, get, &asRedirect);
    }
    if (asRedirect)
        url = redirectUrl(text);
    if (!url)
        return;
    if (IsStreamUrl(*url))
        Q_EMIT SiteNotWatched(*url, true);
    else if (matchesMedia(*url) || IsKnownMediaUrl(*url))
        Q_EMIT SiteNotWatched(*url, false);
}

bool VideoDetector::matchesMedia(const QString& url) const
{
    const QString lower = url.toLower();
    for (int i = 0; i < nFileTypes && i < vFileTypes.size(); ++i) {
        const QString& entry = vFileTypes.at(i);
        if (entry.trimmed().size() <= 2)
            continue;
        if (lower.contains(entry))
            return true;
    }
    return lower.contains(u"videoplayback?") ||
           (lower.contains(u"get_video?") && lower.contains(u"youtube")) ||
           (lower.contains(u".fid") && lower.contains(u"empflix")) ||
           (lower.contains(u".fid") && lower.contains(u"tnaflix")) || lower.contains(u"getflv");
}

void VideoDetector::OnPacket(const QString& cPacket)
{
    const QStringView text(cPacket);
    if (const int gate = passesGate(text); gate <= 0) {
        if (gate < 0)
            siteNotWatched(text);
        return;
    }
    // An answer reported for its Content-Type: a playlist whose URL does not say so.
    if (text.startsWith(kHttp)) {
        const auto location = field(text, kContentLocation);
        const auto type = field(text, kContentType);
        if (location && type && IsStreamType(*type)) {
            if (*location != strLastURL) {
                strLastURL = *location;
                Q_EMIT PopStreamWindow(*location);
            }
            return;
        }
    }

    // A request head is examined first; when its URL names no media, the
    // same text is examined once more as a redirect head.
    std::optional<QString> url;
    bool asRedirect = true;
    if (const qsizetype get = text.indexOf(kGet); get >= 0) {
        asRedirect = false;
        url = requestUrl(text, get, &asRedirect);
        if (!url && !asRedirect)
            return;
    }
    for (;;) {
        if (asRedirect) {
            url = redirectUrl(text);
            if (!url)
                return;
        }
        if (*url == strLastURL)
            return;
        strLastURL = *url;
        if (IsStreamUrl(strLastURL)) {
            Q_EMIT PopStreamWindow(*url);
            return;
        }
        if (matchesMedia(strLastURL)) {
            Q_EMIT PopDownloadWindow(*url);
            return;
        }
        if (IsKnownMediaUrl(*url))
            Q_EMIT TypeNotWatched(*url);
        else if (pieceOfMedia(pathOf(*url)))
            Q_EMIT PieceSeen(*url);
        if (asRedirect) {
            // The redirect URL was just examined: a third look would find
            // the same URL and stop at the duplicate test.
            return;
        }
        asRedirect = true;
    }
}
