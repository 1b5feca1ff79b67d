#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <functional>

class JobScheduler;

// The user's timetable for the job list: waiting jobs start at a time of day
// on chosen days, running jobs stop at another (and go on at the next
// start), and when the last job is done, Tarvolo may quit, suspend or power
// off after a countdown the user can cancel. The one owner of that plan and
// of the countdown; it acts on the JobScheduler and says the rest (the end
// of the countdown) as signals. Times come from a clock that tests replace.
class Schedule : public QObject
{
    Q_OBJECT
public:
    // Stored in the settings by these numbers.
    enum class WhenDone { Nothing, Quit, Suspend, PowerOff };
    struct Plan
    {
        bool start = false;
        QTime startAt{2, 0};
        int days = 0x7f; // bit 0 Monday .. bit 6 Sunday
        bool stop = false;
        QTime stopAt{7, 0};
        WhenDone whenDone = WhenDone::Nothing;
        bool operator==(const Plan&) const = default;
    };
    static constexpr int CountdownSeconds = 60;
    using Clock = std::function<QDateTime()>;

    explicit Schedule(JobScheduler* jobs, QObject* parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setPlan(const Plan& plan);
    const Plan& plan() const { return m_plan; }

    // The next start or stop after now, and what it is; invalid when none
    // is planned.
    QDateTime NextEvent(QString* what = nullptr) const;
    // "Next: waiting jobs start Tue 02:00", or empty when nothing is planned.
    QString NextEventText() const;

    // Seconds left before the action when all is done; -1 with no countdown.
    int CountdownLeft() const;
    WhenDone CountdownAction() const { return m_countdownAction; }
    // Keeps everything as it is: no quitting, suspending or powering off.
    void CancelCountdown();

    // Looks at the clock: starts or stops what is due since the last look,
    // and counts down. A timer calls it every second; tests call it.
    void Tick();

Q_SIGNALS:
    // Waiting jobs were started, or running ones stopped, by the timetable.
    void StartedJobs(int count);
    void StoppedJobs(int count);
    // All jobs are done: action follows in seconds unless cancelled.
    void CountdownStarted(Schedule::WhenDone action, int seconds);
    void CountdownTick(int secondsLeft);
    // The countdown ended without its action (cancelled, or a job started).
    void CountdownCancelled();
    // The countdown ran out: quit, suspend or power off now.
    void Act(Schedule::WhenDone action);
    // The next event moved (the plan changed, or one passed).
    void NextEventChanged();

private:
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    // The last moment in (after, upTo] the event at time on the plan's days
    // (every day when days is 0x7f) falls on; invalid when none.
    static QDateTime lastBetween(const QDateTime& after, const QDateTime& upTo, const QTime& time, int days);
    static QDateTime nextAfter(const QDateTime& after, const QTime& time, int days);
    void checkDone();

    QPointer<JobScheduler> m_jobs;
    Plan m_plan;
    Clock m_clock;
    QDateTime m_lastLook;
    QTimer m_ticker;
    QDateTime m_countdownEnd;
    WhenDone m_countdownAction = WhenDone::Nothing;
    int m_lastLeft = -1;
    bool m_ranSinceDone = false; // a job ran since the last countdown
};

Q_DECLARE_METATYPE(Schedule::WhenDone)
