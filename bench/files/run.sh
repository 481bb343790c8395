#!/usr/bin/env bash
# The Files page with a folder of 10,000 entries: parseListing alone, then the real app under
# Xvfb next to the sshd fixture (time from the request to rendered rows, frame times while
# scrolling).  bench/files/run.sh [BUILD_DIR]   (needs root, like the fixtures)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
echo "== parseListing"
node "$here/parse.bench.mjs"
echo "== Files page in the app"
QV_E2E_FILES="$here/listing.bench.js" "$root/tests/e2e/run.sh" "$build/quorvane"
