#!/usr/bin/env bash
# frames_bench.sh [BUILD_DIR]: what the frames of the videos found cost in
# memory. A loopback nginx serves one 720p video under 200 names; the
# program's core finds them all and holds 1,000 jobs, once with frames off
# and once with them on (each three times, the highest peak counting).
# Prints each run's line and the difference of the peaks.
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
for tool in nginx ffmpeg; do
    command -v "$tool" >/dev/null || { echo "needs $tool (./test.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
cleanup() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www"
chmod 755 "$work" "$work/www" # nginx workers run as another user
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -c:v libx264 -pix_fmt yuv420p \
    -movflags +faststart "$work/www/clip.mp4"
chmod 644 "$work/www/clip.mp4"
source "$(dirname "$0")/nginx.sh"
port=$(free_port)
start_nginx "$work" "$port" 'location /v { rewrite ^ /clip.mp4 break; }'

peak() { # on|off -> the highest peak RSS of three runs, and the last line
    local line most=0 rss
    for _ in 1 2 3; do
        line=$("$build/bench/frames_bench" "$1" "http://127.0.0.1:$port")
        rss=$(sed -E 's/.*peak RSS ([0-9.]+) MiB.*/\1/' <<<"$line")
        most=$(awk -v a="$most" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
    done
    echo "$most $line"
}
off=$(peak off)
on=$(peak on)
echo "${off#* }"
echo "${on#* }"
printf 'peak RSS with frames %s MiB, without %s MiB: %+.1f MiB\n' "${on%% *}" "${off%% *}" \
    "$(awk -v a="${on%% *}" -v b="${off%% *}" 'BEGIN { print a - b }')"
