# Sourced by the run and test scripts: paths and the build steps they share.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${QUENZA_CACHE_DIR:-$root/.cache}"
jobs="${QUENZA_JOBS:-$(nproc 2>/dev/null || echo 4)}"

# compile_jobs: how many compiles one build runs at a time: one a core, but no more than the
# memory holds. A JUCE module's translation unit takes up to 2.2 GB to compile (gcc, with debug
# information), and every target compiles its own; a build that runs more of them at once than
# fit is killed by the kernel. The test command runs two builds at a time
# (QUENZA_BUILDS_AT_ONCE=2), which share the memory.
compile_jobs() {
    local total_kb per_job_kb=$((2560 * 1024)) fit n=$jobs   # 2.5 GB a compile
    total_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
    if [ -n "$total_kb" ]; then
        fit=$(( total_kb / per_job_kb / ${QUENZA_BUILDS_AT_ONCE:-1} ))
        [ "$fit" -ge 1 ] || fit=1
        [ "$fit" -ge "$n" ] || n=$fit
    fi
    echo "$n"
}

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
    # QUENZA_BUILD_NICE, when set, lowers the compile's priority, not the configure's: juceaide,
    # which the configure of every build folder waits for, is built at full speed. (The test
    # command sets none: on a machine busy with other work a lower priority leaves a build almost
    # nothing.)
    local nice=()
    [ -z "${QUENZA_BUILD_NICE:-}" ] || nice=(nice -n "$QUENZA_BUILD_NICE")
    "${nice[@]}" cmake --build "$dir" -j "$(compile_jobs)" "${targets[@]}"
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

# --- processes of our own, signalled only while they are ------------------------------------
# Bash reaps a background child as soon as it ends, and its id may then go to another process
# (ids wrap within minutes on a busy machine): a signal sent by id alone may reach a process
# that is not ours. A child is known by its id, its parent and its start time, and each is
# checked before every signal.

# process_stat <pid>: prints its state, parent and start time (clock ticks after boot), or
# nothing when it has gone.
process_stat() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) }   # what follows the command's name, which may hold spaces and parentheses
    # shellcheck disable=SC2086
    set -- $stat
    echo "$1 $2 ${20}"
}

# identity_of <pid>: the parent and start time that tell that process from one that takes its id
# later (nothing when it has ended already).
identity_of() {
    local state parent started
    read -r state parent started <<< "$(process_stat "$1")"
    [ -n "$started" ] && [ "$state" != Z ] && echo "$parent $started"
    return 0
}

# is_still <pid> <identity>: true while that process runs, is not a zombie, and is the one that
# had that identity.
is_still() {
    [ -n "$1" ] && [ -n "$2" ] && [ "$(identity_of "$1")" = "$2" ]
}

# signal_if_still <signal> <pid> <identity>: signals it only while it is that process.
signal_if_still() {
    is_still "$2" "$3" && kill "-$1" "$2" 2>/dev/null
}

# --- the standalone program, started and quit as a user would ------------------------------
standalone_pid=""
standalone_id=""
standalone_home=""
standalone_log=""

standalone_app() {   # standalone_app <build-dir>: the program's path, or nothing
    find "$1" -type f -path '*/Standalone/*' -name 'Halvane Quenza' -perm -u+x 2>/dev/null | head -n 1
}

# standalone_start <app> <log> [home]: starts it with a scratch home (or the one given, to start
# it again where it left its settings), so that its settings file and its web view's data stay
# away from the user's own.
standalone_start() {
    standalone_home=${3:-$(mktemp -d)}
    standalone_log=$2
    HOME="$standalone_home" "$1" > "$2" 2>&1 &
    standalone_pid=$!
    standalone_id=$(identity_of "$standalone_pid")
}

standalone_runs() { is_still "$standalone_pid" "$standalone_id"; }

# standalone_window [seconds]: prints the id of its window once that is on screen. A program
# that has shown none after that many seconds (20 by default) has its threads' stacks added to
# its log (standalone_stacks), and is waited for on, up to three minutes in all, which only a
# hang takes: the log then says whether it was slow (its window came later, and when) or stuck
# (it never came: a second set of stacks shows where it stayed).
standalone_window() {
    local first=${1:-20} started=$SECONDS looked=false window
    while [ $(( SECONDS - started )) -lt 180 ]; do
        standalone_runs || return 1
        if window=$(standalone_shown_window); then
            if $looked; then
                printf '\n==> its window showed after %d s: it was slow, not stuck\n' $(( SECONDS - started )) \
                    | tee -a "$standalone_log" >&2
            fi
            echo "$window"
            return 0
        fi
        if ! $looked && [ $(( SECONDS - started )) -ge "$first" ]; then
            looked=true
            standalone_stacks "no window after $first s"
        fi
        sleep 0.1
    done
    standalone_stacks "no window after $(( SECONDS - started )) s"
    return 1
}

# standalone_shown_window: prints the id of the program's own window when it is on screen. The
# web view's helper names its windows after the program too: an unmapped one of its own, which
# comes first in the tree once the helper runs, and the one inside the program's window. Only the
# window of the program's process counts.
standalone_shown_window() {
    local window
    for window in $(xwininfo -root -tree 2>/dev/null | awk '/"Halvane Quenza"/ { print $1 }'); do
        [[ "$(xprop -id "$window" _NET_WM_PID 2>/dev/null)" == *" = $standalone_pid" ]] || continue
        if [[ "$(xwininfo -id "$window" 2>/dev/null)" == *"Map State: IsViewable"* ]]; then
            echo "$window"
            return 0
        fi
    done
    return 1
}

# standalone_stacks <why>: adds to its log what each of its threads does: its name, state, CPU
# time and where it waits in the kernel (with the kernel's stack where /proc lets us read it),
# then gdb's backtrace of every thread (gdb stops the program for that moment).
standalone_stacks() {
    local pid=$standalone_pid task stat
    standalone_runs || return 0
    {
        printf '\n==> %s: its threads at %s (load %s)\n' "$1" "$(date -u +%T)" "$(cut -d' ' -f1-3 /proc/loadavg)"
        for task in /proc/"$pid"/task/*; do
            stat=$(cat "$task/stat" 2>/dev/null) || continue
            stat=${stat##*) }
            # shellcheck disable=SC2086
            set -- $stat
            printf -- '-- thread %s "%s": state %s, %s ticks of CPU time, waiting in %s\n' "${task##*/}" \
                "$(cat "$task/comm" 2>/dev/null)" "$1" $(( ${12} + ${13} )) "$(cat "$task/wchan" 2>/dev/null)"
            cat "$task/stack" 2>/dev/null || true
        done
        if command -v gdb > /dev/null; then
            timeout 120 gdb -batch -nx -iex 'set auto-load off' -p "$pid" -ex 'info threads' -ex 'thread apply all bt' 2>&1 \
                | grep -v '^\[New LWP\|^warning: \(Unable to find\|Target and debugger\)' || true
        fi
    } >> "$standalone_log" 2>&1
}

# standalone_quit: quits it through its normal shutdown (SIGINT), waiting up to a minute (only a
# hang takes that long, however busy the machine); returns its exit status (124 when it did not
# quit). The scratch home stays for the caller to inspect.
standalone_quit() {
    local status=124
    [ -n "$standalone_pid" ] || return 0
    signal_if_still INT "$standalone_pid" "$standalone_id" || true
    for _ in $(seq 1 600); do
        if ! standalone_runs; then
            status=0
            wait "$standalone_pid" || status=$?
            standalone_pid=""
            return "$status"
        fi
        sleep 0.1
    done
    signal_if_still KILL "$standalone_pid" "$standalone_id" || true
    standalone_pid=""
    return "$status"
}

standalone_cleanup() {
    [ -z "$standalone_pid" ] || signal_if_still KILL "$standalone_pid" "$standalone_id" || true
    standalone_pid=""
    [ -n "$standalone_home" ] && rm -rf "$standalone_home"
    standalone_home=""
}
