#!/usr/bin/env bash
# Installs what is missing, builds Tarvolo and starts it.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
install_packages
build_tarvolo build
exec ./build/bin/tarvolo "$@"
