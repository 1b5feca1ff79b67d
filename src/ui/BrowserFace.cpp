/*
 * Turns what the browser link and the acceptance layer deliver into download dialogs and jobs. A
 * browser ask either opens a look at a URL, queues it quietly, or takes over a download the
 * browser had begun and answers that browser at once. Quick offers are queued through dialogs that
 * are never shown. A URL-to-mark table is built from the job list, and the found-media list reads
 * it through the marker installed here. Job-list changes rebuild the table after a short delay.
 */
#include "BrowserFace.h"

#include "frmDownload.h"
#include "frmMain.h"
#include "app/Core.h"
#include "frmOptions.h"
#include "controls/TextEX.h"
#include "detection/Acceptance.h"
#include "detection/DownloadRules.h"
#include "jobs/JobListModel.h"
#include "jobs/JobScheduler.h"
#include "jobs/JobStates.h"

#include <QLabel>

using namespace Qt::StringLiterals;

BrowserFace::BrowserFace(frmMain* main) : QObject(main), m_main(main), m_link(main->core()->browserLink())
{
    FoundMedia* found = m_main->acceptance()->found();
    // URLs missing from the table read as None; the table is filled only by remark().
    found->setMarker([this](const QString& url) { return m_marks.value(url, FoundMedia::Mark::None); });
    connect(m_link, &BrowserLink::Asked, this, &BrowserFace::asked);
    connect(m_main->acceptance(), &Acceptance::QuickOffer, this, &BrowserFace::quickFile);
    connect(m_main->acceptance(), &Acceptance::QuickStream, this, &BrowserFace::quickStream);

    // Marks follow the job list, at most a few times a second.
    m_remark.setSingleShot(true);
    // later() starts the timer only when it is idle, so a burst of changes gives one remark() at
    // most 250 ms after the first change, instead of being pushed back by each new one.
    m_remark.setInterval(250);
    connect(&m_remark, &QTimer::timeout, this, &BrowserFace::remark);
    const auto later = [this] {
        if (!m_remark.isActive())
            m_remark.start();
    };
    connect(m_main->scheduler(), &JobScheduler::StateChanged, this, later);
    connect(m_main->jobs(), &QAbstractItemModel::rowsInserted, this, later);
    connect(m_main->jobs(), &QAbstractItemModel::rowsRemoved, this, later);
}

void BrowserFace::asked(int peer, const BrowserMessages::Ask& ask)
{
    using Kind = BrowserMessages::Ask::Kind;
    // Take-over asks get their own path with an answer. The others show a status for 8 s and go to
    // acceptance, quick or not.
    if (ask.kind == Kind::TakeOver)
        return takeOver(peer, ask);
    const bool quick = ask.kind == Kind::Quick;
    m_main->ShowStatus((quick ? u"Queuing "_s : u"Looking at "_s) + ask.url, 8000);
    m_main->acceptance()->PopBrowserAsk(ask.url, ask.fields, ask.stream, quick);
}

void BrowserFace::takeOver(int peer, const BrowserMessages::Ask& ask)
{
    const Settings::Values& settings = m_main->settings();
    QString refused;
    // The setting is checked before the file type. A refusal answers the browser with the reason
    // and emits TookOver with an empty key.
    if (!settings.takeOver)
        refused = u"taking over browser downloads is off (Options, Browser)"_s;
    else if (!DownloadRules::TakesOver(ask.name, ask.url, settings.takeOverTypes))
        refused = u"its type is not among the types to take over (Options, Browser)"_s;
    if (!refused.isEmpty()) {
        m_link->Send(peer, BrowserMessages::TakeOverAnswer(ask.id, false, refused));
        Q_EMIT TookOver({}, ask.url, refused);
        return;
    }
    const QString browserName = ask.name.section(u'/', -1);
    // The last path part is the browser's name, so "dl/clip.part.mp4" gives "clip.part.mp4". If
    // its extension matches saveNameTag, the save name becomes "clip.part".
    frmDownload* dialog = m_main->FileDialog(ask.url, ask.size, {ask.fields, browserName, ask.mime, {}});
    // The browser's own name for the file, as it would have saved it.
    if (browserName.contains(u'.') && browserName.section(u'.', -1) == dialog->saveNameTag)
        dialog->txtSaveName->setText(browserName.section(u'.', 0, -2));
    // A size of 0 or less leaves the label without a number.
    if (ask.size <= 0)
        dialog->lblFileSize->setText(u"File Size:"_s); // the browser did not know it
    const QString key = queue(dialog);
    // The browser's download had begun: it goes on here at once, whatever
    // the dialog's "Download immediately" says for offers.
    if (!key.isEmpty() && m_main->jobs()->State(key) == JobState::Cancelled)
        m_main->scheduler()->Start(key);
    // The answer carries the ask's id so the browser can match it to its request.
    const bool ok = !key.isEmpty();
    m_link->Send(peer, BrowserMessages::TakeOverAnswer(ask.id, ok, ok ? QString() : u"no job could be made"_s));
    if (ok)
        m_main->ShowStatus(u"Taken over from the browser: "_s + m_main->jobs()->Cell(key, JobListModel::Name), 8000);
    Q_EMIT TookOver(key, ask.url, ok ? QString() : u"no job could be made"_s);
}

QString BrowserFace::queue(frmDownload* dialog)
{
    // Download() runs as if its command had been chosen; FileKey stays empty when no job was made.
    dialog->Download();
    const QString key = dialog->FileKey;
    if (!key.isEmpty())
        m_main->ShowStatus(u"Queued: "_s + m_main->jobs()->Cell(key, JobListModel::Name), 8000);
    return key;
}

void BrowserFace::quickFile(const QString& url, qint64 size, const ProbeInfo& info)
{
    queue(m_main->FileDialog(url, size, info));
}

void BrowserFace::quickStream(const StreamOffer& offer, const RequestFields::Fields& fields)
{
    queue(m_main->StreamDialog(offer, fields));
}

// The table is rebuilt from scratch each time. A finished job marks its URL Saved and any other
// job marks it Queued, but a Saved URL is never lowered by a later row. Remark() then makes the
// found list read the marks again.
void BrowserFace::remark()
{
    const JobListModel* jobs = m_main->jobs();
    m_marks.clear();
    for (int row = 0; row < jobs->Count(); ++row) {
        const QString url = jobs->CellAt(row, JobListModel::URL);
        const FoundMedia::Mark mark =
            jobs->StateAt(row) == JobState::Finished ? FoundMedia::Mark::Saved : FoundMedia::Mark::Queued;
        // A saved copy says more than another one queued.
        if (m_marks.value(url, FoundMedia::Mark::None) != FoundMedia::Mark::Saved)
            m_marks.insert(url, mark);
    }
    m_main->acceptance()->found()->Remark();
}
