// Acceptance without a window or a network: stand-in probes that answer
// when the test says, so each outcome of a candidate (offered, held,
// suppressed as a segment, renewed, not offered with its reason) is shown in
// milliseconds. The link renewal asks the real scheduler, with test jobs.

#include "detection/Acceptance.h"
#include "detection/BrowserMessages.h"
#include "detection/VideoDetector.h"
#include "jobs/Job.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// A size probe that records what it is asked and answers when told.
class TestProbe : public SizeProbe
{
    Q_OBJECT
public:
    using SizeProbe::SizeProbe;
    void GetURLFileSize(const QString& url, const RequestFields::Fields& fields) override
    {
        asked << url;
        lastFields = fields;
    }
    void answer(qint64 size, const QByteArray& validator = {})
    {
        Q_EMIT DownloadProgress(size, asked.last(), {lastFields, {}, {}, validator});
    }
    void failWith(const JobError& error) { Q_EMIT DownloadError(asked.last(), error); }

    QStringList asked;
    RequestFields::Fields lastFields;
};

// A stream reader whose answer the test gives.
class TestReader : public StreamReader
{
    Q_OBJECT
public:
    using StreamReader::StreamReader;
    void Read(const QString& url, const RequestFields::Fields&) override { reading = url; }
    QString reading;
};

// A download job that reports what its transfer learned, then fails.
class FailedJob : public Job
{
    Q_OBJECT
public:
    FailedJob(qint64 total, QByteArray validator) : m_total(total), m_validator(std::move(validator)) {}
    void start() override
    {
        QTimer::singleShot(0, this, [this] {
            Progress p;
            p.state = JobState::Downloading;
            p.total = m_total;
            p.validator = m_validator;
            report(p);
            end(Outcome::Failed, JobError::make(ErrorKind::HttpStatus, u"HTTP 403 Forbidden"_s, 403));
        });
    }
    void stop() override { markStopped(); }

private:
    qint64 m_total;
    QByteArray m_validator;
};

} // namespace

class tst_Acceptance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void probesInTurn();
    void sameSizeWithinEightSeconds();
    void heldMediaIsLookedAtAgain();
    void renewalNeedsTheSameFile_data();
    void renewalNeedsTheSameFile();
    void notOfferedSaysWhy_data();
    void notOfferedSaysWhy();
    void notOfferedListKeepsTheLastAndNoLogin();
    void browserAsksSkipTheRulesAndMayBeQuick();
    void foundMediaNeverListsAPieceOfAStream();
    void aPageYtdlpMaySave_data();
    void aPageYtdlpMaySave();

private:
    Acceptance::Decision lastDecision(const QString& url) const;
    TestProbe* probe(int i) const { return static_cast<TestProbe*>(m_acceptance->DownloaderIII1.at(i)); }
    // The probe that was asked for the URL last.
    TestProbe* probeOf(const QString& url) const;
    // A stream whose read the test ends with an offer claiming these pieces.
    void offerStream(const QString& playlist, const QStringList& pieces);

    std::unique_ptr<VideoDetector> m_detector;
    std::unique_ptr<Acceptance> m_acceptance;
    QList<QPointer<TestReader>> m_readers;
    QList<QPair<QString, Acceptance::Decision>> m_decisions;
    QStringList m_offered;
    QStringList m_notOffered; // the sentences said
    bool m_renew = false;     // what the renewal answers when no scheduler is used
};

void tst_Acceptance::init()
{
    m_detector = std::make_unique<VideoDetector>();
    m_readers.clear();
    m_decisions.clear();
    m_offered.clear();
    m_notOffered.clear();
    m_renew = false;
    Acceptance::Probes probes;
    probes.size = [](QObject* parent) -> SizeProbe* { return new TestProbe(parent); };
    probes.stream = [this](QObject* parent) -> StreamReader* {
        auto* reader = new TestReader(parent);
        m_readers << reader;
        return reader;
    };
    m_acceptance = std::make_unique<Acceptance>(m_detector.get(), nullptr, probes);
    m_acceptance->setLinkRenewal([this](const QString&, qint64, const QByteArray&, const RequestFields::Fields&) {
        return m_renew;
    });
    connect(m_acceptance.get(), &Acceptance::Decided, this,
            [this](const QString& url, Acceptance::Decision d) { m_decisions.append({url, d}); });
    connect(m_acceptance.get(), &Acceptance::Offer, this,
            [this](const QString& url) { m_offered << url; });
    connect(m_acceptance.get(), &Acceptance::OfferStream, this,
            [this](const StreamOffer& offer) { m_offered << offer.url; });
    connect(m_acceptance.get(), &Acceptance::NotOffered, this,
            [this](const QString&, const QString& text) { m_notOffered << text; });
}

void tst_Acceptance::cleanup()
{
    m_acceptance.reset();
    m_detector.reset();
}

Acceptance::Decision tst_Acceptance::lastDecision(const QString& url) const
{
    for (auto it = m_decisions.crbegin(); it != m_decisions.crend(); ++it) {
        if (it->first == url)
            return it->second;
    }
    return Acceptance::Decision(-1);
}

TestProbe* tst_Acceptance::probeOf(const QString& url) const
{
    for (SizeProbe* p : m_acceptance->DownloaderIII1) {
        auto* test = static_cast<TestProbe*>(p);
        if (!test->asked.isEmpty() && test->asked.last() == url)
            return test;
    }
    return nullptr;
}

void tst_Acceptance::offerStream(const QString& playlist, const QStringList& pieces)
{
    m_acceptance->PopStreamWindow(playlist);
    QVERIFY(!m_readers.isEmpty() && m_readers.last());
    StreamOffer offer;
    offer.url = playlist;
    offer.resources = pieces;
    Q_EMIT m_readers.last()->Ready(offer);
}

void tst_Acceptance::outcomes_data()
{
    // Each row: what happened before (none, a stream offered, a stream being
    // read, the URL on offer, a pasted link, a download to renew), the
    // candidate, and how its probe answers (size; -1: it fails; no probe
    // when the candidate never gets one).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("url");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("decision");
    QTest::addColumn<QString>("said");
    const auto row = [](const char* name, const QString& before, const QString& url, qint64 size,
                        Acceptance::Decision d, const QString& said = {}) {
        QTest::newRow(name) << before << url << size << int(d) << said;
    };
    const QString video = u"http://v.ollisk.example/clip.flv"_s;
    const QString segment = u"http://cdn.ollisk.example/hls/seg7.ts"_s;
    row("a video past the size rule: offered", {}, video, 597331, Acceptance::Decision::Offered);
    row("a video at the size rule: dropped without a word", {}, video, 597330, Acceptance::Decision::Ignored);
    row("an mp3 past the audio rule: offered", {}, u"http://v.ollisk.example/a.MP3"_s, 71681,
        Acceptance::Decision::Offered);
    row("a Flash file from a redirect: dropped before any probe", {}, u"http://v.ollisk.example/player.swf"_s, -2,
        Acceptance::Decision::Ignored);
    row("a segment of a stream offered: suppressed", u"stream offered"_s, segment, -2,
        Acceptance::Decision::Segment);
    row("another segment of that stream's folder: suppressed", u"stream offered"_s,
        u"http://cdn.ollisk.example/hls/seg99.ts?token=1"_s, -2, Acceptance::Decision::Segment);
    row("a segment while its host's playlist is read: held", u"stream reading"_s, segment, -2,
        Acceptance::Decision::Held);
    row("a video while a playlist of its host is read: probed", u"stream reading"_s,
        u"http://cdn.ollisk.example/films/big.flv"_s, 2'000'000, Acceptance::Decision::Offered);
    row("a URL whose offer is open: not probed again", u"on offer"_s, video, -2, Acceptance::Decision::OnOffer);
    row("the same file as a failed download: its link renewed", u"renewable"_s, video, 2'000'000,
        Acceptance::Decision::Renewed);
    row("a probe that fails: said with the name and reason", {}, u"http://v.ollisk.example/clip.mp4"_s, -1,
        Acceptance::Decision::NotOffered, u"Not offered: ollisk_clip.mp4: HTTP 403"_s);
    row("a pasted link below the size rule: said", u"pasted"_s, video, 1000, Acceptance::Decision::NotOffered,
        u"Not offered: http://v.ollisk.example/clip.flv is only 0.00MB"_s);
    row("a protected stream: said", {}, u"http://v.ollisk.example/drm/index.m3u8"_s, -3,
        Acceptance::Decision::NotOffered, u"Protected stream: cannot be saved"_s);
    row("a stream whose playlist fails: said", {}, u"http://v.ollisk.example/gone/index.m3u8"_s, -4,
        Acceptance::Decision::NotOffered, u"Not offered: the stream http://v.ollisk.example/gone/index.m3u8: HTTP 404"_s);
}

void tst_Acceptance::outcomes()
{
    QFETCH(QString, before);
    QFETCH(QString, url);
    QFETCH(qint64, size);
    QFETCH(int, decision);
    QFETCH(QString, said);
    if (before == u"stream offered"_s)
        offerStream(u"http://cdn.ollisk.example/hls/index.m3u8"_s, {u"http://cdn.ollisk.example/hls/seg0.ts"_s});
    else if (before == u"stream reading"_s)
        m_acceptance->PopStreamWindow(u"http://cdn.ollisk.example/hls/index.m3u8"_s);
    else if (before == u"on offer"_s)
        m_acceptance->Offering(u"Key1"_s, url);
    else if (before == u"renewable"_s)
        m_renew = true;

    if (url.endsWith(u".m3u8"_s)) {
        m_acceptance->PopStreamWindow(url);
        QVERIFY(m_readers.last());
        if (size == -3)
            Q_EMIT m_readers.last()->Protected(url);
        else
            Q_EMIT m_readers.last()->Failed(url, JobError::make(ErrorKind::HttpStatus, u"HTTP 404 Not Found"_s, 404));
    } else {
        if (before == u"pasted"_s)
            m_acceptance->PopPastedUrl(url);
        else
            m_acceptance->PopDownloadWindow(url);
        TestProbe* asked = probeOf(url);
        QCOMPARE(asked != nullptr, size != -2);
        if (size == -1)
            asked->failWith(JobError::make(ErrorKind::HttpStatus, u"HTTP 403 Forbidden"_s, 403));
        else if (size >= 0)
            asked->answer(size);
    }
    QCOMPARE(int(lastDecision(url)), decision);
    QCOMPARE(m_offered.contains(url), decision == int(Acceptance::Decision::Offered));
    if (said.isEmpty()) {
        QVERIFY2(m_notOffered.isEmpty(), qPrintable(m_notOffered.join(u'|')));
    } else {
        QCOMPARE(m_notOffered.size(), 1);
        QVERIFY2(m_notOffered.first().startsWith(said), qPrintable(m_notOffered.first()));
    }
}

void tst_Acceptance::probesInTurn()
{
    // Five probes, used 0, 1, 2, 3, 4, 0, ...: a sixth candidate goes to the
    // first whatever its state.
    for (int i = 0; i < 6; ++i)
        m_acceptance->PopDownloadWindow(u"http://v.ollisk.example/%1.flv"_s.arg(i));
    QCOMPARE(probe(0)->asked, (QStringList{u"http://v.ollisk.example/0.flv"_s, u"http://v.ollisk.example/5.flv"_s}));
    for (int i = 1; i < 5; ++i)
        QCOMPARE(probe(i)->asked, QStringList{u"http://v.ollisk.example/%1.flv"_s.arg(i)});
    QCOMPARE(m_acceptance->nProbeIndex, 1);
}

void tst_Acceptance::sameSizeWithinEightSeconds()
{
    m_acceptance->JudgeFileSize(900000, u"http://v.ollisk.example/a.flv"_s);
    // The same size for another URL moments later: dropped.
    m_acceptance->JudgeFileSize(900000, u"http://v.ollisk.example/b.flv"_s);
    m_acceptance->JudgeFileSize(900001, u"http://v.ollisk.example/c.flv"_s);
    QCOMPARE(m_offered, (QStringList{u"http://v.ollisk.example/a.flv"_s, u"http://v.ollisk.example/c.flv"_s}));
}

void tst_Acceptance::heldMediaIsLookedAtAgain()
{
    // A player fetches segments right after its playlist: they wait for the
    // read, then the stream's own are suppressed and the rest are probed.
    const QString playlist = u"http://cdn.ollisk.example/hls/index.m3u8"_s;
    m_acceptance->PopStreamWindow(playlist);
    const QString own = u"http://cdn.ollisk.example/hls/seg0.ts"_s;
    const QString other = u"http://cdn.ollisk.example/ads/spot.ts"_s;
    m_acceptance->PopDownloadWindow(own);
    m_acceptance->PopDownloadWindow(other);
    QCOMPARE(int(lastDecision(own)), int(Acceptance::Decision::Held));
    QCOMPARE(int(lastDecision(other)), int(Acceptance::Decision::Held));
    StreamOffer offer;
    offer.url = playlist;
    offer.resources = {own};
    Q_EMIT m_readers.last()->Ready(offer);
    QCOMPARE(int(lastDecision(own)), int(Acceptance::Decision::Segment));
    QCOMPARE(int(lastDecision(other)), int(Acceptance::Decision::Probing));
    QCOMPARE(m_offered, QStringList{playlist});
    // The player reads the playlist again: no second offer.
    m_acceptance->PopStreamWindow(playlist);
    QCOMPARE(m_readers.size(), 1);
}

void tst_Acceptance::renewalNeedsTheSameFile_data()
{
    QTest::addColumn<QString>("capture");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("validator");
    QTest::addColumn<bool>("renewed");
    const QString a = u"http://r1.ollisk.example/videoplayback?id=A&sig=2"_s;
    const QString b = u"http://r1.ollisk.example/videoplayback?id=B&sig=1"_s;
    QTest::newRow("video A under a new signature: renewed") << a << qint64(5'000'000) << QByteArray("\"a\"") << true;
    QTest::newRow("video B on the same host and path: offered, A untouched")
        << b << qint64(7'000'000) << QByteArray("\"b\"") << false;
    QTest::newRow("the same size but another validator: offered") << b << qint64(5'000'000) << QByteArray("\"b\"")
                                                                   << false;
    QTest::newRow("no validator proves nothing: offered") << a << qint64(5'000'000) << QByteArray() << false;
}

void tst_Acceptance::renewalNeedsTheSameFile()
{
    QFETCH(QString, capture);
    QFETCH(qint64, size);
    QFETCH(QByteArray, validator);
    QFETCH(bool, renewed);
    // A download of video A failed (its signed link expired).
    JobScheduler scheduler;
    scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* {
        return new FailedJob(5'000'000, "\"a\"");
    });
    JobScheduler::DownloadRequest request;
    request.url = u"http://r1.ollisk.example/videoplayback?id=A&sig=1"_s;
    request.folder = u"/nowhere/"_s;
    request.fileName = u"A.mp4"_s;
    request.format = u"Original Format(No Conversion)(*.mp4)"_s;
    const QString key = scheduler.AddDownload(request, true);
    QTRY_COMPARE(scheduler.model()->State(key), JobState::Failed);
    scheduler.setJobFactory([](const QString&, const JobListModel&) -> Job* { return new FailedJob(0, {}); });
    m_acceptance->setLinkRenewal([&scheduler](const QString& url, qint64 s, const QByteArray& v,
                                              const RequestFields::Fields& f) {
        return scheduler.RefreshLink(url, s, v, f);
    });

    m_acceptance->PopDownloadWindow(capture);
    probeOf(capture)->answer(size, validator);
    QCOMPARE(int(lastDecision(capture)), int(renewed ? Acceptance::Decision::Renewed : Acceptance::Decision::Offered));
    QCOMPARE(m_offered.contains(capture), !renewed);
    QCOMPARE(scheduler.model()->Cell(key, JobListModel::URL), renewed ? capture : request.url);
}

void tst_Acceptance::notOfferedSaysWhy_data()
{
    // Each row makes one media-like request end without an offer, then
    // "Offer it" on its row: the usual probe (or read) and an offer, even of
    // a small file, unless the stream is protected.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("detail"); // what the reason's detail holds
    const auto row = [](const char* name, const QString& how, const QString& url, NotOfferedList::Reason reason,
                        const QString& detail) { QTest::newRow(name) << how << url << int(reason) << detail; };
    row("site not watched", u"head"_s, u"http://films.example/summer.mp4"_s, NotOfferedList::Reason::SiteNotWatched,
        u"Sites"_s);
    row("type not watched", u"head"_s, u"http://v.ollisk.example/summer.webm"_s,
        NotOfferedList::Reason::TypeNotWatched, u"monitored types"_s);
    row("smaller than the minimum", u"small"_s, u"http://v.ollisk.example/ad.flv"_s, NotOfferedList::Reason::TooSmall,
        u"0.01MB, less than 0.57MB"_s);
    row("same size as one just offered", u"same size"_s, u"http://v.ollisk.example/again.flv"_s,
        NotOfferedList::Reason::SameSize, u"5.00MB"_s);
    row("segment of a stream already offered", u"segment"_s, u"http://cdn.ollisk.example/hls/seg7.ts"_s,
        NotOfferedList::Reason::StreamSegment, u"of http://cdn.ollisk.example/hls/index.m3u8"_s);
    row("probe failed", u"probe fails"_s, u"http://v.ollisk.example/gone.flv"_s, NotOfferedList::Reason::ProbeFailed,
        u"404"_s);
    row("protected stream", u"protected"_s, u"http://v.ollisk.example/drm/master.m3u8"_s,
        NotOfferedList::Reason::Protected, u"DRM"_s);
    // Its length, where the probe read one: a protected film is told from an advert.
    row("protected stream of a known length", u"protected film"_s, u"http://v.ollisk.example/drm/film.mpd"_s,
        NotOfferedList::Reason::Protected, u"it is under DRM: it cannot be saved (1:42:03)"_s);
}

void tst_Acceptance::notOfferedSaysWhy()
{
    QFETCH(QString, how);
    QFETCH(QString, url);
    QFETCH(int, reason);
    QFETCH(QString, detail);
    m_detector->SetSites();
    m_detector->SetFileTypes();
    NotOfferedList* list = m_acceptance->notOffered();
    if (how == u"head"_s) {
        const QUrl u(url);
        m_acceptance->OnPacket(u"GET %1 HTTP/1.1\r\nHost: %2\r\nCookie: session=secret\r\n\r\n"_s.arg(u.path(), u.host()));
    } else if (how == u"small"_s) {
        m_acceptance->PopDownloadWindow(url);
        probeOf(url)->answer(10000);
    } else if (how == u"same size"_s) {
        m_acceptance->PopDownloadWindow(u"http://v.ollisk.example/first.flv"_s);
        probeOf(u"http://v.ollisk.example/first.flv"_s)->answer(5 * 1024 * 1024);
        m_acceptance->PopDownloadWindow(url);
        probeOf(url)->answer(5 * 1024 * 1024);
    } else if (how == u"segment"_s) {
        offerStream(u"http://cdn.ollisk.example/hls/index.m3u8"_s, {u"http://cdn.ollisk.example/hls/seg0.ts"_s});
        m_acceptance->PopDownloadWindow(url);
    } else if (how == u"probe fails"_s) {
        m_acceptance->PopDownloadWindow(url);
        probeOf(url)->failWith(JobError::make(ErrorKind::HttpStatus, u"HTTP 404 Not Found"_s, 404));
    } else if (how == u"protected"_s) {
        m_acceptance->PopStreamWindow(url);
        Q_EMIT m_readers.last()->Protected(url);
    } else if (how == u"protected film"_s) {
        m_acceptance->PopStreamWindow(url);
        Q_EMIT m_readers.last()->Protected(url, 6123.0, false);
    }
    QVERIFY(!m_offered.contains(url));
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->at(0).url, url);
    QCOMPARE(int(list->at(0).reason), reason);
    QVERIFY2(list->at(0).detail.contains(detail), qPrintable(list->at(0).detail));
    // The browser's list holds it too, saying why, unless it is a piece of a stream.
    const FoundMedia::Item* item = m_acceptance->found()->find(url);
    if (how == u"segment"_s) {
        QVERIFY(!item);
    } else {
        QVERIFY(item);
        QVERIFY2(item->note.startsWith(u"Not offered: "_s), qPrintable(item->note));
        QCOMPARE(item->canDownload, !how.startsWith(u"protected"_s));
        QCOMPARE(item->stream, url.endsWith(u".m3u8"_s) || url.endsWith(u".mpd"_s));
        if (how == u"protected film"_s)
            QCOMPARE(item->duration, 6123.0); // the browser's list shows its length too
    }

    // Offer it: the probe again, and the offer whatever the rules say.
    m_offered.clear();
    m_acceptance->OfferAnyway(0);
    if (url.endsWith(u".m3u8"_s) || url.endsWith(u".mpd"_s)) {
        QCOMPARE(m_readers.last()->reading, url);
        Q_EMIT m_readers.last()->Protected(url); // still under DRM: it stays not offered
        QVERIFY(m_offered.isEmpty());
        return;
    }
    TestProbe* asked = probeOf(url);
    QVERIFY(asked);
    asked->answer(how == u"same size"_s ? 5 * 1024 * 1024 : 1000);
    QCOMPARE(m_offered, QStringList{url});
    if (how == u"head"_s)
        QVERIFY(asked->lastFields.contains({"Cookie", "session=secret"})); // the browser's request, as it was
}

void tst_Acceptance::notOfferedListKeepsTheLastAndNoLogin()
{
    NotOfferedList* list = m_acceptance->notOffered();
    for (int i = 0; i < NotOfferedList::MaxEntries + 30; ++i)
        list->Add({{}, u"http://user:pass@films.example/%1.mp4"_s.arg(i), NotOfferedList::Reason::SiteNotWatched, {},
                   false, {{"Cookie", "session=secret"}, {"Authorization", "Basic dXNlcjpwYXNz"}}});
    QCOMPARE(list->rowCount(), NotOfferedList::MaxEntries);
    QVERIFY(list->at(0).url.endsWith(u"/229.mp4"_s)); // newest first
    // The same URL for the same reason moves up instead of taking a row.
    list->Add({{}, list->at(50).url, NotOfferedList::Reason::SiteNotWatched, {}, false, {}});
    QCOMPARE(list->rowCount(), NotOfferedList::MaxEntries);
    QVERIFY(list->at(0).url.endsWith(u"/179.mp4"_s));
    // Nothing of a login is ever shown.
    for (int row = 0; row < list->rowCount(); ++row) {
        for (int column = 0; column < list->columnCount(); ++column) {
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                const QString shown = list->data(list->index(row, column), role).toString();
                QVERIFY2(!shown.contains(u"secret"_s) && !shown.contains(u"pass"_s) && !shown.contains(u"dXNl"_s),
                         qPrintable(shown));
            }
        }
    }
}

void tst_Acceptance::browserAsksSkipTheRulesAndMayBeQuick()
{
    m_detector->SetSites();
    m_detector->SetFileTypes();
    QSignalSpy quick(m_acceptance.get(), &Acceptance::QuickOffer);
    // A small file of a site not watched, asked for quickly: probed with the
    // page's fields, queued whatever its size, and no dialog.
    const QString small = u"http://films.example/tiny.webm"_s;
    m_acceptance->PopBrowserAsk(small, {{"Cookie", "page=1"}}, false, true);
    QVERIFY(probeOf(small));
    QVERIFY(probeOf(small)->lastFields.contains({"Cookie", "page=1"}));
    probeOf(small)->answer(1000);
    QCOMPARE(quick.size(), 1);
    QVERIFY(m_offered.isEmpty());
    QVERIFY(m_acceptance->found()->find(small));

    // A video Tarvolo saw in a capture: the capture's own fields go with the
    // probe, and Download brings the dialog.
    const QString seen = u"http://films.example/summer.mp4"_s;
    m_acceptance->OnPacket(u"GET /summer.mp4 HTTP/1.1\r\nHost: films.example\r\nCookie: session=secret\r\n\r\n"_s);
    QVERIFY(m_acceptance->found()->find(seen));
    m_acceptance->PopBrowserAsk(seen, {{"Cookie", "page=1"}}, false, false);
    QVERIFY(probeOf(seen)->lastFields.contains({"Cookie", "session=secret"}));
    probeOf(seen)->answer(2000);
    QCOMPARE(m_offered, QStringList{seen});
    QCOMPARE(quick.size(), 1);
    QVERIFY(m_acceptance->found()->find(seen)->note.isEmpty()); // offered now
}

void tst_Acceptance::foundMediaNeverListsAPieceOfAStream()
{
    // A piece seen before its playlist was read is forgotten once the stream
    // claims it; the stream is one item, with its qualities.
    FoundMedia* found = m_acceptance->found();
    QSignalSpy gone(found, &FoundMedia::Gone);
    const QString piece = u"http://cdn.ollisk.example/hls/seg0.ts"_s;
    FoundMedia::Item early;
    early.url = piece;
    found->Found(early);
    const QString playlist = u"http://cdn.ollisk.example/hls/index.m3u8"_s;
    m_acceptance->PopStreamWindow(playlist);
    StreamOffer offer;
    offer.url = playlist;
    offer.resources = {piece};
    offer.duration = 600.2;
    offer.choices = {{u"1280x720, 2000 kbit/s"_s, {}, {}, 5000000, false, {}, {}}, {u"audio only"_s, {}, {}, 0, true, {}, {}}};
    Q_EMIT m_readers.last()->Ready(offer);
    QCOMPARE(gone.size(), 1);
    QVERIFY(!found->find(piece));
    const FoundMedia::Item* stream = found->find(playlist);
    QVERIFY(stream && stream->stream);
    QCOMPARE(stream->format, u"HLS"_s);
    QCOMPARE(stream->qualities, (QStringList{u"1280x720, 2000 kbit/s"_s, u"audio only"_s}));
    QCOMPARE(stream->size, qint64(5000000));
    QVERIFY(stream->approx);
    QCOMPARE(stream->duration, 600.2);
    // What the browser is told of it: its length in seconds.
    QCOMPARE(QJsonDocument::fromJson(BrowserMessages::Media(*stream)).object().value(u"duration"_s).toDouble(), 600.0);
    // The list stays bounded, the oldest going first.
    for (int i = 0; i < FoundMedia::MaxItems + 5; ++i) {
        FoundMedia::Item item;
        item.url = u"http://v.example/%1.mp4"_s.arg(i);
        found->Found(item);
    }
    QCOMPARE(found->items().size(), FoundMedia::MaxItems);
    QVERIFY(!found->find(playlist));
}

void tst_Acceptance::aPageYtdlpMaySave_data()
{
    // Each row: what a player of https://www.ollisk.example/watch/42 fetches,
    // and whether the page is said to be yt-dlp's (with its cookies or not).
    QTest::addColumn<QStringList>("requests"); // "GET url" heads, or "probe fails url"
    QTest::addColumn<bool>("said");
    QTest::addColumn<bool>("withCookies");
    const QStringList pieces{u"https://cdn.ollisk.example/v/seg-1.m4s"_s, u"https://cdn.ollisk.example/v/seg-2.m4s"_s,
                             u"https://cdn.ollisk.example/v/seg-3.m4s"_s, u"https://cdn.ollisk.example/v/seg-4.m4s"_s};
    QTest::newRow("pieces only, of another host") << pieces << true << false;
    QTest::newRow("the same piece again and again")
        << QStringList{pieces.at(0), pieces.at(1), pieces.at(0), pieces.at(1)} << false << false;
    QTest::newRow("pieces of the page's own host")
        << QStringList{u"https://www.ollisk.example/v/a.cmfv"_s, u"https://www.ollisk.example/v/b.cmfv"_s,
                       u"https://www.ollisk.example/v/c.cmfv"_s}
        << true << true;
    QTest::newRow("byte ranges of a file too small to offer")
        << QStringList{u"small https://www.ollisk.example/v.mp4?range=0-1000"_s,
                       u"small https://www.ollisk.example/v.mp4?range=1001-2000"_s,
                       u"small https://www.ollisk.example/v.mp4?range=2001-3000"_s}
        << true << true;
    QTest::newRow("pieces of a stream offered") << QStringList{u"stream"_s} + pieces << false << false;
    QTest::newRow("a probe that fails")
        << QStringList{u"fails https://cdn.ollisk.example/v/film.flv"_s} << true << false;
}

void tst_Acceptance::aPageYtdlpMaySave()
{
    QFETCH(QStringList, requests);
    QFETCH(bool, said);
    QFETCH(bool, withCookies);
    m_detector->SetSites();
    m_detector->SetFileTypes();
    const QString page = u"https://www.ollisk.example/watch/42"_s;
    const RequestFields::Fields fields{{"Referer", page.toLatin1()}, {"Cookie", "session=secret"}};
    QList<QPair<QString, RequestFields::Fields>> told;
    connect(m_acceptance.get(), &Acceptance::PageMayHelp, this,
            [&told](const QString& p, const RequestFields::Fields& f, const QString&) { told.append({p, f}); });
    for (const QString& request : requests) {
        const QString url = request.section(u' ', -1);
        if (request == u"stream"_s) {
            offerStream(u"https://cdn.ollisk.example/v/manifest.mpd"_s, {u"https://cdn.ollisk.example/v/seg-1.m4s"_s});
        } else if (request.startsWith(u"small "_s)) {
            m_acceptance->PopDownloadWindow(url, fields);
            probeOf(url)->answer(1000);
        } else if (request.startsWith(u"fails "_s)) {
            m_acceptance->PopDownloadWindow(url, fields);
            probeOf(url)->failWith(JobError::make(ErrorKind::HttpStatus, u"HTTP 403 Forbidden"_s, 403));
        } else {
            const QUrl u(url);
            m_acceptance->OnPacket(u"GET %1 HTTP/1.1\r\nHost: %2\r\nReferer: %3\r\nCookie: session=secret\r\n\r\n"_s
                                       .arg(u.path(), u.host(), page));
        }
    }
    // Said once at most, however many pieces follow; each request above was
    // looked at before this line, so nothing more can come of them.
    QCOMPARE(told.size(), said ? 1 : 0);
    if (said) {
        QCOMPARE(told.first().first, page);
        QCOMPARE(told.first().second.contains({"Cookie", "session=secret"}), withCookies);
    }
    for (const QString& request : requests)
        QVERIFY(!m_offered.contains(request.section(u' ', -1)));
}

QTEST_GUILESS_MAIN(tst_Acceptance)
#include "tst_acceptance.moc"
