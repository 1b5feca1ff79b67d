/*
 * Decides whether a download is big enough to offer, what name and extension to propose, and
 * whether a browser download is taken over. ProposeName builds on FileNameOf, extensionOf,
 * ExtensionOfType and SafeFileName in that order. TakesOver also goes through FileNameOf, so both
 * see the same last path part.
 */
#include "DownloadRules.h"

#include "settings/Common.h"
#include "settings/SettingsRules.h"
#include "settings/StringOperation.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace DownloadRules {

double SizeThreshold(const QString& url, bool adFilter, const QString& secondsText)
{
    if (!adFilter)
        return 204800;
    const QString ext = GetFileExt(url);
    // With the filter on, the threshold scales with the seconds setting. If that reads 30, an mp3
    // needs more than 7168 × 30 = 215040 bytes, and other files need more than 59733 × 30 =
    // 1791990.
    const double rate = (ext == u"mp3"_s || ext == u"wma"_s) ? 7168 : 59733;
    // Rounded to the four decimals of a currency value.
    return std::round(rate * SettingsRules::LeadingNumber(secondsText) * 10000.0) / 10000.0;
}

QString ExtensionOfType(const QString& contentType)
{
    static const QHash<QString, QString> types = {
        {u"video/mp4"_s, u"mp4"_s},        {u"video/x-m4v"_s, u"m4v"_s},     {u"video/webm"_s, u"webm"_s},
        {u"video/x-flv"_s, u"flv"_s},      {u"video/quicktime"_s, u"mov"_s}, {u"video/x-msvideo"_s, u"avi"_s},
        {u"video/x-matroska"_s, u"mkv"_s}, {u"video/mp2t"_s, u"ts"_s},       {u"video/3gpp"_s, u"3gp"_s},
        {u"video/3gpp2"_s, u"3g2"_s},      {u"video/x-ms-wmv"_s, u"wmv"_s},  {u"video/x-ms-asf"_s, u"asf"_s},
        {u"video/mpeg"_s, u"mpg"_s},       {u"video/ogg"_s, u"ogv"_s},       {u"audio/mpeg"_s, u"mp3"_s},
        {u"audio/mp3"_s, u"mp3"_s},        {u"audio/mp4"_s, u"m4a"_s},       {u"audio/x-m4a"_s, u"m4a"_s},
        {u"audio/aac"_s, u"aac"_s},        {u"audio/ogg"_s, u"ogg"_s},       {u"audio/opus"_s, u"opus"_s},
        {u"audio/webm"_s, u"weba"_s},      {u"audio/flac"_s, u"flac"_s},     {u"audio/x-flac"_s, u"flac"_s},
        {u"audio/wav"_s, u"wav"_s},        {u"audio/x-wav"_s, u"wav"_s},     {u"audio/x-ms-wma"_s, u"wma"_s},
    };
    // Parameters after ';' are dropped and case is ignored: "Video/MP4; codecs=avc1" gives "mp4",
    // and an unlisted type gives empty.
    return types.value(contentType.section(u';', 0, 0).trimmed().toLower());
}

namespace {

// The part after the last dot when it looks like an extension.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // No dot, a leading dot (".hidden"), a trailing dot, or more than five characters after the
    // dot all give no extension.
    if (dot <= 0 || dot == name.size() - 1 || name.size() - dot - 1 > 5)
        return {};
    const QString ext = name.mid(dot + 1);
    for (const QChar c : ext) {
        // Only ASCII letters and digits count: "clip.MP4" gives "mp4", "a.tar.gz" gives "gz", and
        // "x.mp-4" gives empty.
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return {};
    }
    return ext.toLower();
}

} // namespace

QString FileNameOf(const QString& url, const QString& givenName)
{
    QString fileName = givenName.trimmed();
    if (fileName.isEmpty()) {
        const QUrl parsed(url);
        fileName = parsed.path(QUrl::FullyDecoded).section(u'/', -1);
    }
    // Only the last part of a path names the file.
    fileName = fileName.section(u'/', -1).section(u'\\', -1);
    // These would name a folder, not a file.
    if (fileName == u"."_s || fileName == u".."_s)
        fileName.clear();
    return fileName;
}

NameProposal ProposeName(const QString& url, const QTime& now, const QString& dispositionName,
                         const QString& contentType)
{
    NameProposal proposal;
    const QString fileName = FileNameOf(url, dispositionName);
    proposal.extension = extensionOf(fileName);
    // The dot and extension are cut only when one was recognised, so "notes.longext" keeps its
    // whole text as the name.
    proposal.name = proposal.extension.isEmpty() ? fileName : fileName.left(fileName.size() - proposal.extension.size() - 1);
    if (proposal.extension.isEmpty())
        proposal.extension = ExtensionOfType(contentType);
    if (proposal.extension.isEmpty())
        proposal.extension = u"flv"_s;
    if (proposal.name.trimmed().isEmpty())
        proposal.name = now.toString(u"HHmmss"_s);
    proposal.name = SafeFileName(GetSiteName(url) + u'_' + proposal.name, proposal.extension);
    return proposal;
}

QString DiskSpaceText(double gigabytes)
{
    // Formats six decimals, cuts to two, then drops trailing zeros and a bare dot: 123.456789
    // gives "123.45", 2.5 gives "2.5" and 3.0 gives "3".
    QString figure = QString::number(gigabytes, 'f', 6);
    const qsizetype dot = figure.indexOf(u'.');
    if (dot >= 0) {
        figure.truncate(dot + 3);
        while (figure.endsWith(u'0'))
            figure.chop(1);
        if (figure.endsWith(u'.'))
            figure.chop(1);
    }
    return u"Disk Space: "_s + figure + u"GB"_s;
}

QString SafeFileName(const QString& name, const QString& extension)
{
    QString clean = CleanFileName(name.trimmed());
    clean.remove(QChar(0));
    clean.replace(u'\n', u'_').replace(u'\r', u'_');
    if (clean.isEmpty() || clean == u"."_s || clean == u".."_s)
        clean = u"download"_s;
    // 255 bytes is the longest file name the file systems in use take; room
    // is left for a number that makes the name free and for ".part".
    const qsizetype room = 255 - 10 - extension.toUtf8().size() - 1;
    while (clean.toUtf8().size() > room)
        clean.chop(1);
    return clean;
}

QString OriginalFormatEntry(const QString& extension)
{
    // "mp4" gives the prefix followed by "mp4)", closing the parenthesis the prefix opens.
    return OriginalFormatPrefix + extension + u')';
}

QString StreamName(const QString& manifestUrl, const QString& pageUrl)
{
    const auto stem = [](const QString& url) {
        // Takes the last non-empty path segment, so a trailing slash is skipped.
        const QString last = QUrl(url).path().section(u'/', -1, -1, QString::SectionSkipEmpty);
        // Only the last dot part goes: "show.ep1.html" gives "show.ep1".
        return last.contains(u'.') ? last.section(u'.', 0, -2) : last;
    };
    QString name = stem(pageUrl);
    if (name.isEmpty()) {
        // Playlists are mostly called "master" or "index": their folder says more.
        name = stem(manifestUrl);
        static const QStringList generic = {u"master"_s, u"index"_s, u"playlist"_s, u"manifest"_s, u"stream"_s,
                                            u"main"_s, u"video"_s, u"dash"_s, u"hls"_s};
        const QString folder = QUrl(manifestUrl).path().section(u'/', -2, -2, QString::SectionSkipEmpty);
        if (generic.contains(name.toLower()) && !folder.isEmpty())
            name = folder;
    }
    // Decoding comes last, after the segment has been picked from the URL's path.
    name = QUrl::fromPercentEncoding(name.toUtf8());
    return name.isEmpty() ? u"stream"_s : name;
}

bool TakesOver(const QString& fileName, const QString& url, const QString& typesText)
{
    const QString name = FileNameOf(url, fileName).toLower();
    if (name.isEmpty())
        return false;
    const QStringList types = typesText.toLower().split(u';', Qt::SkipEmptyParts);
    return std::any_of(types.cbegin(), types.cend(), [&name](const QString& entry) {
        const QString type = entry.trimmed();
        // An entry needs a dot and something after it: "." alone or "zip"
        // would take every download.
        return type.size() >= 2 && type.startsWith(u'.') && name.endsWith(type) && name.size() > type.size();
    });
}

} // namespace DownloadRules
