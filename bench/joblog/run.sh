#!/usr/bin/env bash
# The task log streaming 2,000,000 characters of coloured output, in the real app under Xvfb on
# the sshd fixture (needs root, like the fixture; a test build of the app).
#   bench/joblog/run.sh [PATH/TO/quorvane]   (default: build/quorvane)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
app="$(realpath "${1:-$root/build/quorvane}")"
QV_E2E_FILES="$here/joblog.bench.js" exec "$root/tests/e2e/run.sh" "$app"
