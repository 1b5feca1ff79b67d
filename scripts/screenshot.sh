#!/usr/bin/env bash
# Renews the pictures in docs/: the main window and its Guide page, Get
# started, the new-download dialog (with a frame of its video), the Options
# dialog and the details pane during a download and a stream at 1x and 2x,
# drawn by a fresh build under Xvfb (the readability and details tests take
# them while they check the windows), and the browser's Tarvolo button with
# its popup (frames beside its items) at 1x and the popup alone at 2x, from a
# headless Chromium run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
TARVOLO_PACKAGES+=(xvfb xauth)
install_packages
fetch_players
build_tarvolo build

for scale in 1 2; do
    xvfb-run -a -s "-screen 0 1600x1200x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
        TARVOLO_SOURCE_DIR="$PWD" TARVOLO_SCREENSHOTS="$PWD/docs" build/tests/tst_readability everyTextReadsAndFits
    # The details pane during a download on eight connections and during a stream.
    xvfb-run -a -s "-screen 0 1600x1200x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
        TARVOLO_SOURCE_DIR="$PWD" TARVOLO_SCREENSHOTS="$PWD/docs" build/tests/tst_detailspane
done
env QT_QPA_PLATFORM=offscreen TARVOLO_SOURCE_DIR="$PWD" TARVOLO_APP_DIR="$PWD/build/bin" \
    TARVOLO_SCREENSHOTS="$PWD/docs" build/tests/tst_browserface popupDownloadAndQuickDownload
ls docs/*-[12]x.png
