/*
 * Saves the scheduler's job list as versioned JSON and puts it back at start. The constructor ties
 * the model's change, insert, remove and move signals to changed(), which arms a one-second
 * single-shot timer that ends in SaveNow. SaveNow writes each row's key, request, state and resume
 * data through QSaveFile. Load reads version 1 (cells) or version 2 (a request object) and checks
 * every row before it restores any. It then hands the rows to the scheduler, with saving held off
 * by m_loading, and lets waiting rows start.
 */
#include "JobListStore.h"

#include "JobScheduler.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QSaveFile>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The position of each name is the JobState's integer value, both when saving and when loading, so
// the order must follow the enum; a value past the end saves as an empty name, which stateOf then
// refuses with -1.
const QStringList kStates = {u"none"_s,       u"connecting"_s, u"downloading"_s,
                             u"pending"_s,    u"preparing"_s,  u"converting"_s,
                             u"retrying"_s,   u"finished"_s,   u"cancelled"_s,
                             u"failed"_s};

QString stateName(JobState state)
{
    return kStates.value(int(state));
}

// -1 for a name that is no state.
int stateOf(const QString& name)
{
    return int(kStates.indexOf(name));
}

} // namespace

JobListStore::JobListStore(JobScheduler* scheduler, const QString& path, QObject* parent)
    : QObject(parent), m_scheduler(scheduler), m_path(path)
{
    // Single-shot: a burst of changes arms it once, and the save follows one second after the
    // first change of the burst; changes made meanwhile go into that same write.
    m_timer.setSingleShot(true);
    m_timer.setInterval(SaveIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &JobListStore::SaveNow);
    JobListModel* model = scheduler->model();
    connect(model, &QAbstractItemModel::dataChanged, this, &JobListStore::changed);
    connect(model, &QAbstractItemModel::rowsInserted, this, &JobListStore::changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &JobListStore::changed);
    // The order is the order waiting jobs start in: it is kept too.
    connect(model, &QAbstractItemModel::rowsMoved, this, &JobListStore::changed);
}

// m_loading keeps the rows that Load restores from scheduling a write of the very list that is
// being read.
void JobListStore::changed()
{
    // At most one write a second, however fast the rows move.
    if (!m_loading && !m_timer.isActive())
        m_timer.start();
}

namespace {

// Each range becomes a two-number array; JSON numbers are doubles, so offsets stay exact only up
// to 2^53.
QJsonArray rangesJson(const QList<QPair<qint64, qint64>>& ranges)
{
    QJsonArray out;
    for (const auto& [from, to] : ranges)
        out.append(QJsonArray{double(from), double(to)});
    return out;
}

// Pairs that are not two numbers, start below zero, or are empty or reversed are dropped one by
// one, so a bad range costs only itself and not the row; for example [5, 5] and [-1, 3] are
// skipped and [0, 4096] is kept.
QList<QPair<qint64, qint64>> rangesOf(const QJsonValue& value)
{
    QList<QPair<qint64, qint64>> out;
    for (const QJsonValue& part : value.toArray()) {
        const QJsonArray range = part.toArray();
        const qint64 from = qint64(range.at(0).toDouble()), to = qint64(range.at(1).toDouble());
        if (range.size() == 2 && from >= 0 && to > from)
            out.append({from, to});
    }
    return out;
}

// As with the states, the index of each name is the JobSpec::Kind value, so the order must follow
// that enum.
const QStringList kKinds = {u"download"_s, u"stream"_s, u"convert"_s, u"page"_s};

// What a job is made from. Its request fields stay in memory.
QJsonObject requestJson(const JobSpec& spec)
{
    QJsonObject out{{u"kind"_s, kKinds.value(int(spec.kind))},
                    {u"url"_s, spec.url},
                    {u"input"_s, spec.input},
                    {u"folder"_s, spec.folder},
                    {u"fileName"_s, spec.fileName},
                    {u"format"_s, spec.format},
                    {u"sizeText"_s, spec.sizeText},
                    {u"outputFile"_s, spec.outputFile}};
    // The page format and speed limit are written only when set; loading reads their absence as
    // empty and as 0.
    if (!spec.pageFormat.isEmpty())
        out.insert(u"pageFormat"_s, spec.pageFormat);
    spec.stream.writeTo(out);
    if (spec.speedLimit > 0)
        out.insert(u"speedLimit"_s, double(spec.speedLimit));
    return out;
}

// The parts of a request that version 1 kept beside the cells, under the
// same names: read by both versions.
void readRequestExtras(const QJsonObject& in, JobSpec& spec)
{
    spec.stream = StreamChoice::ReadFrom(in);
    spec.pageFormat = in.value(u"pageFormat"_s).toString();
    spec.outputFile = in.value(u"outputFile"_s).toString();
    // A negative or missing limit reads as 0, which means no limit of the job's own.
    spec.speedLimit = qMax<qint64>(0, qint64(in.value(u"speedLimit"_s).toDouble()));
}

// False when the request cannot be one (no kind, nothing to fetch or convert).
bool readRequest(const QJsonObject& in, JobSpec& spec)
{
    // An unknown or missing kind name gives -1, and the row is refused.
    const int kind = int(kKinds.indexOf(in.value(u"kind"_s).toString()));
    if (kind < 0)
        return false;
    spec.kind = JobSpec::Kind(kind);
    spec.url = in.value(u"url"_s).toString();
    spec.input = in.value(u"input"_s).toString();
    spec.folder = in.value(u"folder"_s).toString();
    spec.fileName = in.value(u"fileName"_s).toString();
    spec.format = in.value(u"format"_s).toString();
    spec.sizeText = in.value(u"sizeText"_s).toString();
    readRequestExtras(in, spec);
    // A conversion needs an input file, every other kind a URL; an empty one makes the row
    // incomplete, and so the whole file counts as damaged.
    return spec.kind == JobSpec::Kind::Convert ? !spec.input.isEmpty() : !spec.url.isEmpty();
}

// Version 1 made the request from the row's cells.
void readCells(const QJsonArray& cells, JobRecord& r)
{
    // Cells are read by column number; Load has already checked that the array holds at least
    // ColumnCount of them.
    const auto cell = [&cells](int column) { return cells.at(column).toString(); };
    const QString kind = cell(JobListModel::ActionType);
    // Any text that names none of the other kinds reads as a download.
    r.spec.kind = kind == JobListModel::KindText(JobSpec::Kind::Convert) ? JobSpec::Kind::Convert
                  : kind == JobListModel::KindText(JobSpec::Kind::Stream) ? JobSpec::Kind::Stream
                  : kind == JobListModel::KindText(JobSpec::Kind::Page)   ? JobSpec::Kind::Page
                                                                          : JobSpec::Kind::Download;
    r.spec.folder = cell(JobListModel::Path);
    // The OrignalName cell held the input file for a conversion and the file name for every other
    // kind.
    if (r.spec.kind == JobSpec::Kind::Convert)
        r.spec.input = cell(JobListModel::OrignalName);
    else {
        r.spec.url = cell(JobListModel::URL);
        r.spec.fileName = cell(JobListModel::OrignalName);
    }
    r.spec.format = cell(JobListModel::ConvertType);
    r.spec.sizeText = cell(JobListModel::SizeSave);
    r.name = cell(JobListModel::Name);
    r.sizeText = cell(JobListModel::Size);
    // The Completed cell is read as mebibytes after dropping its two trailing characters: text
    // 1.50 plus two characters gives 1.5 × 1048576 = 1572864 bytes.
    if (!cell(JobListModel::Completed).isEmpty())
        r.bytesDone = qint64(std::llround(cell(JobListModel::Completed).chopped(2).toDouble() * 1048576.0));
}

} // namespace

bool JobListStore::SaveNow()
{
    // Stopping the timer lets a save at exit stand in for one already due, so no second write
    // follows it.
    m_timer.stop();
    const JobListModel* model = m_scheduler->model();
    QJsonArray rows;
    for (int row = 0; row < model->Count(); ++row) {
        const QString key = model->KeyAt(row);
        // A bytesDone of -1 (an empty Completed cell) is written as -1 and read back the same way.
        const JobRecord r = model->Record(key);
        QJsonObject job{{u"key"_s, key},
                        {u"request"_s, requestJson(r.spec)},
                        {u"name"_s, r.name},
                        {u"sizeText"_s, r.sizeText},
                        {u"state"_s, stateName(r.state)},
                        {u"percent"_s, r.percent},
                        {u"bytesExpected"_s, double(r.bytesExpected)},
                        {u"bytesDone"_s, double(r.bytesDone)},
                        {u"validator"_s, QString::fromLatin1(r.validator)},
                        {u"note"_s, r.note},
                        {u"hadContext"_s, r.hadContext}};
        // Parts, audio parts and the error are written only when present; loading reads their
        // absence as none.
        if (!r.doneRanges.isEmpty())
            job.insert(u"parts"_s, rangesJson(r.doneRanges));
        if (!r.doneAudio.isEmpty())
            job.insert(u"audioParts"_s, rangesJson(r.doneAudio));
        if (r.error.isError())
            job.insert(u"error"_s, QJsonObject{{u"kind"_s, int(r.error.kind)},
                                               {u"status"_s, r.error.httpStatus},
                                               {u"detail"_s, r.error.detail}});
        rows.append(job);
    }
    // QSaveFile writes to a temporary file and only commit replaces m_path, so a failed write
    // leaves the previous list in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Signed links carry their tokens in the URL: the list is the user's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{u"version"_s, Version}, {u"jobs"_s, rows}}).toJson(QJsonDocument::Compact));
    // On failure the timer stays stopped; the next change of the model arms it again and brings
    // the next try.
    return file.commit();
}

bool JobListStore::Load(bool continueUnfinished, QString* message)
{
    // No file is a first run, not damage: the list starts empty and the load succeeds.
    QFile file(m_path);
    if (!file.exists())
        return true;
    // Renaming the file aside under a time-stamped name keeps the next save, which would write the
    // empty list, from overwriting what could not be read.
    const auto damaged = [&](const QString& why) {
        const QString aside =
            m_path + u".damaged-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
        QFile::rename(m_path, aside);
        if (message)
            *message = u"The saved job list could not be read (%1): it is kept as %2, and the list starts empty."_s
                           .arg(why, QFileInfo(aside).fileName());
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return damaged(file.errorString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (document.isNull())
        return damaged(error.errorString());
    const QJsonValue jobs = document.object().value(u"jobs"_s);
    const int version = document.object().value(u"version"_s).toInt();
    // document.object() of a non-object is empty, so its version reads 0 and is refused; a version
    // newer than Version is refused too rather than read in part.
    if (!document.isObject() || version < 1 || version > Version || !jobs.isArray())
        return damaged(u"not a job list"_s);
    // Every row is checked before any is put back: a list is taken whole or not at all.
    struct Saved
    {
        QString key;
        JobRecord record;
    };
    QList<Saved> saved;
    for (const QJsonValue& value : jobs.toArray()) {
        const QJsonObject job = value.toObject();
        const int state = stateOf(job.value(u"state"_s).toString());
        const QString key = job.value(u"key"_s).toString();
        Saved row{key, {}};
        JobRecord& r = row.record;
        // Whatever its version, a row needs a key and a known state name.
        bool whole = !key.isEmpty() && state >= 0;
        if (version == 1) {
            // Columns a later version adds follow the known ones.
            const QJsonArray cells = job.value(u"cells"_s).toArray();
            whole = whole && cells.size() >= JobListModel::ColumnCount;
            if (whole) {
                readCells(cells, r);
                readRequestExtras(job, r.spec);
            }
        } else {
            whole = whole && readRequest(job.value(u"request"_s).toObject(), r.spec);
            r.name = job.value(u"name"_s).toString();
            r.sizeText = job.value(u"sizeText"_s).toString();
        }
        if (!whole)
            return damaged(u"a row is incomplete"_s);
        // Without bytesDone the record keeps -1, or in version 1 the value read from the Completed
        // cell.
        if (job.contains(u"bytesDone"_s))
            r.bytesDone = qint64(job.value(u"bytesDone"_s).toDouble());
        r.state = JobState(state);
        r.percent = job.value(u"percent"_s).toInt();
        r.bytesExpected = qint64(job.value(u"bytesExpected"_s).toDouble());
        r.validator = job.value(u"validator"_s).toString().toLatin1();
        r.note = job.value(u"note"_s).toString();
        r.hadContext = job.value(u"hadContext"_s).toBool();
        r.doneRanges = rangesOf(job.value(u"parts"_s));
        r.doneAudio = rangesOf(job.value(u"audioParts"_s));
        const QJsonObject failure = job.value(u"error"_s).toObject();
        // The error kind is clamped into the enum's range, so an out-of-range number still gives a
        // valid kind.
        if (!failure.isEmpty())
            r.error = JobError::make(ErrorKind(qBound(0, failure.value(u"kind"_s).toInt(), int(ErrorKind::Last))),
                                     failure.value(u"detail"_s).toString(), failure.value(u"status"_s).toInt());
        // A busy job cut off by the restart, or one never started, goes back to waiting or reads
        // Cancelled; as its state is then no longer None, makeJob will treat its next run as a
        // resume.
        if (JobStates::IsBusy(r.state) || r.state == JobState::None)
            r.state = continueUnfinished ? JobState::Pending : JobState::Cancelled;
        saved << row;
    }
    // While m_loading is set, each restored row's rowsInserted does not arm a save of the list
    // being rebuilt.
    m_loading = true;
    for (const Saved& row : std::as_const(saved))
        m_scheduler->Restore(row.key, row.record);
    m_loading = false;
    // Waiting rows start only once every row is back, so they start in their saved order.
    m_scheduler->StartWaiting();
    return true;
}
