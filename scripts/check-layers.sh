#!/usr/bin/env bash
# Fails when a source file includes across the layers of the tree:
#  - the engine folders never include the shell (the main window and its parts);
#  - conversion never includes the job engine;
#  - the capture library and the native host take from src/ only the shared unit;
#  - the shared unit includes neither Qt nor anything outside itself.
# Usage: check-layers.sh [source folder]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

shell_headers='frmMain\.h|JobListView\.h|TaskBarIcon\.h|GuidePage\.h|StartInitial\.h'
job_headers='JobListModel\.h|ConvertingJob\.h|StreamJob\.h|StreamProbe\.h|StreamFetch\.h|Playlists\.h|JobListStore\.h|JobStates\.h|JobScheduler\.h|JobError\.h|Job\.h|DownloadJob\.h|ConvertJob\.h|ConversionStep\.h|DownloaderIII\.h|DownloadRules\.h|frmDownload\.h'
status=0
# report RULE PATTERN FOLDER...: the lines of the folders' sources that match.
report() {
    local rule=$1 pattern=$2; shift 2
    local hits
    hits=$(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null |
        xargs -0 -r grep -nE "$pattern")
    if [ -n "$hits" ]; then
        echo "Layer rule broken: $rule"
        echo "$hits" | sed 's/^/  /'
        status=1
    fi
}
report "src/jobs, src/convert, src/detection, src/settings, src/controls and src/ipc do not include src/shell" \
    "#include *\"(shell/|([^\"]*/)?($shell_headers))\"" src/jobs src/convert src/detection src/settings src/controls src/ipc
report "src/convert does not include src/jobs" \
    "#include *\"(jobs/|([^\"]*/)?($job_headers))\"" src/convert
report "hook/ and browser/host take nothing from src/ but src/ipc" \
    "#include *\"(src/|shell/|jobs/|convert/|detection/|settings/|controls/)" hook browser/host
report "src/ipc uses no Qt" "#include *<Q" src/ipc
report "src/ipc includes nothing outside itself" "#include *\"[^\"]*/" src/ipc
if [ "$status" -eq 0 ]; then
    echo "layers: every include keeps to its layer"
fi
exit "$status"
