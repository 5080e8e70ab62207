#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test:
# C++ tests (plain, then under AddressSanitizer + UBSan, the threaded ones under ThreadSanitizer),
# the page engine's tests under Node, and the checks of the built deliverables.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"

summary=()
record() { summary+=("$1"); }
export QUIET_PATTERN='tests passed|Total Test time'   # ctest's closing lines

# The test executables that exist in this tree (the sanitizer builds build only these).
test_targets() {
    local t=(quenza_tests)
    ls "$root"/tests/cpp/threads/*_test.cpp >/dev/null 2>&1 && t+=(quenza_thread_tests)
    ls "$root"/tests/cpp/processor/*_test.cpp >/dev/null 2>&1 && [ -f "$root/plugin/CMakeLists.txt" ] \
        && t+=(quenza_processor_tests)
    echo "${t[@]}"
}

# Tests that open windows or load the plug-in get a virtual display when there is none.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1600x1200x24" "$@"; fi
}

# The README's order: the run command first, in its check mode, then the tests in the same folder.
step "scripts/run.sh --check (the README's first command)"
"$root/scripts/run.sh" --check
record "run command: built, showed its window, quit"

step "set-up: the JUCE tree and its patches (tests/setup)"
mkdir -p "$root/build"
run_quiet "$root/build/juce-tree-test.log" "$root/tests/setup/juce_tree_test.sh"
record "set-up's JUCE tree: current when its patches are, replaced whole when they change"

step "build (plug-in, standalone program, tests, benchmarks)"
configure_and_build "$root/build" "${main_build_options[@]}" -DQUENZA_BUILD_TESTS=ON -DQUENZA_BUILD_BENCH=ON

step "C++ tests"
run_quiet "$root/build/ctest.log" with_display ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"
record "C++ tests: passed"

if [ -x "$root/scripts/test-js.sh" ]; then
    step "page engine tests (node --test)"
    QUIET_PATTERN='^# (tests|pass|fail|duration)' run_quiet "$root/build/js-tests.log" "$root/scripts/test-js.sh"
    record "page engine tests: passed"
fi

step "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
QUENZA_TARGETS="$(test_targets)" configure_and_build "$root/build-asan" \
    -DQUENZA_SANITIZE=address,undefined -DQUENZA_BUILD_PLUGIN=ON -DQUENZA_BUILD_TESTS=ON -DQUENZA_BUILD_BENCH=OFF \
    -DQUENZA_ONLY_THREAD_TESTS=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_quiet "$root/build-asan/ctest.log" with_display \
    ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error -j "$jobs"
record "C++ tests under ASan+UBSan: passed"

step "threaded C++ tests under ThreadSanitizer"
QUENZA_TARGETS="$(test_targets | sed 's/quenza_tests//')" configure_and_build "$root/build-tsan" \
    -DQUENZA_SANITIZE=thread -DQUENZA_ONLY_THREAD_TESTS=ON -DQUENZA_BUILD_PLUGIN=ON -DQUENZA_BUILD_TESTS=ON \
    -DQUENZA_BUILD_BENCH=OFF
# Every test of the threaded executable, and the processor's multi-threaded ones. TSan's shadow
# memory cannot cope with the kernel's widest address randomisation on some machines: run without it.
tsan_tests() {
    local ctest=(setarch "$(uname -m)" -R ctest --test-dir "$root/build-tsan" --output-on-failure --no-tests=error -j "$jobs")
    with_display "${ctest[@]}" -L threads && with_display "${ctest[@]}" -R '^ProcessorThreads[.]'
}
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_quiet "$root/build-tsan/ctest.log" tsan_tests
record "threaded C++ tests under TSan: passed"

for extra in "$root"/scripts/test-*.sh; do
    case "$extra" in */test-js.sh) continue ;; esac
    [ -x "$extra" ] || continue
    name=$(basename "$extra" .sh)
    step "$name"
    "$extra"
    record "$name: passed"
done

printf '\n==> summary\n'
printf '  %s\n' "${summary[@]}"
