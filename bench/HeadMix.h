/*
 * Builds a fixed, repeatable list of captured HTTP heads for the benchmarks. requestHead formats
 * one GET head with browser-style headers, a Referer on the same host and a cookie of the chosen
 * length. HeadMix draws each entry from a generator seeded with 42, so every call with the same
 * count returns the same list.
 */
#pragma once

// A realistic mix of captured heads for the benchmarks: most without the
// site keyword, some with it, a few media requests and redirects.

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace headmix {

using namespace Qt::StringLiterals;

inline QString requestHead(const QString& host, const QString& path, int cookieLength)
{
    return u"GET "_s + path + u" HTTP/1.1\r\nHost: "_s + host +
           u"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like "
           "Gecko) Chrome/156.0.0.0 Safari/537.36\r\nAccept: "
           "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
           "Accept-Language: en-GB,en;q=0.9\r\nAccept-Encoding: gzip, deflate\r\n"
           "Referer: http://"_s +
           host + u"/\r\nCookie: "_s + QString(cookieLength, u'c') + u"\r\n\r\n"_s;
}

inline QStringList HeadMix(int count)
{
    QRandomGenerator rng(42);
    QStringList heads;
    const QStringList sites = {u"news.example.com"_s, u"www.shop.example"_s, u"cdn.static.example"_s,
                               u"api.example.org"_s, u"img.example.net"_s};
    for (int i = 0; i < count; ++i) {
        // kind is uniform over 0..99, so the thresholds 80, 92 and 96 give about 80 % plain
        // requests over five hosts, 12 % watch pages, 4 % media requests and 4 % redirect
        // responses.
        const int kind = int(rng.bounded(100));
        const QString n = QString::number(i);
        if (kind < 80) {
            // bounded(50, 400) excludes its upper end, so cookies run from 50 to 399 characters.
            heads << requestHead(sites.at(int(rng.bounded(qsizetype(sites.size())))),
                                 u"/assets/item"_s + n + u".js"_s, int(rng.bounded(50, 400)));
        } else if (kind < 92) {
            heads << requestHead(u"www.ollisk.example"_s, u"/watch?v="_s + n,
                                 int(rng.bounded(50, 400)));
        } else if (kind < 96) {
            heads << requestHead(u"media.ollisk.example"_s, u"/v/"_s + n + u".flv"_s, 120);
        } else {
            // This entry is a response head, not a request, and has an empty body.
            heads << u"HTTP/1.1 302 Found\r\nServer: ollisk\r\nLocation: http://cdn.ollisk.example/v/"_s +
                         n + u".mp4\r\nContent-Length: 0\r\n\r\n"_s;
        }
    }
    return heads;
}

} // namespace headmix

using headmix::HeadMix;
