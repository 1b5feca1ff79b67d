#!/usr/bin/env bash
# Installs what is missing, builds Tarvolo and runs every test with CTest.
#   ./test.sh                      the normal build (build/)
#   ./test.sh --sanitize=address   ASan and UBSan (build-asan/)
#   ./test.sh --sanitize=thread    TSan (build-tsan/)
# Further arguments go to ctest (for example -R tst_capture).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh

build_dir=build
cmake_args=()
ctest_args=()
for arg in "$@"; do
    case "$arg" in
        --sanitize=address) build_dir=build-asan; cmake_args+=(-DTARVOLO_SANITIZE=address) ;;
        --sanitize=thread) build_dir=build-tsan; cmake_args+=(-DTARVOLO_SANITIZE=thread) ;;
        --sanitize=*) echo "unknown sanitizer: $arg" >&2; exit 2 ;;
        *) ctest_args+=("$arg") ;;
    esac
done

install_packages
fetch_players
build_tarvolo "$build_dir" -DTARVOLO_WERROR=ON "${cmake_args[@]}"
cd "$build_dir"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1 print_stacktrace=1}
# die_after_fork=0: tests start curl and helpers with QProcess while the
# capture engine's threads run; the child only execs.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$PWD/../tests/tsan.supp}
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 600 "${ctest_args[@]}"
