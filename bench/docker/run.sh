#!/usr/bin/env bash
# The Containers sub-tab of the Docker page refreshing 500 running containers with their stats:
# CPU of the page per refresh (parse, stats matching, render), in happy-dom on this machine.
#   bench/docker/run.sh
# The listings are the captured Debian 12 ones, repeated with distinct IDs and names (no
# scratch server can run containers, so none is asked).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../../ui"
exec npx vitest run -c "$here/vitest.config.mjs"
