#!/usr/bin/env bash
# The steps ./run.sh takes after the build, as far as CI can run them: the
# build's package made and installed with apt (as root, as CI runs), and
# then what a user from source must have, as a package user has it: the
# program on PATH, the browsers' host manifests naming it, the extension
# listed for Chromium and in Firefox's system scope. The package is purged
# again at the end. Elsewhere (not root) it is skipped: installing needs root.
# Usage: run_steps_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP   : installing a package needs root (CI runs as root)"
    exit 0
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
source scripts/common.sh
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarvolo >/dev/null 2>&1 || true' EXIT
install_built_package "$build" || fail "the package could not be made or installed"
dpkg-query -W -f='${Status}' tarvolo | grep -q 'install ok installed' || fail "apt did not install tarvolo"
[ -x /usr/bin/tarvolo ] || fail "no /usr/bin/tarvolo"
for manifest in /etc/chromium/native-messaging-hosts/com.tarvolo.native_host.json \
    /usr/lib/mozilla/native-messaging-hosts/com.tarvolo.native_host.json; do
    grep -q '"path": "/usr/lib/tarvolo/tarvolo-native-host"' "$manifest" || fail "$manifest does not name the host"
done
id=$(sed -n 's/.*kPackedExtensionId = "\([a-p]*\)".*/\1/p' "$build/generated/ipc/ExtensionIds.h")
grep -q '"external_crx": "/usr/lib/tarvolo/extension/tarvolo-media-finder.crx"' \
    "/usr/share/chromium/extensions/$id.json" || fail "the extension is not listed for Chromium"
[ -f "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/media-finder@tarvolo.local/manifest.json" ] ||
    fail "the extension is not in Firefox's system scope"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' tarvolo), extension listed for Chromium ($id) and Firefox"
