/*
 * Stateless helpers for a download: a size threshold, a proposed name, a disk space label and a
 * file name that fits. Each result comes only from the arguments and the shared string helpers.
 */
#include "DownloadRules.h"

#include "settings/Common.h"
#include "settings/SettingsRules.h"
#include "settings/StringOperation.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace DownloadRules {

double SizeThreshold(const QString& url, bool adFilter, const QString& secondsText)
{
    // Without the ad filter the threshold is a fixed 204800, and the seconds are ignored.
    if (!adFilter)
        return 204800;
    const QString ext = GetFileExt(url);
    // The threshold grows with the seconds: 7168 per second for mp3 or wma, 59733 for anything
    // else. A LeadingNumber of 10 with an mp4 URL gives 597330.
    const double rate = (ext == u"mp3"_s || ext == u"wma"_s) ? 7168 : 59733;
    // Rounded to the four decimals of a currency value.
    return std::round(rate * Settings::LeadingNumber(secondsText) * 10000.0) / 10000.0;
}

NameProposal ProposeName(const QString& url, const QTime& now)
{
    NameProposal proposal;
    const QString fileName = GetURLFileName(url);
    if (!fileName.isEmpty()) {
        // Only the last ten characters of the URL's file name feed the name.
        proposal.name = GetNameBeforeDot(fileName.right(10));
        proposal.extension = GetFileExt(fileName);
    } else {
        proposal.name = now.toString(u"HHmmss"_s);
        proposal.extension = u"flv"_s;
    }
    proposal.name = GetSiteName(url) + u'_' + proposal.name;
    return proposal;
}

QString DiskSpaceText(double gigabytes)
{
    QString figure = QString::number(gigabytes, 'f', 6);
    const qsizetype dot = figure.indexOf(u'.');
    if (dot >= 0) {
        // Keeps two decimals, then drops trailing zeros and a bare dot: 1.5 becomes "1.500000",
        // then "1.50", then "1.5"; 2.0 ends as "2".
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
    // 255 bytes is the longest file name the file systems in use take.
    const qsizetype room = 255 - extension.toUtf8().size() - 1;
    while (clean.toUtf8().size() > room)
        clean.chop(1);
    return clean;
}

QString OriginalFormatEntry(const QString& extension)
{
    return OriginalFormatPrefix + extension + u')';
}

} // namespace DownloadRules
