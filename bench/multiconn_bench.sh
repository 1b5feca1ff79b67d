#!/usr/bin/env bash
# multiconn_bench.sh [--limits] [BUILD_DIR]: the download engine at its
# default of 8 connections against aria2c -x8 -s8 -k1M and curl, all from one
# loopback nginx: 256 MiB where nginx limits each connection to 20 MB/s, and
# 1 GiB where nothing is limited. Each is run three times and the median
# counts; the files land in memory (/dev/shm) so that the disk's write-back
# of one run does not slow the next. Prints MB/s for each and the engine's
# peak RSS, and checks every file against its source. With BEFORE=DIR, the
# engine of another build (an earlier commit's) runs in the same rounds too,
# so that a change is measured beside its base on the same machine state.
# With FRAMES=1, the engine also runs in the same rounds while frames of a
# 720p video on the same server are taken all the while, two at once as the
# program takes them, and the line says both medians and the frames taken.
#
# With --limits: instead, the engine (8 connections) under a global speed
# limit of 1, 5 and 20 MB/s beside aria2c --max-overall-download-limit and
# curl --limit-rate at the same limit, about eight seconds each, and at 20 MB/s
# once more where nginx sends each connection 4 MiB/s; prints the
# rate each achieved over its transfer against the limit, and the engine's
# connections and peak RSS.
set -euo pipefail
limits=0
if [ "${1:-}" = --limits ]; then limits=1; shift; fi
build=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
before=${BEFORE:+$(cd "$BEFORE" && pwd)}
for tool in nginx aria2c curl; do
    command -v "$tool" >/dev/null || { echo "needs $tool (./test.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
cleanup() {
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work" "${out:-}"
}
trap cleanup EXIT
mkdir -p "$work/www"
out=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
chmod 755 "$work" "$work/www" # nginx workers run as another user
if [ $limits = 1 ]; then
    for mb in 1 5 20; do head -c $((mb * 8 * 1000 * 1000)) /dev/urandom > "$work/www/limit$mb.bin"; done
else
    head -c $((256 * 1024 * 1024)) /dev/urandom > "$work/www/small.bin"
    head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/www/big.bin"
fi
chmod 644 "$work/www/"*.bin
if [ "${FRAMES:-0}" = 1 ]; then
    command -v ffmpeg >/dev/null || { echo "needs ffmpeg (./test.sh installs it)" >&2; exit 2; }
    ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -c:v libx264 -pix_fmt yuv420p \
        -movflags +faststart "$work/www/clip.mp4"
    chmod 644 "$work/www/clip.mp4"
fi

source "$(dirname "$0")/nginx.sh"
port=$(free_port)
start_nginx "$work" "$port" "location /limited/ { alias $work/www/; limit_rate 20m; }
        location /slow/ { alias $work/www/; limit_rate 4m; }"

seconds() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
check() { cmp -s "$1" "$2" || { echo "DIFFERENT: $2" >&2; exit 1; }; }

median() { sort -g | sed -n 2p; }

once() { # tool url source -> MB/s (engine: "MB/s RSS")
    local tool=$1 url=$2 source=$3 bytes started ended line
    bytes=$(stat -c %s "$source")
    sync
    case $tool in
    engine | before | frames)
        local program="$build/bench/download_bench" extra=()
        [ "$tool" = before ] && program="$before/bench/download_bench"
        [ "$tool" = frames ] && extra=(--frames "http://127.0.0.1:$port/clip.mp4")
        line=$("$program" --connections 8 "${extra[@]}" "$url" "$out/file")
        echo "$(sed -E 's/.*: ([0-9.]+) MB\/s.*/\1/' <<<"$line") $(sed -E 's/.*peak RSS ([0-9.]+) MiB.*/\1/' <<<"$line")" \
            "$(sed -nE 's/.*, ([0-9]+) frames taken.*/\1/p' <<<"$line")"
        ;;
    aria2)
        started=$(seconds)
        aria2c -q -x8 -s8 -k1M --file-allocation=none --allow-overwrite=true -d "$out" -o file "$url"
        ended=$(seconds)
        rate "$bytes" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
        echo
        ;;
    curl)
        started=$(seconds)
        curl -s -o "$out/file" "$url"
        ended=$(seconds)
        rate "$bytes" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
        echo
        ;;
    esac
    check "$source" "$out/file"
    rm -f "$out/file"
}

run() { # label url source
    local label=$1 url=$2 source=$3 engine aria curl rss runs
    if [ "${FRAMES:-0}" = 1 ]; then
        # Without and with frames in turn, so that both meet the same machine state.
        local plain="" framed=""
        for _ in 1 2 3; do
            plain+="$(once engine "$url" "$source")"$'\n'
            framed+="$(once frames "$url" "$source")"$'\n'
        done
        printf '%s (median of 3): engine %s MB/s without frames, %s MB/s while frames are taken (%s frames in a run at most), peak RSS %s / %s MiB\n' \
            "$label" "$(awk 'NF { print $1 }' <<<"$plain" | median)" "$(awk 'NF { print $1 }' <<<"$framed" | median)" \
            "$(awk 'NF { print $3 }' <<<"$framed" | sort -g | tail -1)" \
            "$(awk 'NF { print $2 }' <<<"$plain" | sort -g | tail -1)" "$(awk 'NF { print $2 }' <<<"$framed" | sort -g | tail -1)"
        return
    fi
    runs=$(for _ in 1 2 3; do once engine "$url" "$source"; done)
    engine=$(awk '{ print $1 }' <<<"$runs" | median)
    rss=$(awk '{ print $2 }' <<<"$runs" | sort -g | tail -1)
    aria=$(for _ in 1 2 3; do once aria2 "$url" "$source"; done | median)
    curl=$(for _ in 1 2 3; do once curl "$url" "$source"; done | median)
    if [ -n "$before" ]; then
        local earlier
        earlier=$(for _ in 1 2 3; do once before "$url" "$source"; done | awk '{ print $1 }' | median)
        printf '%s (median of 3): the earlier build %s MB/s, engine/aria2 %.2f before\n' "$label" "$earlier" \
            "$(awk -v a="$earlier" -v b="$aria" 'BEGIN { print a / b }')"
    fi
    printf '%s (median of 3): engine %s MB/s (peak RSS at most %s MiB), aria2 %s MB/s, curl %s MB/s; engine/aria2 %.2f, engine/curl %.2f\n' \
        "$label" "$engine" "$rss" "$aria" "$curl" \
        "$(awk -v a="$engine" -v b="$aria" 'BEGIN { print a / b }')" "$(awk -v a="$engine" -v b="$curl" 'BEGIN { print a / b }')"
}

limited() { # MB/s [route]: each tool once at the limit
    local mb=$1 limit=$(($1 * 1000 * 1000)) url="http://127.0.0.1:$port${2:-/}limit$1.bin" source="$work/www/limit$1.bin"
    local bytes line engine aria curl started ended
    bytes=$(stat -c %s "$source")
    line=$("$build/bench/download_bench" --connections 8 --limit "$limit" "$url" "$out/file")
    check "$source" "$out/file"; rm -f "$out/file"
    engine=$(sed -E 's/.*: ([0-9.]+) MB\/s.*/\1/' <<<"$line")
    started=$(seconds)
    aria2c -q -x8 -s8 -k1M --max-overall-download-limit="$limit" --file-allocation=none --allow-overwrite=true \
        -d "$out" -o file "$url"
    ended=$(seconds)
    check "$source" "$out/file"; rm -f "$out/file"
    aria=$(rate "$bytes" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')")
    started=$(seconds)
    curl -s --limit-rate "$limit" -o "$out/file" "$url"
    ended=$(seconds)
    check "$source" "$out/file"; rm -f "$out/file"
    curl=$(rate "$bytes" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')")
    printf 'limit %s MB/s, %s MB%s: engine %s MB/s (%+.1f %%; %s), aria2 %s MB/s (%+.1f %%), curl %s MB/s (%+.1f %%)\n' \
        "$mb" "$((bytes / 1000000))" "${2:+, the server sends 4 MiB/s per connection}" "$engine" "$(awk -v r="$engine" -v l="$mb" 'BEGIN { print (r / l - 1) * 100 }')" \
        "$(sed -E 's/.*MB\/s, (.*)/\1/' <<<"$line")" \
        "$aria" "$(awk -v r="$aria" -v l="$mb" 'BEGIN { print (r / l - 1) * 100 }')" \
        "$curl" "$(awk -v r="$curl" -v l="$mb" 'BEGIN { print (r / l - 1) * 100 }')"
}

if [ $limits = 1 ]; then
    for mb in 1 5 20; do limited "$mb"; done
    limited 20 /slow/ # more connections are needed, and only as many as fill the limit
    exit 0
fi

run "256 MiB, 20 MB/s per connection" "http://127.0.0.1:$port/limited/small.bin" "$work/www/small.bin"
run "1 GiB, no limit" "http://127.0.0.1:$port/big.bin" "$work/www/big.bin"
