#!/usr/bin/env bash
# The Processes page against 5,000 processes on a scratch server, through the real core.
#   bench/processes/run.sh [BUILD_DIR]   (needs root, like the scratch server; default build)
# Prints per refresh: the remote ps time (SSH round trip, and ps alone in the server), the
# page's parse + filter + sort + render of 400 rows, CPU at the 3 s cadence, and the number of
# refreshes that overlapped (must be 0).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target qv_remote_core >/dev/null
export QV_REMOTE_CORE="$build/tests/admin/qv_remote_core"
cd "$here/../../ui"
exec "$here/../../tests/fixtures/with-keyring.sh" npx vitest run -c "$here/vitest.config.mjs"
