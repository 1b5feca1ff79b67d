#include "JobCommands.h"

namespace JobCommands {

Enabled For(JobState state, JobSpec::Kind kind, bool hasRunner)
{
    // A job with a runner can always be stopped: one whose server gives no
    // size shows "Connectting..." to its end.
    const bool active = JobStates::IsActive(state) || hasRunner;
    Enabled e;
    e.start = !active;
    e.stop = active;
    e.remove = true;
    e.locationButton = true;
    // A stopped or failed job has no file to play or show.
    e.play = !active && !JobStates::IsStopped(state);
    e.location = e.play;
    e.convert = !e.stop;
    e.limitSpeed = kind != JobSpec::Kind::Convert;
    e.move = true;
    return e;
}

Enabled ForEmptyList()
{
    Enabled e;
    e.locationButton = true;
    return e;
}

DoubleClick OnDoubleClick(JobState state)
{
    if (JobStates::IsBusy(state))
        return DoubleClick::Stop;
    if (JobStates::IsFinished(state))
        return DoubleClick::Play;
    if (state != JobState::None)
        return DoubleClick::Start;
    return DoubleClick::Stop;
}

} // namespace JobCommands
