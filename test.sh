#!/usr/bin/env bash
# Installs what is missing, builds Tarvolo and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
install_packages
build_tarvolo build
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600
