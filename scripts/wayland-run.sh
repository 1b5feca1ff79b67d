#!/usr/bin/env bash
# wayland-run.sh COMMAND...: runs a test under a headless Wayland compositor
# of its own (Debian's weston), with no X server: a private runtime folder,
# weston's headless back end, the Qt Wayland platform. Exits with the
# command's status; weston goes with it.
set -uo pipefail
command -v weston >/dev/null || { echo "needs weston (./test.sh installs it)" >&2; exit 2; }
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=tarvolo-$$
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    --width=1600 --height=1200 >"$runtime/weston.log" 2>&1 &
weston=$!
cleanup() {
    kill "$weston" 2>/dev/null
    wait "$weston" 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -S "$runtime/$socket" ] && break
    kill -0 "$weston" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 2; }
    sleep 0.05
done
[ -S "$runtime/$socket" ] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 2; }
# The socket by its full path: the tests give the program a runtime folder
# of its own. Without a seat the compositor offers no text input, which the
# toolkit's Wayland input method would need: none is loaded.
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$runtime/$socket" QT_IM_MODULE=none "$@"
