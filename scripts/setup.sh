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
    build-essential cmake ninja-build pkg-config git patch ca-certificates dpkg-dev xz-utils
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libgl1-mesa-dev
    libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    xvfb xauth x11-utils imagemagick
    libgtkmm-3.0-dev libxcb1-dev libxcb-util-dev libxcb-cursor-dev libxcb-keysyms1-dev
    libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
    chromium webkit2gtk-driver openbox xdotool gdb
    clang-14 libclang-rt-14-dev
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

# --- the page tests' browser driver (npm), pinned by package-lock.json --------------------------
if [ -f "$here/package-lock.json" ] && ! (cd "$here" && npm ls --depth=0 >/dev/null 2>&1); then
    log "installing the page tests' npm packages"
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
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
    if ! ls "$work"/*.orig.tar.* >/dev/null 2>&1; then
        prepare_private_apt
        log "fetching the $pkg source package"
        (cd "$work" && private_apt source --download-only "$pkg" > "$work/fetch.log" 2>&1) || true
        ls "$work"/*.orig.tar.* >/dev/null 2>&1 || { cat "$work/fetch.log" >&2; exit 1; }
    fi
}

# JUCE with Debian's patches and ours (scripts/patches/), unpacked afresh whenever our patches
# change; the tree is replaced only once all of them applied (scripts/juce-tree.sh).
source "$here/scripts/juce-tree.sh"
juce_dir="$cache/juce"
if ! juce_tree_current "$here/scripts/patches" "$juce_dir"; then
    fetch_source juce
    dsc=$(ls "$cache/src/juce"/juce_*.dsc | head -n 1)
    log "unpacking JUCE, applying Debian's patches and ours"
    juce_tree_prepare "$dsc" "$here/scripts/patches" "$juce_dir"
fi
log "JUCE: $juce_dir"

# --- Steinberg's VST3 validator, built from the SDK source package of the same release ------
# Debian's .dsc and patch tarball may not arrive while the upstream tarballs do; the validator
# needs only those, so they are unpacked by hand.
validator="$cache/vst3sdk-build/bin/Release/validator"
if [ ! -x "$validator" ]; then
    fetch_source vst3sdk
    sdk="$cache/vst3sdk"
    src="$cache/src/vst3sdk"
    main=$(ls "$src"/vst3sdk_*.orig.tar.gz | head -n 1)
    rm -rf "$sdk" && mkdir -p "$sdk"
    tar xzf "$main" -C "$sdk" --strip-components=1
    for part in base cmake pluginterfaces public.sdk vstgui4; do
        tarball=$(ls "$src"/vst3sdk_*.orig-"${part/./-}".tar.gz | head -n 1)
        mkdir -p "$sdk/$part"
        tar xzf "$tarball" -C "$sdk/$part" --strip-components=1
    done
    log "building the VST3 validator"
    cmake -S "$sdk" -B "$cache/vst3sdk-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
          -DSMTG_ENABLE_VSTGUI_SUPPORT=OFF -DSMTG_ADD_VST3_PLUGINS_SAMPLES=OFF \
          -DSMTG_ADD_VST3_HOSTING_SAMPLES=ON -DSMTG_RUN_VST_VALIDATOR=OFF > "$cache/vst3sdk-build.log" 2>&1 \
        || { cat "$cache/vst3sdk-build.log"; exit 1; }
    cmake --build "$cache/vst3sdk-build" --target validator >> "$cache/vst3sdk-build.log" 2>&1 \
        || { tail -n 40 "$cache/vst3sdk-build.log"; exit 1; }
fi
log "VST3 validator: $validator"
