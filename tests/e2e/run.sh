#!/usr/bin/env bash
# Runs the end-to-end tests against the given app binary inside a private Xvfb display and a
# private D-Bus session.  usage: run.sh PATH/TO/quorvane
# The TAP report goes to $QV_E2E_TAP when set. Under CI (CI=true) a skipped test fails the run:
# CI runs every end-to-end test.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# The binary runs from a folder of its own, away from the build tree: the page must come from
# inside it.
appdir="$(mktemp -d)"
cp "$(realpath "$1")" "$appdir/quorvane"
export QV_APP="$appdir/quorvane"
# The same app at a newer version (test builds), which the update test publishes.
export QV_APP_NEXT="$(dirname "$(realpath "$1")")/quorvane_next"
export QV_ARTIFACTS="${QV_ARTIFACTS:-$(cd "$here/../.." && pwd)/artifacts/e2e}"
mkdir -p "$QV_ARTIFACTS"

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$appdir"' EXIT
# Up when its socket appears; a display that never comes (Xvfb gone, or silent for a minute)
# fails the run, it skips nothing.
waited=0
while [ ! -e "/tmp/.X11-unix/X${display#:}" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ $waited -ge 600 ]; then
    echo "end-to-end tests cannot run: Xvfb did not start on $display"
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done
export DISPLAY="$display"
# Accessibility bus lookups slow start-up and clutter the logs; the tests need none of it.
export NO_AT_BRIDGE=1

tap="${QV_E2E_TAP:-$appdir/e2e.tap}"

cd "$here"
# A private sshd, and a private session bus with a fresh, unlocked gnome-keyring as the Secret
# Service.
"$here/../fixtures/sshd.sh" "$here/../fixtures/with-keyring.sh" env DISPLAY="$display" NO_AT_BRIDGE=1 \
  node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$tap" ${QV_E2E_FILES:-./*.test.js}
status=$?
if [ "${CI:-}" = true ] && grep -q '# SKIP' "$tap"; then
  echo "end-to-end tests skipped under CI, which runs every one of them:"
  grep '# SKIP' "$tap" | sed 's/^ */  /'
  status=1
fi
exit $status
