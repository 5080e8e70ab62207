#!/usr/bin/env bash
# Builds and runs the benchmarks (the DSP and engine's, then the saved blocks'); extra arguments
# go to Google Benchmark (e.g. --benchmark_filter=Fft).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
step "build"
QUENZA_TARGETS="quenza_bench quenza_state_bench" configure_and_build "$root/build" "${main_build_options[@]}" -DQUENZA_BUILD_BENCH=ON
for name in quenza_bench quenza_state_bench; do
    exe=$(find "$root/build" -type f -name "$name" -perm -u+x | head -n 1)
    [ -n "$exe" ] || { echo "no $name built" >&2; exit 1; }
    "$exe" --benchmark_counters_tabular=true "$@" 2> >(grep -v '^Failed to match any benchmarks' >&2)
done
