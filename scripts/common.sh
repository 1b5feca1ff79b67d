# Shared by run.sh and test.sh: install what is missing, then build.
# shellcheck shell=bash

# Debian packages the program and its tests need.
TARVOLO_PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config libbenchmark-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    xdg-utils shared-mime-info file
    libboost-dev curl ffmpeg libavcodec-extra
    chromium openssl libssl-dev
    firefox-esr qt6-websockets-dev
    nginx aria2 yt-dlp
    lintian desktop-file-utils appstream python3 dbus-daemon
    weston qt6-wayland
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for pkg in "${TARVOLO_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    # npm fetches the web players of the browser tests; a machine that has
    # Node.js from elsewhere keeps it.
    if ! command -v npm >/dev/null 2>&1 && ! printf '%s\n' "${missing[@]}" | grep -qx npm; then
        missing+=(npm)
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# The web players (hls.js, dash.js) the browser tests play streams with,
# from the npm registry at the versions of the lock file.
fetch_players() {
    if [ ! -f tests/browser/players/node_modules/.package-lock.json ] ||
        [ tests/browser/players/package-lock.json -nt tests/browser/players/node_modules/.package-lock.json ]; then
        npm ci --prefix tests/browser/players --no-audit --no-fund --loglevel=error
    fi
}

build_tarvolo() {
    local build_dir=$1; shift
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$build_dir" -j2
}

# Makes the Debian package of a build and installs it with apt, as a package
# user has Tarvolo: /usr/bin/tarvolo, the browsers' host manifests, and the
# extension listed for Chromium and Firefox.
install_built_package() {
    local build_dir=$1 out deb
    out=$(mktemp -d)
    chmod 755 "$out" # apt reads the package as its own user
    (cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
    deb=$(ls "$out"/tarvolo_*.deb)
    chmod 644 "$deb"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb"
    rm -rf "$out"
}
