#!/usr/bin/env bash
# Checks the built deliverables with real clients: Steinberg's VST3 validator runs every test on
# "Halvane Quenza.vst3", and the standalone program starts, shows its window (screenshot in
# tests/host/output/) and quits cleanly. Uses the build in $root/build (QUENZA_BUILD_DIR
# overrides it); without a display it runs itself again under a virtual one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "${BASH_SOURCE[0]}" "$@"
fi

build="${QUENZA_BUILD_DIR:-$root/build}"
out="$root/tests/host/output"
mkdir -p "$out"

fail() { echo "FAILED: $*" >&2; exit 1; }

bundle=$(find "$build" -type d -path '*/VST3/*' -name 'Halvane Quenza.vst3' 2>/dev/null | head -n 1)
app=$(find "$build" -type f -path '*/Standalone/*' -name 'Halvane Quenza' -perm -u+x 2>/dev/null | head -n 1)
[ -n "$bundle" ] || fail "no Halvane Quenza.vst3 under $build"
[ -n "$app" ] || fail "no standalone program under $build"

# --- Steinberg's VST3 validator ------------------------------------------------------------
validator="$cache/vst3sdk-build/bin/Release/validator"
[ -x "$validator" ] || fail "no VST3 validator at $validator (scripts/setup.sh builds it)"

status=0
"$validator" "$bundle" > "$out/validator.log" 2>&1 || status=$?
result=$(grep -E '^Result: ' "$out/validator.log" | tail -n 1 || true)
echo "VST3 validator: ${result:-no result line}"
if [ "$status" -ne 0 ] || ! [[ "$result" =~ ^Result:\ [1-9][0-9]*\ tests\ passed,\ 0\ tests\ failed ]]; then
    grep -E '\[Failed\]|ERROR' -B 3 "$out/validator.log" >&2 || cat "$out/validator.log" >&2
    fail "VST3 validator (exit status $status), log in $out/validator.log"
fi

# --- The standalone program: start, show the window, quit -----------------------------------
# A temporary home keeps its settings file away from the user's own.
home=$(mktemp -d)
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT

HOME="$home" "$app" > "$out/standalone.log" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || { cat "$out/standalone.log" >&2; fail "the standalone program ended on its own"; }
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    window=$(awk '/"Halvane Quenza"/ { print $1; exit }' <<< "$tree")
    if [ -n "$window" ]; then
        info=$(xwininfo -id "$window" 2>/dev/null || true)
        [[ "$info" == *"Map State: IsViewable"* ]] && break
        window=""
    fi
    sleep 0.1
done
[ -n "$window" ] || fail "the standalone program showed no window within 20 s"

sleep 1   # let it paint
import -window "$window" "$out/standalone.png"
colours=$(identify -format '%k' "$out/standalone.png")
geometry=$(identify -format '%wx%h' "$out/standalone.png")
echo "standalone window: $geometry, $colours colours, screenshot in $out/standalone.png"
[ "$colours" -gt 1 ] || fail "the standalone window is blank"

# JUCE's standalone program quits through its normal shutdown on SIGINT and saves its settings.
kill -INT "$pid"
status=""
for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        status=0
        wait "$pid" || status=$?
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "the standalone program did not quit within 10 s"
pid=""
[ "$status" -eq 0 ] || { cat "$out/standalone.log" >&2; fail "the standalone program exited with status $status"; }
[ -f "$home/.config/Halvane Quenza.settings" ] || fail "the standalone program saved no settings on the way out"
echo "standalone program: quit cleanly"
