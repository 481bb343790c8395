#!/usr/bin/env bash
# Fuzzes each target of tests/fuzz with libFuzzer for a while and prints one line per target.
#
#   tests/fuzz/run.sh [SECONDS [NAME...]]   # SECONDS per target (60), every target or NAMEs
#
# Needs clang and its sanitizer runtimes (Debian: apt-get install clang libclang-rt-14-dev); the
# normal build and its tests do not. It configures build-fuzz/ at the top of the repository with
# CC=clang CXX=clang++ -DQUORVANE_FUZZ=ON, builds the fuzz targets only (FUZZ_JOBS parallel
# compile jobs, 4 when not set) and runs each on a copy of its seeds under
# build-fuzz/fuzz-work/NAME/, where the grown corpus, the log and any crash-*, timeout-* or
# oom-* input stay. A failing input reproduces with build-fuzz/tests/fuzz/fuzz_NAME FILE; once
# the fault is mended, add the file to tests/fuzz/corpus/NAME/ so the ctest replay keeps it.
# Exits non-zero when a target crashed, hung or ran out of memory.
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$repo/build-fuzz"
jobs="${FUZZ_JOBS:-4}"

for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh needs $tool: apt-get install clang libclang-rt-14-dev" >&2
    exit 2
  fi
done

names=("${@:2}")
if [ ${#names[@]} = 0 ]; then
  for source in "$here"/fuzz_*.cpp; do
    name="$(basename "$source" .cpp)"
    names+=("${name#fuzz_}")
  done
fi

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DQUORVANE_TEST_BUILD=ON \
  -DQUORVANE_FUZZ=ON >"$build/fuzz-configure.log" 2>&1 ||
  { cat "$build/fuzz-configure.log" >&2; exit 2; }
targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$build/fuzz-build.log" 2>&1 ||
  { tail -50 "$build/fuzz-build.log" >&2; exit 2; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp}"

failed=0
for name in "${names[@]}"; do
  work="$build/fuzz-work/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$here/corpus/$name"/* "$work/corpus/"
  seeds=$(ls "$work/corpus" | wc -l)
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/")
  [ -f "$here/dict/$name.dict" ] && args+=(-dict="$here/dict/$name.dict")
  status=0
  (cd "$work" && "$build/tests/fuzz/fuzz_$name" "${args[@]}" corpus >log.txt 2>&1) || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -1)
  corpus=$(ls "$work/corpus" | wc -l)
  if [ "$status" = 0 ]; then
    echo "fuzz_$name: ok, ${runs:-?} runs in ${seconds}s, corpus $seeds -> $corpus files"
  else
    failed=1
    found=$(ls "$work" | grep -E '^(crash|timeout|oom|leak|slow-unit)-' | head -1 || true)
    echo "fuzz_$name: FAILED (exit $status) after ${runs:-?} runs: ${found:+$work/$found, }log $work/log.txt"
  fi
done
exit "$failed"
