#!/usr/bin/env bash
# Installs what is missing, builds both deliverables and starts the standalone program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/setup.sh"

step "build"
configure_and_build "$root/build" -DQUENZA_BUILD_TESTS=OFF -DQUENZA_BUILD_BENCH=OFF

app=$(find "$root/build" -path '*Standalone*' -type f -name 'Halvane Quenza' -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$app" ]; then
    echo "Built the DSP core; the standalone program is not part of this build yet."
    exit 0
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Built: $app" >&2
    echo "No display to show the window on (DISPLAY is not set); start it from a desktop session." >&2
    exit 1
fi
echo "Starting $app"
exec "$app" "$@"
