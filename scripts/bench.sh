#!/usr/bin/env bash
# Builds and runs the benchmarks; extra arguments go to Google Benchmark
# (e.g. --benchmark_filter=Fft).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"
step "build"
QUENZA_TARGETS=quenza_bench configure_and_build "$root/build" "${main_build_options[@]}" -DQUENZA_BUILD_BENCH=ON
exe=$(find "$root/build" -type f -name quenza_bench -perm -u+x | head -n 1)
[ -n "$exe" ] || { echo "no benchmarks built" >&2; exit 1; }
exec "$exe" --benchmark_counters_tabular=true "$@"
