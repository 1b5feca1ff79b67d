#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window of a fresh build under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
TARVOLO_PACKAGES+=(xvfb xauth imagemagick)
install_packages
build_tarvolo build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir "$work/app"
cp build/bin/{tarvolo,Core.dll,avformat.dll,setting.ini,guide.html,about.html} "$work/app/"
cat > "$work/shot.sh" <<INNER
#!/bin/bash
export XDG_RUNTIME_DIR="$work" HOME="$work"
"$work/app/tarvolo" &
pid=\$!
sleep 3.5
import -window root "$work/full.png"
kill \$pid
INNER
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 1000x700x24" "$work/shot.sh"
# The window is centred on the 1000x700 screen.
convert "$work/full.png" -crop 800x570+100+65 +repage docs/screenshot.png
echo "docs/screenshot.png written"
