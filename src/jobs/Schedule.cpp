/*
 * Carries out a daily timetable for the job list and a countdown after the work is done. A
 * one-second timer calls Tick, which compares the clock with the previous look and runs StartAll
 * or StopAll for each event passed in between. StateChanged marks that jobs ran. JobEnded, one
 * event-loop turn later, lets checkDone start the countdown once the scheduler is idle. Tick then
 * counts the countdown down and emits Act when it runs out, unless a new job or a plan of Nothing
 * cancels it first.
 */
#include "Schedule.h"

#include "JobScheduler.h"

using namespace Qt::StringLiterals;

Schedule::Schedule(JobScheduler* jobs, QObject* parent) : QObject(parent), m_jobs(jobs)
{
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &Schedule::Tick);
    m_ticker.start();
    // m_ranSinceDone stays set until a countdown starts. Because of that, an idle list that never
    // ran anything, for example right after launch, never triggers the quit, suspend or power-off
    // action.
    connect(jobs, &JobScheduler::StateChanged, this, [this] {
        if (!m_jobs)
            return;
        if (!m_jobs->Idle()) {
            m_ranSinceDone = true;
            // A job that starts during the countdown means the work is not
            // done after all.
            if (m_countdownEnd.isValid())
                CancelCountdown();
        }
    });
    // Looked at once the scheduler has started what waits next.
    connect(jobs, &JobScheduler::JobEnded, this, [this] { QTimer::singleShot(0, this, &Schedule::checkDone); });
}

void Schedule::setPlan(const Plan& plan)
{
    // An unchanged plan emits nothing, so listeners do not redraw for nothing.
    if (plan == m_plan)
        return;
    m_plan = plan;
    // Switching the action to Nothing while a countdown runs ends that countdown, so no stale
    // action fires later.
    if (m_plan.whenDone == WhenDone::Nothing && m_countdownEnd.isValid())
        CancelCountdown();
    Q_EMIT NextEventChanged();
}

QDateTime Schedule::lastBetween(const QDateTime& after, const QDateTime& upTo, const QTime& time, int days)
{
    // A clock that jumped ahead (a machine that slept) gives the last event
    // only; one that went back gives none.
    if (!after.isValid() || upTo <= after)
        return {};
    QDate day = upTo.date();
    // Looks back at most seven days from upTo. A long sleep therefore still finds the most recent
    // matching day without walking through every day. The scan goes newest first, so only the
    // latest match counts. Example: after Mon 01:59:30, upTo Mon 02:00:00, time 02:00, every day
    // set: the result is Mon 02:00.
    const QDate first = qMax(after.date(), upTo.date().addDays(-7));
    for (; day >= first; day = day.addDays(-1)) {
        const QDateTime at(day, time);
        // dayOfWeek runs from 1 (Monday) to 7, so subtracting one picks bit 0 (Monday) to bit 6
        // (Sunday) of days.
        if ((days & (1 << (day.dayOfWeek() - 1))) && at > after && at <= upTo)
            return at;
    }
    return {};
}

QDateTime Schedule::nextAfter(const QDateTime& after, const QTime& time, int days)
{
    // Offsets 0 to 7 cover eight days. An event whose only day is today, but whose time has
    // already passed, is therefore found a week later.
    for (int offset = 0; offset <= 7; ++offset) {
        const QDate day = after.date().addDays(offset);
        const QDateTime at(day, time);
        if ((days & (1 << (day.dayOfWeek() - 1))) && at > after)
            return at;
    }
    return {};
}

QDateTime Schedule::NextEvent(QString* what) const
{
    const QDateTime at = now();
    const QDateTime start = m_plan.start ? nextAfter(at, m_plan.startAt, m_plan.days) : QDateTime();
    // Stops are looked for on every day (0x7f), whatever days the plan chooses for starts.
    const QDateTime stop = m_plan.stop ? nextAfter(at, m_plan.stopAt, 0x7f) : QDateTime();
    // When a start and a stop fall at the same moment, the start is reported as the next event.
    const bool startFirst = start.isValid() && (!stop.isValid() || start <= stop);
    if (what)
        *what = startFirst ? u"waiting jobs start"_s : stop.isValid() ? u"running jobs stop"_s : QString();
    return startFirst ? start : stop;
}

QString Schedule::NextEventText() const
{
    QString what;
    const QDateTime at = NextEvent(&what);
    if (!at.isValid())
        return {};
    const QString when = at.date() == now().date() ? at.toString(u"HH:mm"_s) : at.toString(u"ddd HH:mm"_s);
    return u"Next: %1 %2"_s.arg(what, when);
}

int Schedule::CountdownLeft() const
{
    if (!m_countdownEnd.isValid())
        return -1;
    // Rounds the milliseconds left up to whole seconds: 1500 ms gives 2, and 1 ms gives 1. The
    // value reaches 0 only once the end time has been reached.
    return int(qMax<qint64>(0, (now().msecsTo(m_countdownEnd) + 999) / 1000));
}

void Schedule::CancelCountdown()
{
    if (!m_countdownEnd.isValid())
        return;
    m_countdownEnd = {};
    m_lastLeft = -1;
    Q_EMIT CountdownCancelled();
}

void Schedule::checkDone()
{
    // A countdown starts only when nothing runs or waits, a job has run since the last countdown,
    // none is counting already, and the plan asks for an action.
    if (!m_jobs || !m_jobs->Idle() || !m_ranSinceDone || m_countdownEnd.isValid() ||
        m_plan.whenDone == WhenDone::Nothing)
        return;
    m_ranSinceDone = false;
    m_countdownAction = m_plan.whenDone;
    m_countdownEnd = now().addSecs(CountdownSeconds);
    m_lastLeft = CountdownSeconds;
    Q_EMIT CountdownStarted(m_countdownAction, CountdownSeconds);
}

void Schedule::Tick()
{
    const QDateTime at = now();
    // The very first Tick only records the time. Events are acted on only for the span between two
    // looks, so events from before the program started are not replayed.
    const QDateTime last = std::exchange(m_lastLook, at);
    if (m_jobs && last.isValid()) {
        const QDateTime start = m_plan.start ? lastBetween(last, at, m_plan.startAt, m_plan.days) : QDateTime();
        const QDateTime stop = m_plan.stop ? lastBetween(last, at, m_plan.stopAt, 0x7f) : QDateTime();
        // Both passed since the last look: in the order they came.
        const auto doStart = [this] {
            if (const int count = m_jobs->StartAll())
                Q_EMIT StartedJobs(count);
        };
        const auto doStop = [this] {
            if (const int count = m_jobs->StopAll())
                Q_EMIT StoppedJobs(count);
        };
        // If the stop came earlier than the start within this span, it runs first. The jobs then
        // end up started, as the later event asks.
        if (start.isValid() && stop.isValid() && stop < start) {
            doStop();
            doStart();
        } else {
            if (start.isValid())
                doStart();
            if (stop.isValid())
                doStop();
        }
        if (start.isValid() || stop.isValid())
            Q_EMIT NextEventChanged();
    }
    if (m_countdownEnd.isValid()) {
        const int left = CountdownLeft();
        // The countdown is cleared before Act is emitted, so a Tick during the action cannot emit
        // Act a second time.
        if (left <= 0) {
            m_countdownEnd = {};
            m_lastLeft = -1;
            Q_EMIT Act(m_countdownAction);
        } else if (left != m_lastLeft) {
            m_lastLeft = left;
            Q_EMIT CountdownTick(left);
        }
    }
}
