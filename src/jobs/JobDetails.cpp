/*
 * Keeps a bounded book of each job's details, built from its progress reports. Took files a report
 * under the job's key, makes room by dropping the entry idle longest once MaxJobs are held, and
 * starts a one-second timer whenever a running job reports. On each tick Sample adds the last
 * reported speed of every running job to its graph, and stops the timer once none runs. Of hands
 * out a copy, or an empty one for an unknown key.
 */
#include "JobDetails.h"

#include "JobStates.h"

#include <QTime>

using namespace Qt::StringLiterals;

DetailsBook::DetailsBook(QObject* parent) : QObject(parent)
{
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &DetailsBook::Sample);
}

void DetailsBook::Took(const QString& key, const Job::Progress& progress, bool stream)
{
    // Room is made only when a new key arrives to a full book. The entry whose touched timer has
    // run longest goes.
    if (!m_entries.contains(key) && m_entries.size() >= MaxJobs) {
        // The one idle longest, running or not, makes room.
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->touched.elapsed() > oldest->touched.elapsed())
                oldest = it;
        m_entries.erase(oldest);
    }
    // operator[] makes a fresh entry for a new key. Restarting touched marks this entry as the
    // most recently seen.
    Entry& entry = m_entries[key];
    entry.touched.start();
    JobDetails& d = entry.details;
    d.key = key;
    const TransferMap map = TransferMap::Of(progress, stream ? TransferMap::Kind::Segments : TransferMap::Kind::Parts);
    // A report that does not say the whole (a retry's, the end's) keeps the last map.
    if (!map.isEmpty())
        d.map = map;
    d.running = JobStates::IsActive(progress.state);
    d.connections = d.running ? progress.connections : 0;
    // Reports give bytes per millisecond: 250 becomes 250000 bytes a second. A speed of 0 or -1
    // samples as 0.
    entry.lastSpeed = progress.speed > 0 ? qint64(progress.speed) * 1000 : 0;
    // A try again is logged only when the count rises and a reason comes with it. The list keeps
    // the newest MostRetries.
    if (progress.retries > entry.retriesSeen && !progress.retryReason.isEmpty()) {
        entry.retriesSeen = progress.retries;
        d.retries.append(QTime::currentTime().toString(u"HH:mm:ss"_s) + u' ' + progress.retryReason);
        while (d.retries.size() > JobDetails::MostRetries)
            d.retries.removeFirst();
    }
    if (d.running && !m_tick.isActive())
        m_tick.start();
    Q_EMIT Updated(key);
}

void DetailsBook::Sample()
{
    bool anyRunning = false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        JobDetails& d = it->details;
        if (!d.running)
            continue;
        anyRunning = true;
        // The last speed is sampled every second even without a new report, so the graph stays one
        // sample a second.
        d.speeds.append(it->lastSpeed);
        while (d.speeds.size() > JobDetails::SpeedSeconds)
            d.speeds.removeFirst();
        Q_EMIT Updated(it.key());
    }
    if (!anyRunning)
        m_tick.stop();
}

void DetailsBook::Forget(const QString& key)
{
    m_entries.remove(key);
}

JobDetails DetailsBook::Of(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend()) {
        JobDetails none;
        none.key = key;
        return none;
    }
    return it->details;
}
