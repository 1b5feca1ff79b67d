#!/usr/bin/env bash
# Fails when a source file includes across the layers of the tree. The
# folders of src/ are the stages a captured request goes through (detection,
# jobs, transfer or streams, conversion) with the settings, the desktop
# around the program and the windows; the rules:
#  - only src/ui and src/controls use widgets;
#  - src/transfer includes none of jobs, streams, detection or ui;
#  - src/streams does not include jobs or ui;
#  - src/detection includes neither jobs nor ui;
#  - no folder of the engine includes src/ui;
#  - src/ui and src/controls reach transfer only through the core (src/app);
#  - there is no include circle between the folders of src/;
#  - the capture library and the native host take from src/ only src/ipc;
#  - src/ipc includes neither Qt nor anything outside itself.
# Usage: check-layers.sh [source folder]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

status=0
sources() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null; }
# report RULE PATTERN FOLDER...: the lines of the folders' sources that match.
report() {
    local rule=$1 pattern=$2; shift 2
    local hits
    hits=$(sources "$@" | xargs -0 -r grep -nE "$pattern")
    if [ -n "$hits" ]; then
        echo "Layer rule broken: $rule"
        echo "$hits" | sed 's/^/  /'
        status=1
    fi
}

engine=()
for dir in src/*/; do
    dir=${dir%/}
    case "$dir" in src/ui | src/controls) ;; *) engine+=("$dir") ;; esac
done
widgets='QtWidgets|QWidget|QDialog|QMainWindow|QLabel|QPushButton|QComboBox|QCheckBox|QLineEdit|QMessageBox|QApplication|QSystemTrayIcon|QMenu|QAction|QFileDialog|QTreeView|QHeaderView|QStyle|QAbstractButton|QLayout|QBoxLayout|QGridLayout|QFormLayout|QToolTip|QSpinBox|QProgressBar|QScrollArea|QFrame|QGroupBox|QRadioButton|QTextEdit|QPlainTextEdit|QTabWidget|QStackedWidget|QListWidget|QTableView|QListView|QInputDialog'
report "only src/ui and src/controls use widgets" "#include *<($widgets)(/|>)" "${engine[@]}"
report "src/transfer includes none of jobs, streams, detection or ui" \
    '#include *"(jobs|streams|detection|ui)/' src/transfer
report "src/streams includes neither jobs nor ui" '#include *"(jobs|ui)/' src/streams
report "src/detection includes neither jobs nor ui" '#include *"(jobs|ui)/' src/detection
report "the engine folders do not include src/ui" '#include *"ui/' "${engine[@]}"
report "src/ui and src/controls reach transfer only through the core" '#include *"transfer/' src/ui src/controls
report "hook/ and browser/host take nothing from src/ but src/ipc" \
    '#include *"(src/|ui/|controls/|jobs/|convert/|detection/|settings/|desktop/|transfer/|streams/)' hook browser/host
report "src/ipc uses no Qt" "#include *<Q" src/ipc
report "src/ipc includes nothing outside itself" '#include *"[^"]*/' src/ipc

# Include circles between folders: every "folder/" include is an edge from
# the including file's folder; a circle is a strongly connected pair or more.
edges=$(sources src | xargs -0 -r grep -oE '#include *"[a-z]+/' /dev/null |
    sed -E 's#^src/([a-z]+)/[^:]*:\#include *"([a-z]+)/#\1 \2#' | awk '$1 != $2' | sort -u)
circle=$(printf '%s\n' "$edges" | awk '
    NF == 2 { out[$1] = out[$1] " " $2; nodes[$1]; nodes[$2] }
    function reach(from, to,    seen, stack, n, cur, i, k, next_) {
        n = 0; stack[++n] = from
        while (n > 0) {
            cur = stack[n--]
            k = split(out[cur], next_, " ")
            for (i = 1; i <= k; i++) {
                if (next_[i] == to) return 1
                if (!(next_[i] in seen)) { seen[next_[i]]; stack[++n] = next_[i] }
            }
        }
        return 0
    }
    END { for (a in nodes) for (b in nodes) if (a < b && reach(a, b) && reach(b, a)) print "  " a " <-> " b }')
if [ -n "$circle" ]; then
    echo "Layer rule broken: the folders of src/ include each other in a circle"
    echo "$circle"
    echo "  (includes between folders:)"
    printf '%s\n' "$edges" | sed 's/^/    /; s/ / -> /'
    status=1
fi

if [ "$status" -eq 0 ]; then
    echo "layers: every include keeps to its layer"
fi
exit "$status"
