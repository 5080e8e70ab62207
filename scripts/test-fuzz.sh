#!/usr/bin/env bash
# The test command's short fuzzing step: about a minute per target under ASan + UBSan (the page
# readers under Node), the four targets at the same time, failing on any finding.
# scripts/fuzz.sh runs the same for longer.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FUZZ_SKIP_SETUP=1 FUZZ_LABEL=${FUZZ_LABEL:-short} FUZZ_JOBS=${FUZZ_JOBS:-1} FUZZ_TOGETHER=${FUZZ_TOGETHER:-1} \
    exec "$here/fuzz.sh" "${QUENZA_FUZZ_SECONDS:-60}"
