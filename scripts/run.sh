#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
QV_BUILD_DIR="$here/build-release" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TEST_BUILD=OFF -DQUORVANE_TESTS=OFF
exec "$here/build-release/quorvane"
