#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test:
# C++ tests (plain, then under AddressSanitizer + UBSan, the threaded ones under ThreadSanitizer),
# the page engine's tests under Node, and the checks of the built deliverables.
# The two sanitizer builds need nothing of the main one: they run in the background, at the
# priority of the rest (the ASan build from the start, ThreadSanitizer's once the main build is
# done); each sanitizer step waits for its build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"

summary=()
step_started=$SECONDS
begin() { step "$1"; step_started=$SECONDS; }
record() { summary+=("$1 ($((SECONDS - step_started)) s)"); }
export QUIET_PATTERN='tests passed|Total Test time'   # ctest's closing lines

# The test executables that exist in this tree (the sanitizer builds build only these).
test_targets() {
    local t=(quenza_tests)
    ls "$root"/tests/cpp/threads/*_test.cpp >/dev/null 2>&1 && t+=(quenza_thread_tests)
    ls "$root"/tests/cpp/processor/*_test.cpp >/dev/null 2>&1 && [ -f "$root/plugin/CMakeLists.txt" ] \
        && t+=(quenza_processor_tests)
    ls "$root"/tests/cpp/vst3/*_test.cpp >/dev/null 2>&1 && [ -f "$root/plugin/CMakeLists.txt" ] \
        && t+=(quenza_vst3_door_tests)
    echo "${t[@]}"
}

# The host's view of the plug-in (the sanitizer build runs its child-host window tests).
host_test_target() {
    [ -f "$root/tests/host/CMakeLists.txt" ] && [ -f "$root/plugin/CMakeLists.txt" ] && echo quenza_host_test
}

# Tests that open windows or load the plug-in get a virtual display when there is none.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" "$@"; fi
}

# --- the sanitizer builds, in the background ------------------------------------------------
# The ASan + UBSan tests and the fuzz targets share one clang build (common.sh); ThreadSanitizer
# has a gcc build of its own with only the threaded tests and the processor's. Each build leaves
# its log and, when done, its exit status in its folder.
tsan_dir="$root/build-tsan"
tsan_build() {
    QUENZA_TARGETS="$(test_targets | sed 's/quenza_tests//; s/quenza_vst3_door_tests//')" configure_and_build "$tsan_dir" \
        -DQUENZA_SANITIZE=thread -DQUENZA_ONLY_THREAD_TESTS=ON -DQUENZA_BUILD_PLUGIN=ON -DQUENZA_BUILD_TESTS=ON \
        -DQUENZA_BUILD_BENCH=OFF
}

# Each build runs at the priority of the rest of the run: on a machine busy with other work, a
# lower one leaves a build almost nothing, and the steps that wait for it wait for that work to end.
asan_build() {
    local status=0
    # shellcheck disable=SC2046
    sanitizer_build $(test_targets) $(host_test_target) "${fuzz_targets[@]}" > "$sanitizer_dir/build.log" 2>&1 || status=$?
    echo "$status" > "$sanitizer_dir/build.status"
}

tsan_background_build() {
    local status=0
    tsan_build > "$tsan_dir/build.log" 2>&1 || status=$?
    echo "$status" > "$tsan_dir/build.status"
}

# Each background build runs in a process group of its own, so that a failing run stops it with
# everything it started. Its group is signalled only while its leader is still the one started
# here (the group's id is the leader's, and may go to another group once all of it has ended).
declare -A builder=() builder_id=()

start_build() {   # start_build <dir> <function>: runs that build of the folder in the background
    rm -f "$1/build.status"
    set -m
    "$2" &
    builder[$1]=$!
    set +m
    builder_id[$1]=$(identity_of "${builder[$1]}")
}

stop_builds() {
    local dir
    for dir in "${!builder[@]}"; do
        ! is_still "${builder[$dir]}" "${builder_id[$dir]}" || kill -- "-${builder[$dir]}" 2>/dev/null || true
    done
}

# wait_for_build <dir>: waits for the background build of that folder; fails with its log's end
# when it failed.
wait_for_build() {
    local dir=$1 since=$SECONDS
    while [ ! -f "$dir/build.status" ]; do
        if ! is_still "${builder[$dir]:-}" "${builder_id[$dir]:-}"; then
            [ -f "$dir/build.status" ] && break
            echo "FAILED: the background build of $dir stopped (log $dir/build.log)" >&2
            return 1
        fi
        sleep 1
    done
    if [ "$(cat "$dir/build.status")" != 0 ]; then
        tail -n 60 "$dir/build.log"
        echo "FAILED: the build in $dir (log $dir/build.log)" >&2
        return 1
    fi
    echo "built in the background (log $dir/build.log; waited $((SECONDS - since)) s for it)"
}

mkdir -p "$sanitizer_dir" "$tsan_dir"
rm -f "$sanitizer_dir/build.status" "$tsan_dir/build.status"
trap stop_builds EXIT
trap 'exit 130' INT TERM
# The ASan build at once, beside the main one; ThreadSanitizer's once the main build is done, on
# the cores that it leaves. Two builds at a time at most, each with half the memory.
export QUENZA_BUILDS_AT_ONCE=2
start_build "$sanitizer_dir" asan_build

# --- the main build folder and what needs only it ----------------------------------------
# The README's order: the run command first, in its check mode, then the tests in the same folder.
begin "scripts/run.sh --check (the README's first command)"
"$root/scripts/run.sh" --check
record "run command: built, showed its window, quit"

begin "set-up: the JUCE tree and its patches (tests/setup)"
mkdir -p "$root/build"
QUIET_PATTERN="juce tree tests" run_quiet "$root/build/juce-tree-test.log" "$root/tests/setup/juce_tree_test.sh"
record "set-up's JUCE tree: current when its patches are, replaced whole when they change"

begin "build (plug-in, standalone program, tests, benchmarks)"
configure_and_build "$root/build" "${main_build_options[@]}" -DQUENZA_BUILD_TESTS=ON -DQUENZA_BUILD_BENCH=ON
record "main build: built"
start_build "$tsan_dir" tsan_background_build

begin "C++ tests"
run_quiet "$root/build/ctest.log" with_display ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"
record "C++ tests: passed"

if [ -x "$root/scripts/test-js.sh" ]; then
    begin "page engine tests (node --test)"
    QUIET_PATTERN='^# (tests|pass|fail|duration)' run_quiet "$root/build/js-tests.log" "$root/scripts/test-js.sh"
    record "page engine tests: passed"
fi

# The checks of the page and the deliverables (the fuzzing step comes with the sanitizer build).
for extra in "$root"/scripts/test-*.sh; do
    case "$extra" in */test-js.sh|*/test-fuzz.sh) continue ;; esac
    [ -x "$extra" ] || continue
    name=$(basename "$extra" .sh)
    begin "$name"
    "$extra"
    record "$name: passed"
done

# --- the sanitizer builds' tests ----------------------------------------------------------
# In the order their builds end: the fuzz targets first, while ThreadSanitizer's build may still
# run, then the threaded tests, and the C++ tests under ASan + UBSan last.
if [ -x "$root/scripts/test-fuzz.sh" ]; then
    begin "test-fuzz"
    wait_for_build "$sanitizer_dir"
    "$root/scripts/test-fuzz.sh"
    record "test-fuzz: passed"
fi

begin "threaded C++ tests under ThreadSanitizer"
wait_for_build "$tsan_dir"
# Every test of the threaded executable, and the processor's multi-threaded ones. TSan's shadow
# memory cannot cope with the kernel's widest address randomisation on some machines: run without it.
tsan_tests() {
    local ctest=(setarch "$(uname -m)" -R ctest --test-dir "$tsan_dir" --output-on-failure --no-tests=error -j "$jobs")
    with_display "${ctest[@]}" -L threads && with_display "${ctest[@]}" -R '^ProcessorThreads[.]'
}
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_quiet "$tsan_dir/ctest.log" tsan_tests
record "threaded C++ tests under TSan: passed"

begin "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
wait_for_build "$sanitizer_dir"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_quiet "$sanitizer_dir/ctest.log" with_display \
    ctest --test-dir "$sanitizer_dir" --output-on-failure --no-tests=error -j "$jobs"
record "C++ tests under ASan+UBSan: passed"

printf '\n==> summary (%d s in all)\n' "$SECONDS"
printf '  %s\n' "${summary[@]}"
