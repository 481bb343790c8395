#!/usr/bin/env bash
# Runs the transfer benchmark next to the test sshd and a private keyring; prints figures.
#   bench/sftp_run.sh [BUILD_DIR]     (default: build; needs root, like the sshd fixture)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cmake --build "$build" --target sftp_bench >/dev/null
exec "$here/../tests/fixtures/with-keyring.sh" "$here/../tests/fixtures/sshd.sh" \
  "$build/bench/sftp_bench"
