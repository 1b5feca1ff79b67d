#pragma once

#include "CQueueCurrency.h"
#include "FoundMedia.h"
#include "NotOfferedList.h"
#include "RequestFields.h"
#include "StreamClaims.h"
#include "streams/StreamProbe.h"
#include "transfer/JobError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class VideoDetector;

// What a size probe learned besides the size.
struct ProbeInfo
{
    RequestFields::Fields fields; // the capture's request fields, in memory only
    QString dispositionName;
    QString contentType;
    QByteArray validator;
};

// One probe of the pool: asks a URL's answer for its size. The program's
// probes are DownloaderIII reads; tests give stand-ins that answer at once.
class SizeProbe : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void GetURLFileSize(const QString& url, const RequestFields::Fields& fields) = 0;

Q_SIGNALS:
    // The size is known (0 when the server gives none).
    void DownloadProgress(qint64 size, const QString& url, const ProbeInfo& info);
    void DownloadError(const QString& url, const JobError& error);
};

// Reads a captured playlist or manifest far enough to offer it: a
// StreamProbe in the program, a stand-in in tests.
class StreamReader : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void Read(const QString& url, const RequestFields::Fields& fields) = 0;

Q_SIGNALS:
    void Ready(const StreamOffer& offer);
    // Under DRM, with its length when known (0) or live.
    void Protected(const QString& url, double duration = 0, bool live = false);
    void Failed(const QString& url, const JobError& error);
};

// Acceptance: what happens between a candidate the detector found and an
// offer to the user. A media URL is dropped when it is a piece of a stream
// already offered, held while a playlist of its host is being read, dropped
// while its offer is open, renewed into a failed or waiting download that
// its probe proves to be the same file, and otherwise probed for its size
// on one of five probes in turn; JudgeFileSize then drops files too small
// for the size rule and repeats of a size just offered. A stream's playlist
// is read once and offered with its variants; its pieces are claimed.
//
// The main window feeds it every captured text and makes the dialogs of the
// offers it reports; every decision is also reported as Decided, so that it
// is tested without a window and with stand-in probes.
class Acceptance : public QObject
{
    Q_OBJECT
public:
    enum class Decision {
        Probing,        // a size probe asks for it
        Offered,        // an offer is made
        Held,           // waits for the playlist of its host being read
        Segment,        // a piece of a stream already offered
        OnOffer,        // its offer is open already
        Renewed,        // a download takes it as its new link
        NotOffered,     // dropped, with the reason said
        Ignored,        // dropped silently (a page resource, too small, a repeat)
    };
    Q_ENUM(Decision)

    struct Probes
    {
        std::function<SizeProbe*(QObject* parent)> size;      // default: DownloaderIII reads
        std::function<StreamReader*(QObject* parent)> stream; // default: StreamProbe
    };
    // The size rule's settings, read at every check.
    struct SizeRule
    {
        bool adFilter = true;
        QString seconds = QStringLiteral("10");
    };
    using Renewal = std::function<bool(const QString& url, qint64 size, const QByteArray& validator,
                                       const RequestFields::Fields& fields)>;

    static constexpr int ProbeCount = 5;
    static constexpr int MaxHeld = 256;

    // network: the program's owner of connections, which the probes use.
    explicit Acceptance(VideoDetector* detector, QObject* parent = nullptr, const Probes& probes = {},
                        class Network* network = nullptr);
    ~Acceptance() override;

    void setSizeRule(std::function<SizeRule()> rule) { m_sizeRule = std::move(rule); }
    // The size rule as the next check reads it.
    SizeRule sizeRule() const { return m_sizeRule ? m_sizeRule() : SizeRule{}; }
    // Asked before an offer: a failed or waiting download that is the same
    // file (same size and validator) takes the new link; true when one did.
    void setLinkRenewal(Renewal renew) { m_renew = std::move(renew); }

    // One captured text (request head or redirect or answer head): the
    // detector looks at it, and its candidates come here with the text's
    // request fields.
    void OnPacket(const QString& text);
    // A media candidate.
    void PopDownloadWindow(const QString& url, const RequestFields::Fields& fields = {});
    // A stream's playlist or manifest: read, then offered once with its variants.
    void PopStreamWindow(const QString& url, const RequestFields::Fields& fields = {});
    // A link the user gave: taken without the site and file-type rules, and
    // a failed probe or a size below the rule is said.
    void PopPastedUrl(const QString& url);
    void JudgeFileSize(qint64 size, const QString& url, const ProbeInfo& info = {});
    // "Offer it" on a row of the not-offered list: the usual probe and
    // dialog, without the site, type, size and repeat rules.
    void OfferAnyway(int row);
    // A link the browser's face asked for (its list or its context menu):
    // the usual probe and dialog, without the site, type, size and repeat
    // rules, with the fields of its capture when Tarvolo saw it, else the
    // given ones. Quick: queued with the dialog's defaults, no dialog.
    void PopBrowserAsk(const QString& url, const RequestFields::Fields& fields, bool stream, bool quick);

    // The URL of pasted text, or empty (and why) when it is none.
    static QString PastedUrl(const QString& text, QString* why = nullptr);
    // The page a captured request came from (its Referer, http or https),
    // or empty; pageFields are the fields to ask the page with: the
    // request's cookies go along only when the page is of the request's host.
    static QString PageOf(const QString& url, const RequestFields::Fields& fields,
                          RequestFields::Fields* pageFields = nullptr);
    // Whether a request for a media file asks for a byte range of it (in its
    // query or its Range field) rather than the whole file.
    static bool LooksLikeFragment(const QString& url, const RequestFields::Fields& fields);
    // Pieces of one page, none of a known stream, after which the page is
    // said to be yt-dlp's.
    static constexpr int FragmentsToTell = 3;

    // An offer's dialog opened (its key) and closed again.
    void Offering(const QString& popKey, const QString& url) { PopURLS.insert(popKey, url); }
    void OfferClosed(const QString& popKey) { PopURLS.remove(popKey); }
    // Whether the user asked for the offer of this URL (the browser's
    // Download, a link given, "Offer it"), as against a video found; asked
    // once.
    bool TakeAsked(const QString& url) { return m_asked.remove(url); }

    // The URLs on offer, by the key of their dialog.
    QHash<QString, QString> PopURLS;
    // The probe pool, used in turn.
    QList<SizeProbe*> DownloaderIII1;
    int nProbeIndex = 0;
    // Sizes recently offered, with their times.
    CQueueCurrency qRecentSizes;
    const StreamClaims& streamClaims() const { return m_streamClaims; }
    // What was not offered in this run, and why.
    NotOfferedList* notOffered() const { return m_notOffered; }
    // The media recognised in this run, offered or not, for the browser.
    FoundMedia* found() const { return m_found; }
    VideoDetector* detector() const { return m_detector; }

Q_SIGNALS:
    void Offer(const QString& url, qint64 size, const ProbeInfo& info);
    void OfferStream(const StreamOffer& offer, const RequestFields::Fields& fields);
    // What the browser asked to have queued without a dialog.
    void QuickOffer(const QString& url, qint64 size, const ProbeInfo& info);
    void QuickStream(const StreamOffer& offer, const RequestFields::Fields& fields);
    // A download took the URL as its new link.
    void Renewed(const QString& url);
    // The sentence for the status line when a candidate the user should know
    // of is not offered (a failed probe, a protected stream, ...).
    void NotOffered(const QString& url, const QString& text);
    // A link the user gave is a web page, not a file: its videos are for a
    // tool that reads pages (yt-dlp).
    void PageGiven(const QString& url, const RequestFields::Fields& fields);
    // A video of a page could not be offered (its probe failed, or the
    // player fetches it only in pieces no playlist names): yt-dlp may save
    // it from the page. Said once per page; text is for the status line.
    void PageMayHelp(const QString& page, const RequestFields::Fields& fields, const QString& text);
    void Decided(const QString& url, Acceptance::Decision decision);

private:
    void decide(const QString& url, Decision decision);
    void notOffered(const QString& url, const QString& text);
    void listNotOffered(const QString& url, NotOfferedList::Reason reason, const QString& detail = {},
                        bool stream = false, const RequestFields::Fields& fields = {}, qint64 size = -1,
                        double duration = 0, bool live = false);
    void foundFile(const QString& url, qint64 size, const ProbeInfo& info, const QString& note = {});
    void foundStream(const StreamOffer& offer, const RequestFields::Fields& fields);
    static FoundMedia::Item streamItem(const QString& url, const RequestFields::Fields& fields);
    void offer(const QString& url, qint64 size, const ProbeInfo& info);
    void probeFailed(const QString& url, const JobError& error);
    bool readingStreamOf(const QString& url) const;
    void streamRead(const QString& url);
    // A piece of a video no known stream names: counted for its page.
    void pieceSeen(const QString& url, const RequestFields::Fields& fields);
    // Says PageMayHelp for the page of a request, once per page.
    void pageMayHelp(const QString& url, const RequestFields::Fields& fields, const QString& text);

    VideoDetector* m_detector;
    Probes m_probes;
    std::function<SizeRule()> m_sizeRule;
    Renewal m_renew;
    QString m_currentHead; // the captured text the detector is looking at
    RecentHeads m_recentHeads;
    StreamClaims m_streamClaims;
    QSet<QString> m_streamsReading; // playlists being read for an offer
    QSet<QString> m_pasted;         // links the user gave, being probed
    QSet<QString> m_forced;         // "Offer it": no site, type, size or repeat rule
    QSet<QString> m_asked;          // offers the user asked for, until shown
    void asked(const QString& url);
    QSet<QString> m_quick;          // asked by the browser to be queued without a dialog
    QHash<QString, RequestFields::Fields> m_probeFields; // of the URLs being probed
    QHash<QString, QSet<QString>> m_pieces; // pieces of no known stream, by page
    QSet<QString> m_pagesTold;       // pages PageMayHelp named
    NotOfferedList* m_notOffered;
    FoundMedia* m_found;
    // Candidates that arrived while a playlist of their host was read.
    QList<QPair<QString, RequestFields::Fields>> m_streamsHeld;
    QList<QPair<QString, RequestFields::Fields>> m_mediaHeld;
};

Q_DECLARE_METATYPE(ProbeInfo)
