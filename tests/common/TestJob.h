/*
 * A scheduler-test job that counts starts and stops, reports Connecting when started, and moves on
 * only when a test calls its helpers.
 */
#pragma once

#include "jobs/Job.h"

// A job that does nothing until told; it records what the scheduler asks.
class TestJob : public Job
{
    Q_OBJECT
public:
    using Job::Job;
    void start() override
    {
        ++starts;
        Progress p;
        p.state = JobState::Connecting;
        report(p);
    }
    void stop() override
    {
        ++stops;
        markStopped();
        // Clearing releaseAtOnce defers Released until release() is called.
        if (releaseAtOnce)
            Q_EMIT Released();
    }
    void progressTo(int percent)
    {
        Progress p;
        p.state = JobState::Downloading;
        p.percent = percent;
        // Derived from percent: 50 gives 51200.
        p.bytesDone = percent * 1024;
        report(p);
    }
    void finish() { end(Outcome::Finished); }
    void fail(const JobError& error) { end(Outcome::Failed, error); }
    void release() { Q_EMIT Released(); }

    int starts = 0;
    int stops = 0;
    bool releaseAtOnce = true;
};
