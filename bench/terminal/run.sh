#!/usr/bin/env bash
# Runs the terminal benchmarks and prints their figures: the local terminal (no server needed),
# then the SSH terminal next to the test sshd and a private keyring.
#   bench/terminal/run.sh [BUILD_DIR] [MiB]   (default: build, 100; needs root, like the sshd
#                                              fixture)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="${1:-$root/build}"
mib="${2:-100}"
cmake --build "$build" --target local_term_bench ssh_term_bench >/dev/null
echo "== local terminal"
"$build/bench/local_term_bench" "$mib"
echo "== SSH terminal"
"$root/tests/fixtures/with-keyring.sh" "$root/tests/fixtures/sshd.sh" \
  "$build/bench/ssh_term_bench" "$mib"
