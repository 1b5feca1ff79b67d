#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QPair>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>

// What Tarvolo needs of yt-dlp, the tool that reads pages no request sniffer
// can (signed adaptive formats, players that build their links in script):
// where it is, the argument vectors it is run with (never a shell), and
// readers of what it says: its JSON of formats, its progress lines and its
// errors. Running it is the job's (YtdlpJob) and the probe's.
namespace Ytdlp {

// TARVOLO_YTDLP when it names a program, else yt-dlp on PATH; empty when
// there is none.
QString Program();
// What to do when Program() is empty.
inline const QString MissingText = QStringLiteral(
    "yt-dlp is not installed: install the yt-dlp package (sudo apt install yt-dlp), or set TARVOLO_YTDLP to "
    "the program.");

// A page address it may be given: http(s) only, and never one that would
// read as an option.
bool AcceptableUrl(const QString& url, QString* why = nullptr);

struct Format
{
    QString id;       // what -f takes
    QString ext;
    int width = 0;
    int height = 0;
    qint64 size = -1; // bytes, when known
    bool sizeApprox = false;
    double bitrate = 0; // kbit/s
    bool video = true;
    bool audio = true;
    QString note;
    // "1280x720 mp4, 12.34MB" and the like.
    QString Label() const;
};

struct Info
{
    QString title;
    QString extractor;
    QList<Format> formats; // best first; the first one is yt-dlp's own best pick
};

// The JSON of "yt-dlp -J": false, with a sentence, for anything else.
bool ParseInfo(const QByteArray& json, Info* info, QString* why);

// The arguments that ask for the formats of a page.
QStringList InfoArguments(const QString& url, const QString& cookiesFile);
// The arguments that download one format into output (exact path; parts
// beside it, continued when run again).
QStringList DownloadArguments(const QString& url, const QString& formatId, const QString& output,
                              const QString& cookiesFile);

struct Progress
{
    qint64 done = -1;
    qint64 total = -1; // -1: not known
    double speed = -1; // bytes a second
    bool finished = false;
};
// One line of the progress the download arguments ask for; false for any
// other line.
bool ParseProgress(const QString& line, Progress* progress);

// "yt-dlp: Unsupported URL", "yt-dlp: HTTP Error 403": the last error yt-dlp
// wrote, worded for the row; empty when it wrote none.
QString ErrorText(const QString& output);

// A cookies file (Netscape format) holding a Cookie header's cookies for
// the page's host; empty when there are none to give.
QByteArray CookiesFile(const QUrl& page, const QByteArray& cookieHeader);
// That file for the Cookie of a page's request fields, only the user may
// read it, and it goes when let go. Null when there are no cookies, and
// null with *failed set when it cannot be written.
std::unique_ptr<QTemporaryFile> WriteCookies(const QString& page, const QList<QPair<QByteArray, QByteArray>>& fields,
                                             bool* failed);

} // namespace Ytdlp
