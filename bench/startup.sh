#!/usr/bin/env bash
# Start-up time (process start to the page's first message to the core) and idle memory (RSS of
# the app and its web processes). Prints figures; asserts nothing.
#   bench/startup.sh [PATH/TO/quorvane (test build)] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
app="${1:-$here/build/quorvane}"
runs="${2:-10}"

display=":$((150 + RANDOM % 50))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
export DISPLAY="$display" NO_AT_BRIDGE=1 QUORVANE_BENCH=1
home="$(mktemp -d)"
export HOME="$home" XDG_DATA_HOME="$home/data"

# Memory of the app and its child processes (the web processes), in KiB: FIELD is Rss (counts
# shared libraries once per process) or Pss (shares them out).
mem_tree_kb() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$((total + $(awk -v f="$2:" '$1 == f {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

times=()
for i in $(seq "$runs"); do
  log="$(mktemp)"
  start=$(($(date +%s%N) / 1000))
  dbus-run-session -- "$app" >/dev/null 2>"$log" &
  pid=$!
  for _ in $(seq 300); do grep -q first-page-message "$log" && break; sleep 0.05; done
  mark=$(awk '/first-page-message/ {print $2}' "$log")
  [ -n "$mark" ] && times+=($(((mark - start) / 1000)))
  if [ "$i" = "$runs" ]; then
    sleep 3
    app_pid=$(pgrep -n -f "^$app" || true)
    [ -n "$app_pid" ] && echo "idle memory (app + web processes): $(( $(mem_tree_kb "$app_pid" Rss) / 1024 )) MiB RSS, $(( $(mem_tree_kb "$app_pid" Pss) / 1024 )) MiB PSS"
  fi
  kill "$pid" 2>/dev/null; pkill -f "^$app" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$log"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start-up to first page message over ${#times[@]} runs: median $(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') ms, min $(echo "$sorted" | head -1) ms, max $(echo "$sorted" | tail -1) ms"
rm -rf "$home"
