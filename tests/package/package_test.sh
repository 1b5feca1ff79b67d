#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, desktop-file-validate and
# appstreamcli, unpacks it with dpkg -x into a temporary root, and starts the
# unpacked program offscreen: a download through its capture proxy must be
# seen, with its settings and job list under ~/.config/tarvolo.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill ${app:-} ${origin:-} 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null) || fail "cpack could not build the package"
deb=$(ls "$work"/out/tarvolo_*.deb)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# The checkers.
lint=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true)
echo "lintian: $(grep -c '^E:' <<<"$lint" || true) errors, $(grep -c '^W:' <<<"$lint" || true) warnings"
[ -n "$lint" ] && echo "$lint"
grep -q '^E:' <<<"$lint" && fail "lintian reports errors"
root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/tarvolo.desktop" || fail "desktop-file-validate"
echo "desktop-file-validate: passed"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.tarvolo.Tarvolo.metainfo.xml" || fail "appstreamcli validate"

# What a user's system gets.
for f in usr/lib/tarvolo/tarvolo usr/lib/tarvolo/Core.dll usr/lib/tarvolo/avformat.dll \
    usr/lib/tarvolo/tarvolo-native-host usr/lib/tarvolo/setting.ini usr/lib/tarvolo/extension/manifest.json \
    usr/lib/tarvolo/test-clip.mp4 usr/lib/tarvolo/guide.html usr/lib/tarvolo/browser-popup.png \
    usr/lib/tarvolo/extension/popup.html usr/lib/tarvolo/extension/icon-32.png \
    usr/lib/tarvolo/extension/firefox/popup.js usr/lib/tarvolo/extension/firefox/shift.js \
    usr/lib/tarvolo/extension/firefox/manifest.json usr/share/icons/hicolor/scalable/apps/tarvolo.svg \
    usr/share/icons/hicolor/256x256/apps/tarvolo.png usr/share/icons/hicolor/48x48/apps/tarvolo.png \
    etc/chromium/native-messaging-hosts/com.tarvolo.native_host.json \
    etc/opt/chrome/native-messaging-hosts/com.tarvolo.native_host.json \
    usr/lib/mozilla/native-messaging-hosts/com.tarvolo.native_host.json; do
    [ -e "$root/$f" ] || fail "missing /$f"
done
[ "$(readlink "$root/usr/bin/tarvolo")" = "../lib/tarvolo/tarvolo" ] || fail "/usr/bin/tarvolo is no link to the program"
ext="$root/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/media-finder@tarvolo.local"
[ -f "$ext/manifest.json" ] || fail "the Firefox extension is not in Firefox's system scope"
grep -q '"path": "/usr/lib/tarvolo/tarvolo-native-host"' "$root/usr/lib/mozilla/native-messaging-hosts/com.tarvolo.native_host.json" ||
    fail "the Firefox manifest does not name the installed host"
grep -q 'media-finder@tarvolo.local' "$root/usr/lib/mozilla/native-messaging-hosts/com.tarvolo.native_host.json" ||
    fail "the Firefox manifest does not allow the extension"
# The packed extension, listed for Chromium and Google Chrome.
id=$(sed -n 's/.*kPackedExtensionId = "\([a-p]*\)".*/\1/p' "$build/generated/ipc/ExtensionIds.h")
[ ${#id} -eq 32 ] || fail "no packed extension id in the build"
[ -s "$root/usr/lib/tarvolo/extension/tarvolo-media-finder.crx" ] || fail "the packed extension is missing"
for listing in usr/share/chromium/extensions usr/share/google-chrome/extensions; do
    grep -q '"external_crx": "/usr/lib/tarvolo/extension/tarvolo-media-finder.crx"' "$root/$listing/$id.json" ||
        fail "/$listing/$id.json does not name the packed extension"
done
grep -q "chrome-extension://$id/" "$root/etc/chromium/native-messaging-hosts/com.tarvolo.native_host.json" ||
    fail "the Chromium host manifest does not allow the packed extension"
depends=$(dpkg-deb -f "$deb" Depends)
for d in ffmpeg libavcodec-extra libqt6core6 libqt6widgets6; do
    grep -q "$d" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# The unpacked program, started as a user would.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
home="$work/home"
mkdir -p "$home/.config/tarvolo" "$work/run" "$work/site/ollisk"
chmod 700 "$work/run"
port=$(free_port)
# The user's settings: the shipped ones, on a port of the test's own.
sed "s/^Capture proxy port=.*/Capture proxy port=$port/" "$root/usr/lib/tarvolo/setting.ini" \
    >"$home/.config/tarvolo/setting.ini"
head -c 2000000 /dev/urandom >"$work/site/ollisk/clip.flv"
origin_port=$(free_port)
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 "$origin_port" >/dev/null 2>&1) &
origin=$!
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    TARVOLO_TRACE_DETECTION=1 "$root/usr/bin/tarvolo" >"$work/app.log" 2>&1 &
app=$!
for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 2 -x "127.0.0.1:$port" "http://127.0.0.1:$origin_port/ollisk/clip.flv" && break
    sleep 0.2
done
for _ in $(seq 50); do
    grep -q "detected http://127.0.0.1:$origin_port/ollisk/clip.flv" "$work/app.log" && break
    sleep 0.2
done
grep -q "detected http://127.0.0.1:$origin_port/ollisk/clip.flv" "$work/app.log" ||
    { cat "$work/app.log"; fail "the unpacked program did not see the download through its proxy"; }
echo "the unpacked program saw a download through its proxy on port $port"
kill -TERM "$app"
wait "$app" || true
app=
[ -f "$home/.config/tarvolo/joblist.json" ] || fail "no job list under ~/.config/tarvolo"
[ ! -e "$root/usr/lib/tarvolo/joblist.json" ] || fail "the job list was written into the program's folder"
echo "PASS"
