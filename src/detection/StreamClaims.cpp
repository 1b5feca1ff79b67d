/*
 * Tracks which stream manifests claimed which resources, and keeps recent request heads. Claim
 * stores each manifest's resource keys (host, port, path) and up to 16 folders on the manifest's
 * host, dropping the oldest streams beyond MaxStreams. StreamOf matches a candidate first by exact
 * key, then, for piece-like extensions only, by folder prefix. RecentHeads keeps the last Capacity
 * heads, and Find searches them newest first for a URL's request line and Host.
 */
#include "StreamClaims.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

QString folderOf(const QString& path)
{
    // Example: /v/720/seg1.ts gives /v/720/; a path with no slash gives an empty string.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString keyOf(const QUrl& url)
{
    // The query is left out, so one segment under different tokens gives one key; port() is -1
    // when the URL names none.
    return url.host() + u':' + QString::number(url.port()) + url.path();
}

} // namespace

void StreamClaims::Claim(const QString& manifestUrl, const QStringList& resources)
{
    // Claiming a manifest again replaces its earlier entry.
    Forget(manifestUrl);
    Stream s;
    s.manifest = manifestUrl;
    const QUrl manifest(manifestUrl);
    s.host = manifest.host();
    s.folders << folderOf(manifest.path());
    for (const QString& resource : resources) {
        const QUrl url(resource);
        s.paths.insert(keyOf(url));
        const QString folder = folderOf(url.path());
        // Only folders on the manifest's host count, at most 16 including the manifest's own.
        if (url.host() == s.host && !s.folders.contains(folder) && s.folders.size() < 16)
            s.folders << folder;
    }
    m_streams.append(s);
    while (m_streams.size() > MaxStreams)
        m_streams.removeFirst();
}

bool StreamClaims::HasStream(const QString& manifestUrl) const
{
    for (const Stream& s : m_streams) {
        if (s.manifest == manifestUrl)
            return true;
    }
    return false;
}

bool StreamClaims::LooksLikePiece(const QString& candidate)
{
    static const QStringList pieces = {u"ts"_s,  u"m4s"_s,  u"mp4"_s,  u"m4a"_s, u"m4v"_s, u"aac"_s, u"ac3"_s,
                                       u"ec3"_s, u"webm"_s, u"cmfv"_s, u"cmfa"_s, u"mp3"_s, u"vtt"_s, u"key"_s};
    const QString file = QUrl(candidate).path().section(u'/', -1);
    // Example: "seg.TS" counts as a piece; a file name with no dot never does.
    return file.contains(u'.') && pieces.contains(file.section(u'.', -1).toLower());
}

QString StreamClaims::StreamOf(const QString& candidate) const
{
    const QUrl url(candidate);
    const QString key = keyOf(url);
    const QString path = url.path();
    const bool piece = LooksLikePiece(candidate);
    for (const Stream& s : m_streams) {
        if (s.paths.contains(key))
            return s.manifest;
        // Exact keys match on any host; folder prefixes match only a piece-like URL on the
        // stream's host.
        if (url.host() != s.host || !piece)
            continue;
        for (const QString& folder : s.folders) {
            if (path.startsWith(folder))
                return s.manifest;
        }
    }
    return {};
}

void StreamClaims::Forget(const QString& manifestUrl)
{
    m_streams.removeIf([&](const Stream& s) { return s.manifest == manifestUrl; });
}

void RecentHeads::Add(const QString& head)
{
    m_heads.append(head);
    if (m_heads.size() > Capacity)
        m_heads.removeFirst();
}

QString RecentHeads::Find(const QString& url) const
{
    const QUrl wanted(url);
    QString target = wanted.path(QUrl::FullyEncoded);
    if (wanted.hasQuery())
        target += u'?' + wanted.query(QUrl::FullyEncoded);
    const QString line = u" "_s + target + u" HTTP/"_s;
    const QString host = u"\r\nHost: "_s + wanted.host();
    for (qsizetype i = m_heads.size() - 1; i >= 0; --i) {
        const QString& head = m_heads.at(i);
        const qsizetype eol = head.indexOf(u"\r\n"_s);
        // A head with no CRLF, or with an empty first line, is skipped; the newest head that
        // matches is returned.
        if (eol > 0 && head.left(eol).contains(line) && head.contains(host))
            return head;
    }
    return {};
}
