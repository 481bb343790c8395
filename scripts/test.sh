#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test suite: the core's tests
# (unit and integration against real sshd, gnome-keyring and ptys), the front end's tests and
# the end-to-end tests of the real app under Xvfb.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" || exit 1
QV_BUILD_DIR="$here/build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TEST_BUILD=ON || exit 1

status=0
echo "== core tests (ctest)"
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=1
echo "== front-end tests (vitest)"
(cd "$here/ui" && npx vitest run) || status=1
echo "== administration scripts on scratch servers (tests/admin)"
"$here/tests/fixtures/with-keyring.sh" sh -c "cd '$here/ui' && npx vitest run -c vitest.scratch.config.js" || status=1
echo "== end-to-end tests (real app under Xvfb)"
"$here/tests/e2e/run.sh" "$here/build/quorvane" || status=1
exit $status
