#!/usr/bin/env bash
# Installs what is missing, builds everything once and runs every test:
# C++ tests (plain, then under AddressSanitizer + UBSan, threaded ones under ThreadSanitizer),
# the page engine's tests under Node, and the checks of the built deliverables.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"

summary=()
record() { summary+=("$1"); }

step "build (plug-in, standalone program, tests, benchmarks)"
configure_and_build "$root/build"

step "C++ tests"
run_quiet "$root/build/ctest.log" ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
record "C++ tests: passed"

if [ -x "$root/scripts/test-js.sh" ]; then
    step "page engine tests (node --test)"
    "$root/scripts/test-js.sh"
    record "page engine tests: passed"
fi

step "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build "$root/build-asan" -DQUENZA_SANITIZE=address,undefined \
    -DQUENZA_BUILD_PLUGIN=OFF -DQUENZA_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_quiet "$root/build-asan/ctest.log" ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
record "C++ tests under ASan+UBSan: passed"

step "threaded C++ tests under ThreadSanitizer"
configure_and_build "$root/build-tsan" -DQUENZA_SANITIZE=thread \
    -DQUENZA_ONLY_THREAD_TESTS=ON -DQUENZA_BUILD_PLUGIN=OFF -DQUENZA_BUILD_BENCH=OFF
# TSan's shadow memory cannot cope with the kernel's widest address randomisation: run without it.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_quiet "$root/build-tsan/ctest.log" setarch "$(uname -m)" -R ctest --test-dir "$root/build-tsan" --output-on-failure -j "$jobs"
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
