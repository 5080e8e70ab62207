# Sourced by the run and test scripts: paths and the build steps they share.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QUENZA_CACHE_DIR:-$root/.cache}"
jobs="${QUENZA_JOBS:-$(nproc 2>/dev/null || echo 4)}"

step() { printf '\n==> %s\n' "$*"; }

# configure_and_build <build-dir> [cmake options...]; QUENZA_TARGETS, when set, names the
# targets to build instead of all of them.
configure_and_build() {
    local dir=$1; shift
    mkdir -p "$dir"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DQUENZA_JUCE_DIR="$cache/juce" "$@" > "$dir/configure.log" 2>&1 \
        || { cat "$dir/configure.log"; return 1; }
    local targets=()
    for t in ${QUENZA_TARGETS:-}; do targets+=(--target "$t"); done
    cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# run_quiet <log> <command...>: runs a test runner; prints its closing lines, or all of it on failure.
run_quiet() {
    local log=$1; shift
    if "$@" > "$log" 2>&1; then
        if [ -n "${QUIET_PATTERN:-}" ]; then grep -E "$QUIET_PATTERN" "$log"; else tail -n "${QUIET_LINES:-3}" "$log"; fi
    else
        cat "$log"
        echo "FAILED: $*" >&2
        return 1
    fi
}
