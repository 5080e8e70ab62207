#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently:
# Debian packages, JUCE 8 from Debian's next release (source package), npm tools.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QUENZA_CACHE_DIR:-$here/.cache}"
mkdir -p "$cache"

log() { printf '[setup] %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates dpkg-dev xz-utils
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libgl1-mesa-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    xvfb xauth
    libgtkmm-3.0-dev libxcb1-dev libxcb-util-dev libxcb-cursor-dev libxcb-keysyms1-dev
    libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
    chromium
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- sources from Debian's next release, through a private apt configuration --------------
aptdir="$cache/apt"
mirror_uri() {
    local f uri=""
    for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; ++i) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && break
    done
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
    fi
    printf '%s' "$uri"
}

private_apt() {
    apt-get -o Dir::Etc::sourcelist="$aptdir/sources.list" -o Dir::Etc::sourceparts=/dev/null \
            -o Dir::State::Lists="$aptdir/lists" -o Dir::Cache="$aptdir/cache" \
            -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}

prepare_private_apt() {
    [ -f "$aptdir/lists/.updated" ] && return 0
    local uri
    uri=$(mirror_uri)
    [ -n "$uri" ] || { echo "no Debian archive address found in the apt sources" >&2; exit 1; }
    mkdir -p "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" > "$aptdir/sources.list"
    log "reading trixie's source index"
    private_apt update -qq
    touch "$aptdir/lists/.updated"
}

fetch_source() {   # fetch_source <package> <dest-dir-var-name>
    local pkg=$1 work="$cache/src/$1"
    mkdir -p "$work"
    if ! ls "$work"/*.dsc >/dev/null 2>&1; then
        prepare_private_apt
        log "fetching the $pkg source package"
        (cd "$work" && private_apt source --download-only "$pkg" >/dev/null) || true
    fi
}

juce_dir="$cache/juce"
if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
    fetch_source juce
    dsc=$(ls "$cache/src/juce"/juce_*.dsc | head -n 1)
    rm -rf "$juce_dir.tmp"
    log "unpacking JUCE and applying Debian's patches"
    dpkg-source --no-check -x "$dsc" "$juce_dir.tmp" >/dev/null
    mv "$juce_dir.tmp" "$juce_dir"
fi
log "JUCE: $juce_dir"
