#!/usr/bin/env bash
# Runs the page engine's tests (Node's built-in runner) from any working directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
exec node --test tests/js/
