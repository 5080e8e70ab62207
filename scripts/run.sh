#!/usr/bin/env bash
# Installs what is missing, builds both deliverables and starts the standalone program.
#   scripts/run.sh [program arguments...]
#   scripts/run.sh --check    the same, then on a virtual display: waits for the program's window
#                             and quits it (the test command runs this first, as a new user would)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

check=false
if [ "${1:-}" = "--check" ]; then check=true; shift; fi

if [ -z "${QUENZA_OWN_DISPLAY:-}" ]; then
    "$root/scripts/setup.sh"
    if $check; then exec "$root/scripts/with-window-manager.sh" "${BASH_SOURCE[0]}" --check; fi
fi

step "build"
# Only the two deliverables are built here; the options say what the build folder holds, so that
# this and the test command can share it in either order.
QUENZA_TARGETS="HalvaneQuenza_Standalone HalvaneQuenza_VST3" \
    configure_and_build "$root/build" "${main_build_options[@]}"

app=$(standalone_app "$root/build")
[ -n "$app" ] || { echo "no standalone program under $root/build" >&2; exit 1; }

if $check; then
    trap standalone_cleanup EXIT
    log="$root/build/run-check.log"
    standalone_start "$app" "$log"
    standalone_window 30 > /dev/null || { cat "$log" >&2; echo "FAILED: the standalone program showed no window (its threads' stacks are in $log)" >&2; exit 1; }
    sleep 1
    status=0
    standalone_quit || status=$?
    [ "$status" -eq 0 ] || { cat "$log" >&2; echo "FAILED: the standalone program quit with status $status" >&2; exit 1; }
    echo "run: the standalone program showed its window and quit cleanly"
    exit 0
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Built: $app" >&2
    echo "No display to show the window on (DISPLAY is not set); start it from a desktop session." >&2
    exit 1
fi
echo "Starting $app"
exec "$app" "$@"
