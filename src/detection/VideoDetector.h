#pragma once

#include "Searcher.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Turns each captured HTTP head (a browser's request head or a redirect
// response head) into a candidate media URL and hands it on through
// PopDownloadWindow. The main window owns one detector, feeds it every
// OnPacket text, and rebuilds its lists in SettingChanged.
//
// Every test is a plain, case-sensitive substring search on the text; the
// cheap rejections (monitor switch, skip words, site keyword) come before any
// extraction, since every request of every watched browser passes here.
class VideoDetector : public QObject
{
    Q_OBJECT
public:
    // The built-in site keyword list, the default of the Sites setting.
    static inline const QString strSiteList = QStringLiteral("ollisk");
    // The Sites entry that watches every site.
    static inline const QString AllSites = QStringLiteral("*");
    static inline const QString strDefaultFileTypes = QStringLiteral(
        ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;"
        ".mp3;.wav;");

    explicit VideoDetector(QObject* parent = nullptr);

    // The watched sites: keywords separated by semicolons (commas also
    // separate), "*" for every site. SetSites applies it.
    QString strSites = strSiteList;
    bool WatchesAllSites() const { return m_allSites; }
    // The keywords in use, for the status line.
    QStringList WatchedSites() const;

    bool bEnableVideoMonitor = false;
    QStringList vSites;
    int nSites = -1;
    QStringList vFileTypes;
    int nFileTypes = -1;
    QString strLastURL;
    // The monitored file-type list, fixed at start-up.
    QString strFileTypes = strDefaultFileTypes;
    // The check mark of the tray menu's "Enable video monitor engine", which
    // SetFileTypes copies into bEnableVideoMonitor.
    bool bMonitorMenuChecked = true;

    void SetSites();
    void SetFileTypes();
    // True (reject) when the text ends in a script, style, picture, Flash
    // or page ending.
    static bool Filter(const QString& text);
    // An HLS playlist or DASH manifest by its URL (the path's ending).
    static bool IsStreamUrl(const QString& url);
    // "DASH" for a manifest's URL, else "HLS".
    static QString StreamFormat(const QString& url);
    // ... or by the Content-Type of its answer.
    static bool IsStreamType(QStringView contentType);
    // A URL whose path ends in a file type of audio or video, watched or not.
    static bool IsKnownMediaUrl(const QString& url);

    // Examines one captured text.
    void OnPacket(const QString& cPacket);

Q_SIGNALS:
    void PopDownloadWindow(const QString& url);
    // A playlist or manifest of a stream was requested (or answered).
    void PopStreamWindow(const QString& url);
    // Media (by a watched type, a known media type or a stream) on a site
    // that is not watched; stream when it is a playlist or manifest.
    void SiteNotWatched(const QString& url, bool stream);
    // A request of a watched site for a piece of a video (a media segment:
    // .m4s, .ts, ...) that is neither media nor a stream's playlist itself.
    void PieceSeen(const QString& url);
    // A URL of a known media type that the watched file types leave out.
    void TypeNotWatched(const QString& url);

private:
    // 1 passes, 0 dropped silently, -1 dropped for its site.
    int passesGate(QStringView text) const;
    void siteNotWatched(QStringView text);

    // vSites as searched: trimmed, without entries shorter than 2 characters.
    QList<Searcher> m_keywords;
    bool m_allSites = false;
    bool matchesMedia(const QString& url) const;
};
