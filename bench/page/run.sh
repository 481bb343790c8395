#!/usr/bin/env bash
# Terminal benchmarks in the real page, next to xterm.js alone in a bare WebKitGTK page, inside
# the end-to-end environment (Xvfb, the sshd fixture, a private keyring).
#   bench/page/run.sh [BUILD_DIR]   (QV_BENCH_REPS=N for more alternating runs; needs root)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath "${1:-$root/build}")"
cmake --build "$build" --target quorvane xterm_page_bench >/dev/null
export QV_XTERM_PAGE_BENCH="$build/bench/page/xterm_page_bench"
QV_E2E_FILES="$here/app.bench.js" "$root/tests/e2e/run.sh" "$build/quorvane"
