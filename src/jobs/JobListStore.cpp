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

void JobListStore::changed()
{
    // At most one write a second, however fast the rows move.
    if (!m_loading && !m_timer.isActive())
        m_timer.start();
}

bool JobListStore::SaveNow()
{
    m_timer.stop();
    const JobListModel* model = m_scheduler->model();
    QJsonArray rows;
    for (int row = 0; row < model->Count(); ++row) {
        const QString key = model->KeyAt(row);
        const JobRecord r = model->Record(key);
        QJsonArray cells;
        for (int column = 0; column < JobListModel::ColumnCount; ++column)
            cells.append(column == JobListModel::Status || column == JobListModel::Speed
                             ? QString()
                             : model->CellAt(row, column));
        QJsonObject job{{u"key"_s, key},
                        {u"cells"_s, cells},
                        {u"state"_s, stateName(r.state)},
                        {u"percent"_s, r.percent},
                        {u"bytesExpected"_s, double(r.bytesExpected)},
                        {u"validator"_s, QString::fromLatin1(r.validator)},
                        {u"outputFile"_s, r.spec.outputFile},
                        {u"note"_s, r.note},
                        {u"hadContext"_s, r.hadContext},
                        {u"inactivityMs"_s, r.spec.settings.inactivityMs},
                        {u"conversionDelayMs"_s, r.spec.settings.conversionDelayMs},
                        {u"retryBaseMs"_s, r.spec.settings.retryBaseMs},
                        {u"bytesDone"_s, double(r.bytesDone)}};
        if (!r.doneRanges.isEmpty()) {
            QJsonArray parts;
            for (const auto& [from, to] : r.doneRanges)
                parts.append(QJsonArray{double(from), double(to)});
            job.insert(u"parts"_s, parts);
        }
        if (!r.doneAudio.isEmpty()) {
            QJsonArray parts;
            for (const auto& [from, to] : r.doneAudio)
                parts.append(QJsonArray{double(from), double(to)});
            job.insert(u"audioParts"_s, parts);
        }
        if (r.spec.settings.speedLimit > 0)
            job.insert(u"speedLimit"_s, double(r.spec.settings.speedLimit));
        if (!r.spec.streamAudioLanguage.isEmpty())
            job.insert(u"streamAudioLanguage"_s, r.spec.streamAudioLanguage);
        if (!r.spec.streamAudioName.isEmpty())
            job.insert(u"streamAudioName"_s, r.spec.streamAudioName);
        if (!r.spec.pageFormat.isEmpty())
            job.insert(u"pageFormat"_s, r.spec.pageFormat);
        if (!r.spec.streamTracks.isEmpty()) {
            QJsonArray tracks;
            for (const StreamTrack& t : r.spec.streamTracks)
                tracks.append(QJsonObject{{u"type"_s, t.type == StreamTrack::Type::Audio ? u"audio"_s : u"subtitles"_s},
                                          {u"ref"_s, t.ref},
                                          {u"language"_s, t.language},
                                          {u"name"_s, t.name},
                                          {u"default"_s, t.isDefault}});
            job.insert(u"streamTracks"_s, tracks);
        }
        if (!r.spec.streamVideo.isEmpty())
            job.insert(u"streamVideo"_s, r.spec.streamVideo);
        if (!r.spec.streamAudio.isEmpty())
            job.insert(u"streamAudio"_s, r.spec.streamAudio);
        if (r.error.isError())
            job.insert(u"error"_s, QJsonObject{{u"kind"_s, int(r.error.kind)},
                                               {u"status"_s, r.error.httpStatus},
                                               {u"detail"_s, r.error.detail}});
        rows.append(job);
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Signed links carry their tokens in the URL: the list is the user's alone.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, rows}}).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool JobListStore::Load(bool continueUnfinished, QString* message)
{
    QFile file(m_path);
    if (!file.exists())
        return true;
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
    if (!document.isObject() || document.object().value(u"version"_s).toInt() != 1 || !jobs.isArray())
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
        const QJsonArray cells = job.value(u"cells"_s).toArray();
        const int state = stateOf(job.value(u"state"_s).toString());
        const QString key = job.value(u"key"_s).toString();
        if (key.isEmpty() || cells.size() != JobListModel::ColumnCount || state < 0)
            return damaged(u"a row is incomplete"_s);
        Saved row{key, {}};
        const auto cell = [&cells](int column) { return cells.at(column).toString(); };
        JobRecord& r = row.record;
        // What the job was made from, as its row showed it.
        const QString kind = cell(JobListModel::ActionType);
        r.spec.kind = kind == JobListModel::KindText(JobSpec::Kind::Convert) ? JobSpec::Kind::Convert
                      : kind == JobListModel::KindText(JobSpec::Kind::Stream) ? JobSpec::Kind::Stream
                      : kind == JobListModel::KindText(JobSpec::Kind::Page)   ? JobSpec::Kind::Page
                                                                              : JobSpec::Kind::Download;
        r.spec.folder = cell(JobListModel::Path);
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
        // Lists of earlier versions keep only the Completed text.
        r.bytesDone = job.contains(u"bytesDone"_s) ? qint64(job.value(u"bytesDone"_s).toDouble())
                      : cell(JobListModel::Completed).isEmpty()
                          ? -1
                          : qint64(std::llround(cell(JobListModel::Completed).chopped(2).toDouble() * 1048576.0));
        r.state = JobState(state);
        r.percent = job.value(u"percent"_s).toInt();
        r.bytesExpected = qint64(job.value(u"bytesExpected"_s).toDouble());
        r.validator = job.value(u"validator"_s).toString().toLatin1();
        r.spec.outputFile = job.value(u"outputFile"_s).toString();
        r.note = job.value(u"note"_s).toString();
        r.hadContext = job.value(u"hadContext"_s).toBool();
        r.spec.settings.inactivityMs = job.value(u"inactivityMs"_s).toInt();
        r.spec.settings.conversionDelayMs = job.value(u"conversionDelayMs"_s).toInt(-1);
        r.spec.settings.retryBaseMs = job.value(u"retryBaseMs"_s).toInt();
        r.spec.settings.speedLimit = qMax<qint64>(0, qint64(job.value(u"speedLimit"_s).toDouble()));
        const auto ranges = [&job](const QString& name) {
            QList<QPair<qint64, qint64>> out;
            for (const QJsonValue& part : job.value(name).toArray()) {
                const QJsonArray range = part.toArray();
                const qint64 from = qint64(range.at(0).toDouble()), to = qint64(range.at(1).toDouble());
                if (range.size() == 2 && from >= 0 && to > from)
                    out.append({from, to});
            }
            return out;
        };
        r.doneRanges = ranges(u"parts"_s);
        r.doneAudio = ranges(u"audioParts"_s);
        r.spec.streamVideo = job.value(u"streamVideo"_s).toString();
        r.spec.pageFormat = job.value(u"pageFormat"_s).toString();
        r.spec.streamAudioLanguage = job.value(u"streamAudioLanguage"_s).toString();
        r.spec.streamAudioName = job.value(u"streamAudioName"_s).toString();
        r.spec.streamAudio = job.value(u"streamAudio"_s).toString();
        for (const QJsonValue& track : job.value(u"streamTracks"_s).toArray()) {
            const QJsonObject t = track.toObject();
            const QString type = t.value(u"type"_s).toString();
            if (t.value(u"ref"_s).toString().isEmpty() || (type != u"audio"_s && type != u"subtitles"_s))
                continue;
            r.spec.streamTracks << StreamTrack{type == u"audio"_s ? StreamTrack::Type::Audio : StreamTrack::Type::Subtitles,
                                               t.value(u"ref"_s).toString(), t.value(u"language"_s).toString(),
                                               t.value(u"name"_s).toString(), t.value(u"default"_s).toBool()};
        }
        const QJsonObject failure = job.value(u"error"_s).toObject();
        if (!failure.isEmpty())
            r.error = JobError::make(ErrorKind(qBound(0, failure.value(u"kind"_s).toInt(), int(ErrorKind::Last))),
                                     failure.value(u"detail"_s).toString(), failure.value(u"status"_s).toInt());
        if (JobStates::IsBusy(r.state) || r.state == JobState::None)
            r.state = continueUnfinished ? JobState::Pending : JobState::Cancelled;
        saved << row;
    }
    m_loading = true;
    for (const Saved& row : std::as_const(saved))
        m_scheduler->Restore(row.key, row.record);
    m_loading = false;
    m_scheduler->StartWaiting();
    return true;
}
