#!/usr/bin/env bash
# Runs the console page's tests in real browsers: Debian's Chromium (playwright-core) and WebKitGTK
# (WebKitWebDriver with its MiniBrowser), under a virtual display when there is none.
# Screenshots go to tests/page/output/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 2560x1700x24 -noreset" "${BASH_SOURCE[0]}" "$@"
fi
log="$root/tests/page/output/page-tests.log"
mkdir -p "$(dirname "$log")"
# One file at a time: each starts its own browser, and the two engines share the display.
if node --test --test-concurrency=1 tests/page/ > "$log" 2>&1; then
    grep -E '^# (tests|pass|fail|duration)' "$log"
else
    cat "$log"
    echo "FAILED: page tests, log in $log" >&2
    exit 1
fi
