/*
 * Runs the jobs of the list: each Add call turns a request into a JobSpec, adds a row to the
 * JobListModel, and either starts it or leaves it Cancelled. runnerStart builds a runner through
 * makeJob, counts it in m_processCount and m_working, and routes its Changed and Ended signals to
 * onChanged and onEnded, which copy its progress into the row's record. A row over the allowed
 * count waits as Pending; DoNextJob starts the first Pending row from the top whenever a runner
 * ends, stops or is deleted. Stop, Delete, renewLink and the destructor take runners out through
 * retire or by deleting them.
 */
#include "JobScheduler.h"

#include "ConvertJob.h"
#include "DownloadJob.h"
#include "JobDetails.h"
#include "transfer/DownloaderIII.h"
#include "StreamJob.h"
#include "YtdlpJob.h"
#include "convert/ConversionRequest.h"
#include "settings/Common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

// The model, the details book and the default network are children, deleted with the scheduler.
JobScheduler::JobScheduler(QObject* parent)
    : QObject(parent), m_jobs(new JobListModel(this)), m_details(new DetailsBook(this)), m_network(new Network(this))
{
}

void JobScheduler::setNetwork(Network* network)
{
    // Only a network this scheduler made and still owns is deleted; one passed in stays with its
    // owner.
    if (m_network->parent() == this && network != m_network)
        m_network->deleteLater();
    m_network = network;
}

JobScheduler::~JobScheduler()
{
    // Runners go with the scheduler; none may report into a half-destroyed
    // one, and all go before the network they hold connections of.
    const QObjectList all = children();
    for (QObject* child : all) {
        if (auto* job = qobject_cast<Job*>(child)) {
            job->disconnect(this);
            delete job;
        }
    }
}

namespace {

// A request of a kind, kept whole as what its job is made from.
JobSpec SpecOf(const DownloadRequest& request, JobSpec::Kind kind)
{
    JobSpec spec;
    // JobSpec derives from DownloadRequest: this copies every member the request has and leaves
    // the JobSpec-only members at their defaults.
    static_cast<DownloadRequest&>(spec) = request;
    spec.kind = kind;
    return spec;
}

} // namespace

QString JobScheduler::AddDownload(const DownloadRequest& request, bool startNow)
{
    return add(SpecOf(request, JobSpec::Kind::Download), startNow);
}

QString JobScheduler::AddStream(const StreamRequest& request, bool startNow)
{
    JobSpec spec = SpecOf(request, JobSpec::Kind::Stream);
    // The stream choice lies beyond the DownloadRequest part that SpecOf copies, so it is set by
    // hand; the page format below likewise.
    spec.stream = request.stream;
    return add(spec, startNow);
}

QString JobScheduler::AddPage(const PageRequest& request, bool startNow)
{
    JobSpec spec = SpecOf(request, JobSpec::Kind::Page);
    spec.pageFormat = request.formatId;
    return add(spec, startNow);
}

QString JobScheduler::add(const JobSpec& spec, bool startNow)
{
    const QString key = m_jobs->MakeKey();
    JobRecord record;
    record.spec = spec;
    record.name = spec.fileName;
    record.sizeText = spec.sizeText;
    record.hadContext = !spec.fields.isEmpty();
    // None marks a job that has never run, so makeJob builds it as a fresh start, not a resume; a
    // row added without starting reads Cancelled until Start.
    record.state = startNow ? JobState::None : JobState::Cancelled;
    m_jobs->AddRow(key, record);
    if (startNow)
        runnerStart(key);
    else
        Q_EMIT StateChanged(key);
    return key;
}

bool JobScheduler::IsStream(const JobListModel& jobs, const QString& key)
{
    return jobs.Record(key).spec.kind == JobSpec::Kind::Stream;
}

QString JobScheduler::AddConversion(const ConversionRequest& request)
{
    const QString key = m_jobs->MakeKey();
    JobRecord record;
    record.spec.kind = JobSpec::Kind::Convert;
    record.spec.input = request.input;
    record.spec.folder = request.folder;
    record.spec.format = request.format;
    record.spec.sizeText = request.sizeText;
    record.spec.outputFile = request.outputFile;
    // The row is named after the output file, and unlike add, a conversion is always started at
    // once.
    record.name = QFileInfo(request.outputFile).fileName();
    record.sizeText = request.sizeText;
    m_jobs->AddRow(key, record);
    runnerStart(key);
    return key;
}

void JobScheduler::Start(const QString& key)
{
    // A missing key, or a row whose runner is still working, is ignored, so a second Start never
    // puts two runners on one row.
    if (m_jobs->RowOf(key) < 0 || m_working.contains(key))
        return;
    JobRecord record = m_jobs->Record(key);
    const bool conversion = record.spec.kind == JobSpec::Kind::Convert;
    if (!conversion) {
        // A finished row's file may have been given to a later download
        // (Overwrite): two transfers into one .part would mix their bytes,
        // and deleting either row would take the other's .part.
        const QString target = TargetOf(record.spec);
        if (TargetInUse(target, key)) {
            const QString reason =
                u"Not started: %1 is being written by another download in the list."_s.arg(target);
            // Marking a Pending row Failed takes it out of the waiting rows, so DoNextJob moves on
            // to the next one instead of meeting it again; a row in any other state keeps its
            // state.
            if (m_jobs->State(key) == JobState::Pending)
                setState(key, JobState::Failed, JobError::make(ErrorKind::WriteFailed, reason));
            Q_EMIT StartRefused(key, reason);
            Q_EMIT StateChanged(key);
            return;
        }
    }
    // A job started again shows what it was made from.
    if (!conversion)
        record.name = record.spec.fileName;
    else if (!record.spec.outputFile.isEmpty())
        record.name = QFileInfo(record.spec.outputFile).fileName();
    record.sizeText = record.spec.sizeText;
    m_jobs->SetRecord(key, record);
    runnerStart(key);
}

void JobScheduler::runnerStart(const QString& key)
{
    JobRecord record = m_jobs->Record(key);
    // A new run begins with no error, note, speed or progress left from the last one.
    record.error = {};
    record.note.clear();
    record.speed = -1;
    record.percent = 0;
    // When the count of running jobs is above m_allowedProcess, the row is left Pending with its
    // cleared fields; DoNextJob or StartWaiting starts it once a runner ends.
    if (m_processCount > m_allowedProcess) {
        record.state = JobState::Pending;
        m_jobs->SetRecord(key, record);
        Q_EMIT StateChanged(key);
        return;
    }
    m_jobs->SetRecord(key, record);
    Job* job = makeJob(key);
    // A factory may return no runner: the row then keeps its record and nothing is counted.
    if (!job)
        return;
    ++m_processCount;
    m_working.insert(key, job);
    // The lambdas carry the runner's pointer, so onChanged and onEnded can ignore a runner that no
    // longer belongs to the key.
    connect(job, &Job::Changed, this, [this, key, job] { onChanged(key, job); });
    connect(job, &Job::Ended, this, [this, key, job](Job::Outcome outcome) { onEnded(key, job, outcome); });
    job->start();
    Q_EMIT StateChanged(key);
}

Job* JobScheduler::makeJob(const QString& key) const
{
    Job* job = nullptr;
    const JobRecord record = m_jobs->Record(key);
    const JobSpec& made = record.spec;
    JobSettings settings;
    // Settings without a callback fall back to the default retry count, one connection and no
    // subtitles beside; a negative retry count becomes 0.
    settings.retries = m_retries ? qMax(0, m_retries()) : RetryPolicy::DefaultRetries;
    settings.connections = m_connections ? m_connections() : 1;
    settings.subtitlesBeside = m_subtitlesBeside && m_subtitlesBeside();
    settings.requestHeaders = made.fields;
    settings.inactivityMs = m_timings.inactivityMs;
    settings.conversionDelayMs = m_timings.conversionDelayMs;
    settings.retryBaseMs = m_timings.retryBaseMs;
    // isResume is false only for a row still in None, that is one fresh from add or AddConversion;
    // any row that has run, waited or been restored is built as a resume from its kept validator,
    // size and ranges.
    const bool resume = record.state != JobState::None;
    // What every kind of job takes alike, and what a download and a stream do.
    const auto fill = [&](auto& spec) {
        spec.key = key;
        spec.folder = made.folder;
        spec.format = made.format;
        spec.outputFile = made.outputFile;
        spec.appFolder = m_appFolder;
        spec.settings = settings;
        spec.isResume = resume;
    };
    const auto fillTransfer = [&](auto& spec) {
        fill(spec);
        spec.url = made.url;
        spec.name = made.fileName;
        spec.deleteOriginal = m_deleteOriginal;
        // The requires expression sets the network only on spec types that have that member; for
        // the others the line is not compiled.
        if constexpr (requires { spec.network; })
            spec.network = m_network;
    };
    if (m_factory) {
        // A set factory makes every runner, whatever the kind.
        job = m_factory(key, *m_jobs);
    } else if (made.kind == JobSpec::Kind::Stream) {
        StreamJob::Spec spec;
        fillTransfer(spec);
        spec.stream = made.stream;
        spec.doneVideo = record.doneRanges;
        spec.doneAudio = record.doneAudio;
        spec.signature = record.validator;
        spec.ffmpeg = m_ffmpeg;
        job = new StreamJob(spec);
    } else if (made.kind == JobSpec::Kind::Page) {
        YtdlpJob::Spec spec;
        fillTransfer(spec);
        spec.formatId = made.pageFormat;
        spec.program = m_ytdlp;
        spec.version = m_ytdlpVersion;
        spec.staleText = m_ytdlpStale;
        job = new YtdlpJob(spec);
    } else if (made.kind == JobSpec::Kind::Download) {
        DownloadJob::Spec spec;
        fillTransfer(spec);
        spec.validator = record.validator;
        spec.total = record.bytesExpected;
        spec.hadContext = record.hadContext;
        spec.doneRanges = record.doneRanges;
        job = new DownloadJob(spec);
    } else {
        ConvertJob::Spec spec;
        fill(spec);
        spec.input = made.input;
        job = new ConvertJob(spec);
    }
    if (job) {
        // Parenting to the scheduler lets the destructor find the runner among children(); the
        // const_cast is needed because makeJob is const.
        job->setParent(const_cast<JobScheduler*>(this));
        // The job's own limit nests in the one of all downloads.
        job->speedLimit()->setOuter(m_network->speedLimit());
        // A limit of 0 means none of the job's own, leaving only the outer one.
        job->setSpeedLimit(made.speedLimit);
    }
    return job;
}

void JobScheduler::onChanged(const QString& key, Job* job)
{
    // Reports from a runner that is no longer in m_working, retired or replaced, are dropped.
    if (m_working.value(key) != job)
        return;
    const Job::Progress& p = job->progress();
    JobRecord record = m_jobs->Record(key);
    m_details->Took(key, p, record.spec.kind == JobSpec::Kind::Stream);
    // StateChanged is emitted only when the state moves, while every report rewrites the row's
    // cells through SetRecord.
    const bool moved = record.state != p.state;
    record.state = p.state;
    record.percent = p.percent;
    record.speed = p.speed;
    record.attempt = p.attempt;
    record.retryLimit = p.retryLimit;
    // Fields that the runner leaves empty, zero or negative keep what the record had, so a report
    // without a validator or size does not erase the one a later resume needs; only the done
    // ranges are always replaced.
    if (!p.outputFile.isEmpty())
        record.spec.outputFile = p.outputFile;
    if (p.total > 0)
        record.bytesExpected = p.total;
    if (!p.validator.isEmpty())
        record.validator = p.validator;
    if (!p.note.isEmpty())
        record.note = p.note;
    record.doneRanges = p.doneRanges;
    record.doneAudio = p.doneAudio;
    if (p.bytesDone >= 0)
        record.bytesDone = p.bytesDone;
    // The Size cell is rewritten only when the expected size is known, 0 or more.
    if (p.bytesExpected >= 0)
        record.sizeText = JobStates::SizeText(p.bytesExpected);
    if (!p.name.isEmpty())
        record.name = p.name;
    m_jobs->SetRecord(key, record);
    if (moved)
        Q_EMIT StateChanged(key);
}

void JobScheduler::onEnded(const QString& key, Job* job, Job::Outcome outcome)
{
    if (m_working.value(key) != job)
        return;
    // Any outcome other than Cancelled or Failed counts as Finished.
    JobState state = JobState::Finished;
    if (outcome == Job::Outcome::Cancelled)
        state = JobState::Cancelled;
    else if (outcome == Job::Outcome::Failed)
        state = JobState::Failed;
    setState(key, state, job->error());
    // The details get the runner's last report with the ended state and no open connections.
    Job::Progress last = job->progress();
    last.state = state;
    last.connections = 0;
    m_details->Took(key, last, m_jobs->Record(key).spec.kind == JobSpec::Kind::Stream);
    // Without stop, retire hands the runner to deleteLater, which defers deletion to the event
    // loop; this runs inside the runner's own Ended signal.
    retire(key, job, false);
    Q_EMIT JobEnded(key, state);
    // The slot just freed goes to the first waiting row.
    DoNextJob();
    Q_EMIT StateChanged(key);
}

void JobScheduler::setState(const QString& key, JobState state, const JobError& error)
{
    JobRecord record = m_jobs->Record(key);
    record.state = state;
    record.speed = -1;
    // The error is kept only for Failed; any other state clears it, and the speed always reads as
    // none.
    record.error = state == JobState::Failed ? error : JobError{};
    m_jobs->SetRecord(key, record);
}

void JobScheduler::retire(const QString& key, Job* job, bool stop)
{
    // m_processCount and m_working change together here, undoing what runnerStart added for this
    // runner.
    if (stop) {
        // A stopped job may still hold a converter that is closing its file;
        // it lives on, reporting nothing, until that has ended. Its last
        // report (how far it got) still reaches the row.
        connect(job, &Job::Released, job, &QObject::deleteLater);
        job->stop();
    }
    m_working.remove(key);
    --m_processCount;
    job->disconnect(this);
    if (!stop)
        job->deleteLater();
}

void JobScheduler::Stop(const QString& key)
{
    Job* job = m_working.value(key);
    if (!job)
        return;
    // A runner that finishes on stop is only asked to finish: it stays in m_working and its final
    // state comes from its own reports.
    if (job->finishesOnStop()) {
        job->finish();
        return;
    }
    retire(key, job, true);
    setState(key, JobState::Cancelled);
    DoNextJob();
    Q_EMIT StateChanged(key);
}

void JobScheduler::Delete(const QString& key)
{
    const int row = m_jobs->RowOf(key);
    if (row < 0)
        return;
    if (Job* job = m_working.value(key))
        retire(key, job, true);
    const JobRecord record = m_jobs->Record(key);
    // A Finished row's files stay; only an unfinished row's leftovers are removed.
    if (record.state != JobState::Finished) {
        // What only this row could have used goes with it: the partial
        // download and the empty file that held a conversion's name.
        const QString target = TargetOf(record.spec);
        if (record.spec.kind != JobSpec::Kind::Convert)
            QFile::remove(DownloaderIII::PartFileOf(target));
        // The absolute-path check keeps a relative target from removing a folder relative to the
        // working directory.
        if (record.spec.kind == JobSpec::Kind::Stream && QDir::isAbsolutePath(target))
            QDir(StreamJob::WorkFolderOf(target)).removeRecursively();
        const QString output = record.spec.outputFile;
        // An output file is removed only while it is empty, so one holding any bytes stays.
        if (!output.isEmpty() && QFileInfo(output).isFile() && QFileInfo(output).size() == 0)
            QFile::remove(output);
    }
    // The row goes only after its files, since the target is made from its record.
    m_jobs->RemoveRow(row);
    m_details->Forget(key);
    DoNextJob();
    Q_EMIT StateChanged(key);
}

bool JobScheduler::mayRenew(const JobRecord& record)
{
    const JobState state = record.state;
    // Only downloads that failed, wait or retry take a new link; streams, pages, conversions, and
    // rows that run, finished or were cancelled are never renewed.
    return record.spec.kind == JobSpec::Kind::Download &&
           (state == JobState::Failed || state == JobState::Pending || state == JobState::Retrying);
}

bool JobScheduler::RefreshLink(const QString& url, qint64 size, const QByteArray& validator,
                               const QList<QPair<QByteArray, QByteArray>>& fields)
{
    // Only a link that proves to be the same file renews a job: sites that
    // tell their videos apart by the query alone (videoplayback?id=...)
    // give another video the same host and path.
    if (size <= 0 || validator.isEmpty())
        return false;
    // The first matching row from the top is renewed and the search ends; a link equal to the
    // row's own is no renewal.
    for (int row = 0; row < m_jobs->Count(); ++row) {
        const JobRecord record = m_jobs->Record(m_jobs->KeyAt(row));
        if (mayRenew(record) && record.bytesExpected == size && record.validator == validator &&
            record.spec.url != url) {
            renewLink(m_jobs->KeyAt(row), url, fields);
            return true;
        }
    }
    return false;
}

void JobScheduler::renewLink(const QString& key, const QString& url,
                             const QList<QPair<QByteArray, QByteArray>>& fields)
{
    JobRecord record = m_jobs->Record(key);
    record.spec.url = url;
    // Empty fields keep the row's earlier ones and its hadContext.
    if (!fields.isEmpty()) {
        record.spec.fields = fields;
        record.hadContext = true;
    }
    m_jobs->SetRecord(key, record);
    // A waiting job takes the new link when its turn comes; one that failed
    // or waits to retry starts again with it now.
    if (Job* job = m_working.value(key))
        retire(key, job, true);
    if (m_jobs->State(key) != JobState::Pending)
        Start(key);
    Q_EMIT StateChanged(key);
}

QString JobScheduler::FreeFileName(const QString& folder, const QString& name, const QString& extension,
                                   bool renameExisting) const
{
    // A name is busy while a .part or stream work folder for it exists on disk, or while another
    // unfinished row targets it.
    const auto busy = [this](const QString& path) {
        return QFileInfo::exists(DownloaderIII::PartFileOf(path)) || QFileInfo::exists(StreamJob::WorkFolderOf(path)) ||
               TargetInUse(path);
    };
    const QString wanted = folder + name + u'.' + extension;
    // A free wanted name is returned unchanged; otherwise GetFreeFileName searches with a test
    // that also counts existing files as taken.
    if ((renameExisting && QFileInfo::exists(wanted)) || busy(wanted))
        return GetFreeFileName(folder, name, extension, false,
                               [busy](const QString& path) { return QFileInfo::exists(path) || busy(path); });
    return name;
}

bool JobScheduler::TargetInUse(const QString& path, const QString& exceptKey) const
{
    for (int row = 0; row < m_jobs->Count(); ++row) {
        const QString key = m_jobs->KeyAt(row);
        const JobRecord record = m_jobs->Record(key);
        // Finished rows and conversions hold no target, and exceptKey lets a row's own start pass.
        if (record.state != JobState::Finished && key != exceptKey && record.spec.kind != JobSpec::Kind::Convert &&
            TargetOf(record.spec) == path)
            return true;
    }
    return false;
}

int JobScheduler::StartAll()
{
    int started = 0;
    for (int row = 0; row < m_jobs->Count(); ++row) {
        const QString key = m_jobs->KeyAt(row);
        // Only Cancelled rows without a runner are started; the count takes those now running or
        // left waiting, not those that Start refused.
        if (m_jobs->StateAt(row) != JobState::Cancelled || m_working.contains(key))
            continue;
        Start(key);
        if (m_working.contains(key) || m_jobs->State(key) == JobState::Pending)
            ++started;
    }
    return started;
}

int JobScheduler::StopAll()
{
    int stopped = 0;
    for (int row = 0; row < m_jobs->Count(); ++row) {
        // Waiting rows without a runner are cancelled first, so the Stop calls below, each of
        // which frees a slot through DoNextJob, find none left to start.
        if (m_jobs->StateAt(row) != JobState::Pending || m_working.contains(m_jobs->KeyAt(row)))
            continue;
        const QString key = m_jobs->KeyAt(row);
        setState(key, JobState::Cancelled);
        Q_EMIT StateChanged(key);
        ++stopped;
    }
    // keys() returns a copy, as Stop removes entries from m_working while the loop runs.
    for (const QString& key : m_working.keys()) {
        Stop(key);
        ++stopped;
    }
    return stopped;
}

void JobScheduler::StartWaiting()
{
    int before = -1;
    // before ends the loop as soon as a DoNextJob call raised no count, for example after a
    // refused start or with none left, so the loop cannot spin without progress.
    while (m_processCount <= m_allowedProcess && m_jobs->FirstPending() >= 0 && m_processCount != before) {
        before = m_processCount;
        DoNextJob();
    }
}

bool JobScheduler::MoveJob(const QString& key, Move how)
{
    const int row = m_jobs->RowOf(key);
    if (row < 0)
        return false;
    const int last = m_jobs->Count() - 1;
    // Up from the top or Down from the bottom names a row outside the list, and Top or Bottom from
    // where the row already is names the same row; MoveRow refuses both, so false is returned.
    switch (how) {
    case Move::Top:
        return MoveJobTo(key, 0);
    case Move::Up:
        return MoveJobTo(key, row - 1);
    case Move::Down:
        return MoveJobTo(key, row + 1);
    case Move::Bottom:
        return MoveJobTo(key, last);
    }
    return false;
}

void JobScheduler::SetSpeedLimit(const QString& key, qint64 bytesPerSecond)
{
    if (m_jobs->RowOf(key) < 0)
        return;
    JobRecord record = m_jobs->Record(key);
    // A negative limit becomes 0, no limit; a running runner takes the new limit at once, and a
    // waiting one when makeJob builds it.
    record.spec.speedLimit = qMax<qint64>(0, bytesPerSecond);
    m_jobs->SetRecord(key, record);
    if (Job* job = m_working.value(key))
        job->setSpeedLimit(record.spec.speedLimit);
}

void JobScheduler::SetGlobalSpeedLimit(qint64 bytesPerSecond)
{
    m_network->speedLimit()->setRate(bytesPerSecond);
    // The model shows the rate the limiter keeps, read back after setRate rather than the one
    // requested.
    m_jobs->setGlobalSpeedLimit(m_network->speedLimit()->rate());
}

bool JobScheduler::MoveJobTo(const QString& key, int row)
{
    // A missing key gives row -1, which MoveRow refuses.
    if (!m_jobs->MoveRow(m_jobs->RowOf(key), row))
        return false;
    Q_EMIT StateChanged(key);
    return true;
}

void JobScheduler::Restore(const QString& key, const JobRecord& record)
{
    // Restore only adds the row: it starts nothing and emits nothing; Load calls StartWaiting once
    // all rows are back.
    m_jobs->AddRow(key, record);
}

void JobScheduler::DoNextJob()
{
    if (m_processCount > m_allowedProcess)
        return;
    // FirstPending is the topmost waiting row, so waiting rows start in list order.
    const int row = m_jobs->FirstPending();
    if (row >= 0)
        Start(m_jobs->KeyAt(row));
}
