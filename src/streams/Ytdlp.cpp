/*
 * Builds the command lines for an external yt-dlp program and reads what it prints back. Program
 * finds the executable, and AcceptableUrl screens a page address. InfoArguments asks for a JSON
 * description, which ParseInfo turns into formats with the best pick first. DownloadArguments
 * fetches the chosen format id with a progress template whose lines ParseProgress reads, the two
 * tied by ProgressMark, and ErrorText shortens the last ERROR line. WriteCookies turns a captured
 * Cookie field into a Netscape cookie file whose path either argument builder can pass with
 * --cookies; the file lasts as long as the returned object, so that object must be kept until
 * yt-dlp has finished.
 */
#include "Ytdlp.h"

#include "settings/StringOperation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Ytdlp {

namespace {

// The first word of every line the download's progress template writes; ParseProgress rejects any
// line that does not start with it, which tells progress apart from yt-dlp's other output.
const QString ProgressMark = u"[tarvolo]"_s;

} // namespace

QString Program()
{
    // A set TARVOLO_YTDLP wins outright: when it names no executable file the result is empty, and
    // the search of PATH is not tried.
    const QString given = qEnvironmentVariable("TARVOLO_YTDLP");
    if (!given.isEmpty()) {
        const QFileInfo program(given);
        return program.isFile() && program.isExecutable() ? program.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(u"yt-dlp"_s);
}

bool AcceptableUrl(const QString& url, QString* why)
{
    const QString trimmed = url.trimmed();
    const QUrl parsed(trimmed, QUrl::StrictMode);
    QString reason;
    // A leading "-" could be read as an option; the "--" both argument builders put before the url
    // stops that as well.
    if (trimmed.startsWith(u'-'))
        reason = u"a page address cannot start with \"-\""_s;
    else if (!parsed.isValid() || (parsed.scheme() != u"http"_s && parsed.scheme() != u"https"_s) ||
             parsed.host().isEmpty())
        reason = u"only http:// and https:// pages can be given to yt-dlp"_s;
    if (why)
        *why = reason;
    return reason.isEmpty();
}

QString Format::Label() const
{
    QStringList parts;
    // Dimensions only for a video with a known height, e.g. "1280x720", or "720p" when the width
    // is 0; a format with neither video nor audio gets no first part.
    if (video && height > 0)
        parts << (width > 0 ? u"%1x%2"_s.arg(width).arg(height) : u"%1p"_s.arg(height));
    else if (!video && audio)
        parts << u"audio only"_s;
    if (!ext.isEmpty())
        parts << ext;
    QString label = parts.join(u' ');
    if (!note.isEmpty())
        label += u" ("_s + note + u')';
    if (size > 0)
        label += (sizeApprox ? u", about "_s : u", "_s) + MegabytesText(size);
    // With no height, extension, note or size the label would be empty, so the format id is shown
    // instead.
    return label.isEmpty() ? id : label;
}

bool ParseInfo(const QByteArray& json, Info* info, QString* why)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (!doc.isObject()) {
        *why = u"yt-dlp gave no description of the page"_s;
        return false;
    }
    const QJsonObject root = doc.object();
    if (root.value(u"_type"_s).toString() == u"playlist"_s) {
        *why = u"the page is a list of videos, not one"_s;
        return false;
    }
    Info out;
    out.title = root.value(u"title"_s).toString();
    out.extractor = root.value(u"extractor"_s).toString();
    const QJsonArray formats = root.value(u"formats"_s).toArray();
    for (const QJsonValue& value : formats) {
        const QJsonObject f = value.toObject();
        Format format;
        format.id = f.value(u"format_id"_s).toString();
        if (format.id.isEmpty())
            continue;
        format.ext = f.value(u"ext"_s).toString();
        format.width = f.value(u"width"_s).toInt();
        format.height = f.value(u"height"_s).toInt();
        format.bitrate = f.value(u"tbr"_s).toDouble();
        format.note = f.value(u"format_note"_s).toString();
        const double exact = f.value(u"filesize"_s).toDouble();
        const double approx = f.value(u"filesize_approx"_s).toDouble();
        // The exact size wins, then the approximate one, else -1; sizeApprox is true only in the
        // second case, so that Label writes "about".
        format.size = exact > 0 ? qint64(exact) : approx > 0 ? qint64(approx) : -1;
        format.sizeApprox = exact <= 0 && approx > 0;
        // "none" says a stream is missing; a codec not said may be either.
        format.video = f.value(u"vcodec"_s).toString() != u"none"_s;
        format.audio = f.value(u"acodec"_s).toString() != u"none"_s;
        out.formats.append(format);
    }
    if (out.formats.isEmpty()) {
        *why = u"yt-dlp found no video on the page"_s;
        return false;
    }
    // yt-dlp lists worst first; its best pick (video with audio, merged when
    // they come apart) leads.
    std::reverse(out.formats.begin(), out.formats.end());
    Format best;
    best.id = u"bv*+ba/b"_s;
    best.note = u"best, as yt-dlp picks it"_s;
    best.video = best.audio = true;
    out.formats.prepend(best);
    *info = out;
    return true;
}

QStringList InfoArguments(const QString& url, const QString& cookiesFile)
{
    QStringList args{u"-J"_s, u"--no-playlist"_s, u"--no-warnings"_s};
    if (!cookiesFile.isEmpty())
        args << u"--cookies"_s << cookiesFile;
    // "--" ends the options, so the url is never taken as one, even when it starts with "-".
    return args << u"--"_s << url;
}

QStringList DownloadArguments(const QString& url, const QString& formatId, const QString& output,
                              const QString& cookiesFile)
{
    // The space-separated template gives the six fields ParseProgress expects: the mark,
    // downloaded bytes, total, estimate, speed and status.
    QStringList args{u"--newline"_s, u"--no-playlist"_s, u"--continue"_s, u"--no-mtime"_s,
                     u"-f"_s, formatId, u"-o"_s, output,
                     u"--progress-template"_s,
                     u"download:"_s + ProgressMark +
                         u" %(progress.downloaded_bytes)s %(progress.total_bytes)s"
                         " %(progress.total_bytes_estimate)s %(progress.speed)s %(progress.status)s"_s};
    // Video and audio fetched apart are put together in the output's own kind.
    const QString suffix = QFileInfo(output).suffix().toLower();
    if (suffix == u"mp4"_s || suffix == u"mkv"_s || suffix == u"webm"_s)
        args << u"--merge-output-format"_s << suffix;
    if (!cookiesFile.isEmpty())
        args << u"--cookies"_s << cookiesFile;
    return args << u"--"_s << url;
}

bool ParseProgress(const QString& line, Progress* progress)
{
    const QStringList fields = line.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (fields.size() != 6 || fields.at(0) != ProgressMark)
        return false;
    const auto number = [](const QString& text) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        return ok ? value : -1.0;
    };
    Progress p;
    p.done = qint64(number(fields.at(1)));
    const double total = number(fields.at(2));
    const double estimate = number(fields.at(3));
    // The total beats the estimate: a total that is no number with an estimate of 5000000 gives
    // 5000000; when neither is positive, the total is -1.
    p.total = total > 0 ? qint64(total) : estimate > 0 ? qint64(estimate) : -1;
    p.speed = number(fields.at(4));
    p.finished = fields.at(5) == u"finished"_s;
    // A negative done means the downloaded field was no number, so the line is not taken as
    // progress and *progress is left as it was.
    if (p.done < 0)
        return false;
    *progress = p;
    return true;
}

QString ErrorText(const QString& output)
{
    QString last;
    // Only the last "ERROR:" line is kept; with none, the result is empty.
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(u"ERROR:"_s))
            last = line.mid(6).trimmed();
    if (last.isEmpty())
        return {};
    // "[generic] " and the like name the part of yt-dlp that failed.
    static const QRegularExpression extractor(uR"(^\[[^\]]*\]\s*)"_s);
    last.remove(extractor);
    static const QRegularExpression http(uR"(HTTP Error (\d{3}))"_s);
    // "HTTP Error 403: Forbidden" is cut down to "yt-dlp: HTTP Error 403".
    if (const auto match = http.match(last); match.hasMatch())
        return u"yt-dlp: HTTP Error "_s + match.captured(1);
    if (last.startsWith(u"Unsupported URL"_s))
        return u"yt-dlp: Unsupported URL"_s;
    // The first sentence is enough for a row.
    const qsizetype end = last.indexOf(u"; "_s);
    // "Bad page; see help" gives "yt-dlp: Bad page". The end > 0 test keeps a "; " at the very
    // start from leaving nothing, and the result is cut to 200 characters.
    return u"yt-dlp: "_s + (end > 0 ? last.left(end) : last).left(200);
}

QByteArray CookiesFile(const QUrl& page, const QByteArray& cookieHeader)
{
    const QByteArray host = page.host().toUtf8();
    if (host.isEmpty())
        return {};
    const QByteArray secure = page.scheme() == u"https"_s ? "TRUE" : "FALSE";
    QByteArray lines;
    for (const QByteArray& pair : cookieHeader.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        // A pair with no "=" or an empty name before it is skipped.
        if (equals <= 0)
            continue;
        const QByteArray name = trimmed.left(equals).trimmed();
        const QByteArray value = trimmed.mid(equals + 1).trimmed();
        // A tab or line break would make another field or line of the file.
        if (name.contains('\t') || value.contains('\t') || name.contains('\n') || value.contains('\n') ||
            name.contains('\r') || value.contains('\r'))
            continue;
        // The fields are the domain, FALSE for subdomains, the path "/", whether it is https only,
        // an expiry of 0, the name and the value; every cookie gets the page's host.
        lines += host + "\tFALSE\t/\t" + secure + "\t0\t" + name + '\t' + value + '\n';
    }
    if (lines.isEmpty())
        return {};
    return "# Netscape HTTP Cookie File\n" + lines;
}

std::unique_ptr<QTemporaryFile> WriteCookies(const QString& page, const QList<QPair<QByteArray, QByteArray>>& fields,
                                             bool* failed)
{
    *failed = false;
    QByteArray cookie;
    // The last Cookie field wins, with the name matched case-insensitively.
    for (const auto& [name, value] : fields)
        if (name.compare("Cookie", Qt::CaseInsensitive) == 0)
            cookie = value;
    const QByteArray cookies = CookiesFile(QUrl(page), cookie);
    // No cookies gives nullptr with *failed left false, so a caller can tell nothing to write from
    // a write that failed.
    if (cookies.isEmpty())
        return nullptr;
    // A temporary file is made for its owner alone (mode 0600).
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + u"/tarvolo-cookies-XXXXXX.txt"_s);
    // A short write or a failed flush sets *failed, and the file is dropped when the unique_ptr
    // goes out of scope.
    if (!file->open() || file->write(cookies) != cookies.size() || !file->flush()) {
        *failed = true;
        return nullptr;
    }
    return file;
}

} // namespace Ytdlp
