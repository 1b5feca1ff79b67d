#pragma once

#include "jobs/Job.h"
#include "jobs/JobStates.h"

// Which of the job commands apply to the selected row: one rule that the job
// buttons, the job menu, the keys, a double-click and the commands themselves
// ask, made from the job's state, its kind and whether a runner drives it.
namespace JobCommands {

struct Enabled
{
    bool start = false;          // the Start button and "&Resume"
    bool stop = false;           // the Stop button and "&Stop"
    bool remove = false;         // the Delete button and "&Delete"
    bool play = false;           // "&Play"
    bool location = false;       // "&Location" in the menu
    bool locationButton = false; // the Location button
    bool convert = false;        // "Convert Selected Item"
    bool limitSpeed = false;     // "Limit speed..."
    bool move = false;           // the four move commands and a drag

    bool operator==(const Enabled&) const = default;
};

// The commands for a selected job.
Enabled For(JobState state, JobSpec::Kind kind, bool hasRunner);
// With an empty list only the Location button (the download folder) applies.
Enabled ForEmptyList();

// What a double-click on a row does.
enum class DoubleClick { Stop, Play, Start };
DoubleClick OnDoubleClick(JobState state);

} // namespace JobCommands
