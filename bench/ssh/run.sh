#!/usr/bin/env bash
# Runs the SSH benchmarks next to the test sshd and a private keyring; prints figures.
#   bench/ssh/run.sh [BUILD_DIR]     (default: build; needs root, like the sshd fixture)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
cmake --build "$build" --target ssh_bench >/dev/null
exec "$here/../../tests/fixtures/with-keyring.sh" "$here/../../tests/fixtures/sshd.sh" \
  "$build/bench/ssh/ssh_bench"
