#!/usr/bin/env bash
# Start-up time and idle memory of the app against a bare WebKitGTK window
# (bench/bare_webkit_window.c), in alternating runs. Prints every run, the medians with min-max
# and the app's ratio to the bare window; asserts nothing.
#   start-up  process start to the page's first message to the native side (the app marks it in
#             every build as a GLib debug message, printed when G_MESSAGES_DEBUG names "quorvane")
#   memory    10 s after start, PSS and RSS summed over the process and every descendant (web and
#             network processes, bubblewrap, D-Bus proxies)
#
#   bench/startup.sh [BUILD_DIR] [RUNS]   (default build-release, 5 runs of each)
# A BUILD_DIR without a build is configured as a release build (no test build) first. Runs under
# a private Xvfb and session bus; ends only the processes it started, by pid.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-release}"
runs="${2:-5}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TEST_BUILD=OFF \
    >/dev/null
fi
cmake --build "$build" --target quorvane bare_webkit_window >/dev/null
app="$build/quorvane"
bare="$build/bench/bare_webkit_window"

started=()  # "pid starttime" of every process we started or found below one we started
work="$(mktemp -d)"
start_time() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null || true; }
end_ours() {
  local entry pid st
  for sig in TERM KILL; do
    for entry in "${started[@]}"; do
      pid=${entry% *} st=${entry#* }
      # A pid that now names another process is not ours any more.
      [ "$(start_time "$pid")" = "$st" ] && kill -s "$sig" "$pid" 2>/dev/null || true
    done
    [ "$sig" = TERM ] && sleep 1
  done
  started=()
}
cleanup() {
  end_ours
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
{ read -r bus_addr; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DISPLAY="$display" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="$bus_addr"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
mkdir -p "$HOME"

# Every process below $1, by walking the parent links of all processes.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      n = 1; q[1] = root
      for (i = 1; i <= n; i++)
        for (p in parent) if (parent[p] == q[i]) { q[++n] = p; print p }
    }'
}

# KiB of FIELD (Pss or Rss) summed over the given pids.
mem_kb() {
  local field=$1 total=0 pid v
  shift
  for pid in "$@"; do
    v=$(awk -v f="$field:" '$1 == f {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

# One run: prints "STARTUP_MS PSS_KIB RSS_KIB PROCESSES", or "- - - -" when no message came.
one_run() {
  local bin=$1 log="$work/run.log" t0 pid mark tree
  t0=$(date +%s%6N)
  G_MESSAGES_DEBUG=quorvane "$bin" >"$log" 2>&1 &
  pid=$!
  started+=("$pid $(start_time "$pid")")
  for _ in $(seq 300); do grep -q 'first-page-message [0-9]' "$log" && break; sleep 0.05; done
  mark=$(grep -o 'first-page-message [0-9]*' "$log" | head -1 | cut -d' ' -f2)
  while [ $(($(date +%s%6N) - t0)) -lt 10000000 ]; do sleep 0.1; done
  tree=("$pid" $(descendants "$pid"))
  for p in "${tree[@]:1}"; do started+=("$p $(start_time "$p")"); done
  local pss rss
  pss=$(mem_kb Pss "${tree[@]}")
  rss=$(mem_kb Rss "${tree[@]}")
  end_ours
  wait "$pid" 2>/dev/null || true
  if [ -n "$mark" ]; then
    echo "$(((mark - t0) / 1000)) $pss $rss ${#tree[@]}"
  else
    echo "- $pss $rss ${#tree[@]}"
  fi
}

# Median, min and max of the numbers given.
stats() {
  printf '%s\n' "$@" | grep -v '^-$' | sort -n | awk '
    { a[NR] = $1 }
    END { if (NR) printf "median %d, min %d, max %d", a[int((NR + 1) / 2)], a[1], a[NR]; else printf "no data" }'
}
median() { printf '%s\n' "$@" | grep -v '^-$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a app_ms app_pss app_rss bare_ms bare_pss bare_rss
echo "app: $app"
echo "bare: $bare"
for i in $(seq "$runs"); do
  one_run "$app" >"$work/result"
  read -r ms pss rss n <"$work/result"
  app_ms+=("$ms") app_pss+=("$((pss / 1024))") app_rss+=("$((rss / 1024))")
  echo "run $i app:  start-up ${ms} ms, PSS $((pss / 1024)) MiB, RSS $((rss / 1024)) MiB over $n processes"
  one_run "$bare" >"$work/result"
  read -r ms pss rss n <"$work/result"
  bare_ms+=("$ms") bare_pss+=("$((pss / 1024))") bare_rss+=("$((rss / 1024))")
  echo "run $i bare: start-up ${ms} ms, PSS $((pss / 1024)) MiB, RSS $((rss / 1024)) MiB over $n processes"
done
echo "app  start-up ms: $(stats "${app_ms[@]}");  PSS MiB: $(stats "${app_pss[@]}");  RSS MiB: $(stats "${app_rss[@]}")"
echo "bare start-up ms: $(stats "${bare_ms[@]}");  PSS MiB: $(stats "${bare_pss[@]}");  RSS MiB: $(stats "${bare_rss[@]}")"
a=$(median "${app_ms[@]}") b=$(median "${bare_ms[@]}")
ap=$(median "${app_pss[@]}") bp=$(median "${bare_pss[@]}")
awk -v a="$a" -v b="$b" -v ap="$ap" -v bp="$bp" 'BEGIN {
  if (a != "" && b > 0) printf "start-up ratio app / bare window (medians): %.2fx\n", a / b
  if (ap != "" && bp > 0) printf "idle PSS ratio app / bare window (medians): %.2fx\n", ap / bp
}'
