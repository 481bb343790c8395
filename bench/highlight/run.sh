#!/usr/bin/env bash
# Output colouring speed in JavaScriptCore, the scanner next to the whole token pattern.
#   bench/highlight/run.sh [BUILD_DIR]   (needs ui/node_modules: cd ui && npm ci)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
build="$(realpath "${1:-$root/build}")"
cmake --build "$build" --target jsc_eval >/dev/null
bundle="$(mktemp --suffix=.js)"
trap 'rm -f "$bundle"' EXIT
"$root/ui/node_modules/.bin/esbuild" "$here/highlight.bench.js" --bundle --format=iife --log-level=warning \
  --outfile="$bundle"
"$build/bench/highlight/jsc_eval" "$bundle"
