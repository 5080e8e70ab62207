#!/usr/bin/env bash
# Runs a command on a virtual display of its own with a window manager (openbox) on it: a plug-in
# window embedded in a host's window needs one, as on any desktop.
set -euo pipefail

if [ -z "${QUENZA_OWN_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1600x1200x24" env QUENZA_OWN_DISPLAY=1 "${BASH_SOURCE[0]}" "$@"
fi

command -v openbox > /dev/null || { echo "FAILED: openbox is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
openbox --sm-disable > /dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2> /dev/null || true' EXIT

# It takes its time on a loaded machine: waited for while it runs, up to a minute.
managed=false
for _ in $(seq 1 600); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id'; then managed=true; break; fi
    kill -0 "$wm" 2> /dev/null || break
    sleep 0.1
done
$managed || { echo "FAILED: the window manager did not start (or ended) within a minute" >&2; exit 1; }

"$@"
