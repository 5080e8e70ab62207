#!/usr/bin/env bash
# Runs the fuzzers for as long as asked, and fails on any finding:
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (default: 60 seconds each, every target)
# Targets: processor (saved blocks through the real processor), vst3-door (whole component states
# through JUCE's VST3 wrapper and the processor behind it), state-reader (the engine's state reader
# on raw text), clang libFuzzer targets under AddressSanitizer + UBSan; and page (readProfile,
# fromJson and sanitizeState under Node's mutation fuzzer, tests/fuzz/page_fuzz.js).
# FUZZ_JOBS=N runs N processes per target (libFuzzer's fork mode, Node workers); default 1.
# FUZZ_TOGETHER=1 runs the targets at the same time instead of one after the other.
# FUZZ_SKIP_SETUP=1 skips scripts/setup.sh (scripts/test.sh has run it already).
# FUZZ_LABEL=NAME names this run's logs (build-fuzz/fuzz-NAME-TARGET.log), so runs can overlap.
# The native targets are built in the sanitizer build folder (build-asan/, shared with the C++
# tests under ASan + UBSan) and run from copies in build-fuzz/bin/; the grown corpora stay in
# build-fuzz/corpus/, findings go to build-fuzz/found/; a finding that is kept becomes a row of
# tests/fixtures/fuzz-found/table.json.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(processor vst3-door state-reader page)
fuzz_jobs=${FUZZ_JOBS:-1}
together=${FUZZ_TOGETHER:-0}
label=${FUZZ_LABEL:+$FUZZ_LABEL-}
out="$root/build-fuzz"

[ "${FUZZ_SKIP_SETUP:-0}" = 1 ] || "$root/scripts/setup.sh"

needs_native=0
for t in "${targets[@]}"; do
    case "$t" in
        processor|vst3-door|state-reader) needs_native=1 ;;
        page) ;;
        *) echo "unknown fuzz target: $t (processor, vst3-door, state-reader, page)" >&2; exit 2 ;;
    esac
done

mkdir -p "$out"

if [ $needs_native = 1 ]; then
    step "fuzz targets (clang, libFuzzer, ASan + UBSan)"
    sanitizer_build "${fuzz_targets[@]}" > "$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; exit 1; }
    # The runs use copies of the targets: a later build of that folder (the test command's, say)
    # then cannot swap a binary under a long run.
    mkdir -p "$out/bin"
    copy_target() {   # copy_target <binary> <name>
        cp "$1" "$out/bin/$label$2.new.$$" && mv -f "$out/bin/$label$2.new.$$" "$out/bin/$label$2"
    }
    copy_target "$sanitizer_dir/tests/fuzz/quenza_fuzz_processor" processor
    copy_target "$sanitizer_dir/tests/fuzz/quenza_fuzz_vst3_door" vst3-door
    copy_target "$sanitizer_dir/tests/fuzz/quenza_fuzz_state_reader_artefacts/RelWithDebInfo/quenza_fuzz_state_reader" state-reader
fi

mkdir -p "$out/found"
found_dir="$root/tests/fixtures/fuzz-found"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Each target's run prints its own lines, leaves its line of the report in $results/<target> and
# returns non-zero on a finding.

# run_native <name> <binary> <dict> <largest input> <seed folders...>
run_native() {
    local name=$1 binary=$2 dict=$3 max_len=$4; shift 4
    local corpus="$out/corpus/$name" log="$out/fuzz-$label$name.log"
    mkdir -p "$corpus"
    # An input that runs for a minute has hung: no input of ours takes that long, even under the
    # sanitizers on a busy machine.
    local args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len="$max_len"
                -dict="$dict" -artifact_prefix="$out/found/$name-" -print_final_stats=1)
    [ "$fuzz_jobs" -gt 1 ] && args+=(-fork="$fuzz_jobs")
    step "fuzz $name: $seconds s, $fuzz_jobs process(es)"
    local status=0
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        "$binary" "${args[@]}" "$corpus" "$@" > "$log" 2>&1 || status=$?
    local runs
    runs=$(grep -Eo '^stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1 || true)
    [ -n "$runs" ] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -n 1 | tr -d '#' || true)
    # Fork mode closes on "#RUNS: ... time: Ts"; a single process prints its stats.
    local rate elapsed
    elapsed=$(grep -Eo '^#[0-9]+: .* time: [0-9]+s' "$log" | tail -n 1 | grep -Eo '[0-9]+s' | tail -n 1 | tr -d s || true)
    if [ -n "$elapsed" ] && [ -n "$runs" ]; then
        rate=$((runs / (elapsed > 0 ? elapsed : 1)))
    else
        rate=$(grep -Eo '^stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n 1 || true)
    fi
    local line="$name: ${runs:-?} executions in ${elapsed:-$seconds} s"
    [ -n "$rate" ] && line+=" ($rate/s)"
    if [ $status -eq 0 ] && ! grep -q 'ERROR: libFuzzer\|SUMMARY: .*Sanitizer\|fuzz finding' "$log"; then
        echo "$line: nothing found" > "$results/$name"
    else
        grep -E -A30 'fuzz finding|runtime error|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)' "$log" | head -n 60
        echo "$line: FINDING (log $log; input in $out/found/)" > "$results/$name"
        return 1
    fi
}

run_page() {
    step "fuzz page: $seconds s, $fuzz_jobs worker(s)"
    local log="$out/fuzz-${label}page.log"
    if node "$root/tests/fuzz/page_fuzz.js" --seconds "$seconds" --workers "$fuzz_jobs" \
            --found "$out/found" "$root/tests/fixtures/profiles" "$root/tests/fixtures/states" \
            "$found_dir/page" > "$log" 2>&1; then
        echo "page: $(tail -n 1 "$log" | sed 's/^page fuzz: //')" > "$results/page"
    else
        cat "$log"
        echo "page: FINDING (log $log; input in $out/found/)" > "$results/page"
        return 1
    fi
}

run_target() {
    case "$1" in
        processor)
            # Saved blocks up to 256 kB: deep enough (85,000 levels of "<b>") to overflow a
            # reader that recursed without a bound.
            run_native processor "$out/bin/${label}processor" "$root/tests/fuzz/xml.dict" 262144 \
                "$root/tests/fuzz/seeds/saved-blocks" "$found_dir/processor" ;;
        vst3-door)
            # Component states up to 256 kB: deep enough for JUCE's reader of the wrapper's
            # private data to overflow the stack (37,000 levels) if it saw them. The processor's
            # findings are seeds too (blocks without the wrapper's trailer).
            run_native vst3-door "$out/bin/${label}vst3-door" "$root/tests/fuzz/xml.dict" 262144 \
                "$root/tests/fuzz/seeds/component-states" "$found_dir/processor" ;;
        state-reader)
            run_native state-reader "$out/bin/${label}state-reader" \
                "$root/tests/fuzz/json.dict" 16384 "$root/tests/fixtures/states" "$found_dir/state-reader" ;;
        page) run_page ;;
    esac
}

passed=0
failed=0
if [ "$together" = 1 ]; then
    # All at once; each one's lines are shown when all have finished, in the order asked.
    pids=()
    for t in "${targets[@]}"; do
        run_target "$t" > "$results/$t.out" 2>&1 &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        if wait "${pids[$i]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
    for t in "${targets[@]}"; do cat "$results/$t.out"; done
else
    for t in "${targets[@]}"; do
        if run_target "$t"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    done
fi

printf '\n'
for t in "${targets[@]}"; do
    if [ -f "$results/$t" ]; then printf '  %s\n' "$(cat "$results/$t")"; else printf '  %s: did not finish\n' "$t"; fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
