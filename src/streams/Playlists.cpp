/*
 * Small helpers shared by the stream readers and the Quality chooser: the summed length of a
 * track, a length as text, references made absolute, variants ordered best first and described in
 * one line.
 */
#include "Playlists.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Playlists {

double Track::Duration() const
{
    double total = 0;
    for (const Segment& s : segments)
        total += s.duration;
    return total;
}


QString LengthText(double seconds, bool live)
{
    if (live)
        return QStringLiteral("live");
    // NaN fails the test seconds > 0, and anything past 1e7 seconds counts as unknown. For
    // example, 3725.4 rounds to 3725 and gives "1:02:05". A value of 0.3 rounds to 0, so qMax
    // lifts it to 1 and gives "0:01".
    if (!(seconds > 0) || seconds > 1e7)
        return {};
    const qint64 total = qMax<qint64>(1, qRound64(seconds));
    const qint64 hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
    const QLatin1Char zero('0');
    return hours > 0 ? QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, zero).arg(rest, 2, 10, zero)
                     : QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, zero);
}

QString Resolve(const QUrl& base, const QString& reference)
{
    // Whitespace around a reference is trimmed first. A relative reference is resolved against
    // base, and an absolute one comes back unchanged.
    return base.resolved(QUrl(reference.trimmed())).toString(QUrl::FullyEncoded);
}

void SortBestFirst(QList<Variant>& variants)
{
    std::stable_sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
        // Widened to qint64 so the pixel count of large sizes cannot overflow int. The stable sort
        // keeps variants that tie on both keys in their listed order.
        const qint64 pa = qint64(a.width) * a.height, pb = qint64(b.width) * b.height;
        if (pa != pb)
            return pa > pb;
        return a.bandwidth > b.bandwidth;
    });
}

QString Describe(const Variant& v)
{
    QStringList parts;
    if (v.width > 0 && v.height > 0)
        parts << u"%1x%2"_s.arg(v.width).arg(v.height);
    else if (v.audioOnly)
        parts << u"audio only"_s;
    if (v.bandwidth > 0)
        parts << (v.bandwidth >= 1'000'000 ? u"%1 Mbit/s"_s.arg(double(v.bandwidth) / 1e6, 0, 'f', 1)
                                           : u"%1 kbit/s"_s.arg(v.bandwidth / 1000));
    if (!v.codecs.isEmpty())
        parts << v.codecs;
    return parts.isEmpty() ? u"stream"_s : parts.join(u", "_s);
}

} // namespace Playlists
