#!/usr/bin/env bash
# Runs a command on a virtual display of its own with a window manager (openbox) on it: a plug-in
# window embedded in a host's window needs one, as on any desktop.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The display: Xvfb takes the first free number itself (-displayfd), so that several of these may
# start at the same moment (xvfb-run -a picks its number before the server takes it, and two that
# start together can pick the same one). Only clients holding this run's cookie may connect.
# -noreset: by default the server resets when its last client leaves, and refuses connections
# while it does; the check below connects and leaves, and a window manager starting at that
# moment could not open the display.
if [ -z "${QUENZA_OWN_DISPLAY:-}" ]; then
    command -v Xvfb > /dev/null || { echo "FAILED: Xvfb is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
    dir=$(mktemp -d)
    xvfb=""
    trap '[ -z "$xvfb" ] || { signal_if_still TERM "$xvfb" "$xvfb_id" || true; wait "$xvfb" 2> /dev/null; }; rm -rf "$dir"' EXIT
    export XAUTHORITY="$dir/Xauthority"
    cookie=$(mcookie)
    # The server takes every cookie in its file, whatever display the entry names.
    xauth -q -f "$XAUTHORITY" add :0 . "$cookie" 2> /dev/null
    Xvfb -displayfd 3 -noreset -auth "$XAUTHORITY" -nolisten tcp -screen 0 1600x1200x24 3> "$dir/display" 2> "$dir/xvfb.log" &
    xvfb=$!
    xvfb_id=$(identity_of "$xvfb")
    # It takes its time on a loaded machine: waited for while it runs, up to a minute.
    number=""
    for _ in $(seq 1 600); do
        [ ! -f "$dir/display" ] || number=$(tr -dc '0-9' < "$dir/display")
        [ -z "$number" ] || break
        is_still "$xvfb" "$xvfb_id" || break
        sleep 0.1
    done
    [ -n "$number" ] || { cat "$dir/xvfb.log" >&2; echo "FAILED: the virtual display did not start within a minute" >&2; exit 1; }
    xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
    status=0
    DISPLAY=":$number" QUENZA_OWN_DISPLAY="$dir" "${BASH_SOURCE[0]}" "$@" || status=$?
    exit "$status"
fi

command -v openbox > /dev/null || { echo "FAILED: openbox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
openbox --sm-disable > "$QUENZA_OWN_DISPLAY/openbox.log" 2>&1 &
wm=$!
wm_id=$(identity_of "$wm")
trap 'signal_if_still TERM "$wm" "$wm_id" || true' EXIT

# It takes its time on a loaded machine: waited for while it runs, up to a minute.
managed=false
for _ in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; then managed=true; break; fi
    is_still "$wm" "$wm_id" || break
    sleep 0.1
done
$managed || { cat "$QUENZA_OWN_DISPLAY/openbox.log" >&2; echo "FAILED: the window manager did not start (or ended) within a minute" >&2; exit 1; }

"$@"
