#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test suite: the core's tests
# (unit and integration against real sshd, gnome-keyring and ptys), the front end's tests, the
# administration scripts on scratch servers (tests/testbed) and the end-to-end tests of the real
# app under Xvfb.
#
# Suites run two at a time, since they share no port, display, keyring or server: first the
# core's tests beside the front end's, then the end-to-end tests beside the scratch-server tests.
# The core's timing-sensitive tests (flow control, keepalives) never share the machine with the
# scratch servers' apt installs. The scratch servers' root is built beside the build and the
# first pair when it is not there yet.
# Every line is shown as it comes, prefixed with its suite; each suite's whole output is kept in
# artifacts/test-logs/<suite>.log. The run ends with each suite's outcome and the tests that
# were skipped, with the reason. Under CI (CI=true) a scratch-server or end-to-end test that
# cannot run fails the run instead of skipping.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh" || exit 1

logs="$here/artifacts/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
export QV_SKIP_REASONS="$logs/skip-reasons.tsv"
: >"$QV_SKIP_REASONS"

# suite NAME CMD...: runs CMD, its lines shown prefixed by [NAME] and kept in NAME.log; its exit
# status and seconds go to NAME.status.
suite() {
  local name=$1 t0=$SECONDS
  shift
  echo "[$name] started"
  { "$@" </dev/null 2>&1; echo "$? $((SECONDS - t0))" >"$logs/$name.status"; } |
    tee "$logs/$name.log" | sed -u "s/^/[$name] /"
}

core() { cd "$here/build" && ctest --output-on-failure -j"$(nproc)" --timeout 900 --output-junit "$logs/core.xml"; }
frontend() { cd "$here/ui" && npx vitest run --reporter=default --reporter=json --outputFile.json="$logs/frontend.json"; }
scratch() {
  "$here/tests/fixtures/with-keyring.sh" sh -c "cd '$here/ui' && npx vitest run -c vitest.scratch.config.js \
    --reporter=default --reporter=json --outputFile.json='$logs/scratch.json'"
}
e2e() { QV_E2E_TAP="$logs/e2e.tap" "$here/tests/e2e/run.sh" "$here/build/quorvane"; }

# The scratch servers' root (made once per machine; mostly a download) is built beside the
# compiler and the first pair of suites; the first server a suite starts waits for it under the
# test bed's lock.
suites="core frontend scratch e2e"
if [ "$(id -u)" = 0 ]; then
  suites="testbed $suites"
  suite testbed bash "$here/tests/testbed/scratch-server.sh" build &
fi
if ! QV_BUILD_DIR="$here/build" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_TEST_BUILD=ON; then
  wait
  exit 1
fi
suite core core &
core_pid=$!
suite frontend frontend &
frontend_pid=$!
wait "$core_pid" "$frontend_pid"
suite e2e e2e &
suite scratch scratch &
wait

status=0
echo
echo "== suites"
for name in $suites; do
  read -r rc secs <"$logs/$name.status" 2>/dev/null || { rc=missing secs=-; }
  [ "$rc" = 0 ] || status=1
  printf '%-9s %-6s %5s s   %s\n' "$name" "$([ "$rc" = 0 ] && echo ok || echo FAILED)" "$secs" "$logs/$name.log"
done
node "$here/scripts/test-summary.mjs" "$logs" || status=1
exit $status
