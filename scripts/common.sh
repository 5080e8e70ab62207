# Sourced by the run and test scripts: paths and the build steps they share.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QUENZA_CACHE_DIR:-$root/.cache}"
jobs="${QUENZA_JOBS:-$(nproc 2>/dev/null || echo 4)}"

step() { printf '\n==> %s\n' "$*"; }

# The options of the main build folder ($root/build) that every command using it passes, so that
# none of them depends on what another one left in its cache. Each command adds whether it wants
# the tests and the benchmarks.
main_build_options=(-DQUENZA_BUILD_PLUGIN=ON -DQUENZA_SANITIZE= -DQUENZA_ONLY_THREAD_TESTS=OFF)

# configure_and_build <build-dir> [cmake options...]; QUENZA_TARGETS, when set, names the
# targets to build instead of all of them. One command at a time builds in a folder: another one
# (a fuzz run started while the test command builds, say) waits for it.
configure_and_build() {
    local dir=$1 lock="" status=0; shift
    mkdir -p "$dir"
    if command -v flock > /dev/null; then
        exec {lock}> "$dir/.build-lock"
        flock "$lock"
    fi
    _configure_and_build "$dir" "$@" || status=$?
    [ -z "$lock" ] || exec {lock}>&-
    return $status
}

_configure_and_build() {
    local dir=$1; shift
    # A folder configured for another compiler starts afresh (CMake cannot switch in place).
    local option cxx="" cached=""
    for option in "$@"; do
        case "$option" in -DCMAKE_CXX_COMPILER=*) cxx=${option#*=} ;; esac
    done
    [ -f "$dir/CMakeCache.txt" ] && cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
    if [ -n "$cxx" ] && [ -n "$cached" ] && [ "$cxx" != "$cached" ]; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DQUENZA_JUCE_DIR="$cache/juce" "$@" > "$dir/configure.log" 2>&1 \
        || { cat "$dir/configure.log"; return 1; }
    local targets=()
    for t in ${QUENZA_TARGETS:-}; do targets+=(--target "$t"); done
    # QUENZA_BUILD_NICE lowers the compile's priority (a background build's), not the configure's:
    # juceaide, which the configure of every build folder waits for, is built at full speed.
    local nice=()
    [ -z "${QUENZA_BUILD_NICE:-}" ] || nice=(nice -n "$QUENZA_BUILD_NICE")
    "${nice[@]}" cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# The sanitizer build folder: clang with AddressSanitizer, UBSan and libFuzzer's coverage
# instrumentation (fuzzer-no-link), so that one compile of JUCE serves both the C++ tests under
# ASan + UBSan (scripts/test.sh) and the libFuzzer targets (scripts/fuzz.sh).
sanitizer_dir="$root/build-asan"
fuzz_targets=(quenza_fuzz_processor quenza_fuzz_vst3_door quenza_fuzz_state_reader)

# sanitizer_build <target...>: configures the sanitizer folder and builds those targets in it.
sanitizer_build() {
    QUENZA_TARGETS="$*" configure_and_build "$sanitizer_dir" \
        -DCMAKE_C_COMPILER="$(command -v clang-14)" -DCMAKE_CXX_COMPILER="$(command -v clang++-14)" \
        -DQUENZA_SANITIZE=address,undefined,fuzzer-no-link -DQUENZA_BUILD_PLUGIN=ON -DQUENZA_BUILD_TESTS=ON \
        -DQUENZA_BUILD_FUZZ=ON -DQUENZA_BUILD_BENCH=OFF -DQUENZA_ONLY_THREAD_TESTS=OFF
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

# --- the standalone program, started and quit as a user would ------------------------------
standalone_pid=""
standalone_home=""

standalone_app() {   # standalone_app <build-dir>: the program's path, or nothing
    find "$1" -type f -path '*/Standalone/*' -name 'Halvane Quenza' -perm -u+x 2>/dev/null | head -n 1
}

# standalone_start <app> <log> [home]: starts it with a scratch home (or the one given, to start
# it again where it left its settings), so that its settings file and its web view's data stay
# away from the user's own.
standalone_start() {
    standalone_home=${3:-$(mktemp -d)}
    HOME="$standalone_home" "$1" > "$2" 2>&1 &
    standalone_pid=$!
}

# standalone_window [seconds]: prints the id of its window once that is on screen.
standalone_window() {
    local tries=$(( ${1:-20} * 10 )) tree window info
    for _ in $(seq 1 "$tries"); do
        kill -0 "$standalone_pid" 2>/dev/null || return 1
        tree=$(xwininfo -root -tree 2>/dev/null || true)
        window=$(awk '/"Halvane Quenza"/ { print $1; exit }' <<< "$tree")
        if [ -n "$window" ]; then
            info=$(xwininfo -id "$window" 2>/dev/null || true)
            if [[ "$info" == *"Map State: IsViewable"* ]]; then echo "$window"; return 0; fi
        fi
        sleep 0.1
    done
    return 1
}

# standalone_quit: quits it through its normal shutdown (SIGINT), waiting up to 10 s; returns
# its exit status (124 when it did not quit). The scratch home stays for the caller to inspect.
standalone_quit() {
    local status=124
    [ -n "$standalone_pid" ] || return 0
    kill -INT "$standalone_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        if ! kill -0 "$standalone_pid" 2>/dev/null; then
            status=0
            wait "$standalone_pid" || status=$?
            standalone_pid=""
            return "$status"
        fi
        sleep 0.1
    done
    kill -KILL "$standalone_pid" 2>/dev/null || true
    standalone_pid=""
    return "$status"
}

standalone_cleanup() {
    if [ -n "$standalone_pid" ] && kill -0 "$standalone_pid" 2>/dev/null; then kill -KILL "$standalone_pid" 2>/dev/null || true; fi
    standalone_pid=""
    [ -n "$standalone_home" ] && rm -rf "$standalone_home"
    standalone_home=""
}
