#!/usr/bin/env bash
# ./run.sh            installs what is missing, builds Tarvolo, makes its
#                     Debian package and installs it with apt (as the
#                     packages it needs were), then starts the installed
#                     Tarvolo: the browsers list its extension as they do for
#                     a package user.
# ./run.sh --here     starts the build folder's Tarvolo instead (developers).
# ./run.sh --install  installs it and does not start it.
# Further arguments go to Tarvolo.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
mode=package
case "${1:-}" in
    --here) mode=here; shift ;;
    --install) mode=install; shift ;;
esac
install_packages
build_tarvolo build
if [ $mode = here ]; then
    exec ./build/bin/tarvolo "$@"
fi
install_built_package build
[ $mode = install ] && exit 0
exec /usr/bin/tarvolo "$@"
