#!/usr/bin/env bash
# Renews the pictures in docs/: the main window and its Guide page, Get
# started, the new-download dialog and the Options dialog at 1x and 2x, drawn by a fresh build under Xvfb (the
# readability test takes them while it checks every window).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
TARVOLO_PACKAGES+=(xvfb xauth)
install_packages
build_tarvolo build

for scale in 1 2; do
    xvfb-run -a -s "-screen 0 1600x1200x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
        TARVOLO_SOURCE_DIR="$PWD" TARVOLO_SCREENSHOTS="$PWD/docs" build/tests/tst_readability everyTextReadsAndFits
done
ls docs/*-[12]x.png
