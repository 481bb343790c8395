#!/usr/bin/env bash
# One table of the figures that matter to a user, each beside its anchor from the same run:
# start-up and idle memory against a bare WebKitGTK window (startup.sh), the embedded front end's
# size (payload.mjs), and the terminal's rendered throughput, echo latency and the cost of
# highlighting against xterm.js alone (page/run.sh). Asserts nothing.
#   bench/report.sh [BUILD_DIR]        (default build-release for start-up, build for the page)
#   QV_BENCH_LOAD=N bench/report.sh    runs the same with `stress-ng --cpu N` beside it
# Every benchmark's own output is kept in a log whose path is printed at the end.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
page_build="$(realpath "${1:-$here/build}")"
log="$(mktemp -d /tmp/qv-report.XXXXXX)"

load_pid=""
stop_load() { [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null; load_pid=""; }
trap stop_load EXIT
if [ -n "${QV_BENCH_LOAD:-}" ]; then
  command -v stress-ng >/dev/null || { echo "QV_BENCH_LOAD needs stress-ng (apt-get install stress-ng)"; exit 2; }
  stress-ng --cpu "$QV_BENCH_LOAD" --quiet >/dev/null 2>&1 &
  load_pid=$!
fi

echo "== start-up and idle memory (log: $log/startup.txt)"
"$here/bench/startup.sh" "$here/build-release" "${QV_STARTUP_RUNS:-7}" >"$log/startup.txt" 2>&1
echo "== payload (log: $log/payload.txt)"
(cd "$here/ui" && npx vite build >/dev/null 2>&1) && node "$here/bench/payload.mjs" >"$log/payload.txt"
echo "== terminal in the page (log: $log/page.txt)"
"$here/bench/page/run.sh" "$page_build" >"$log/page.txt" 2>&1 || echo "page benchmark failed: see $log/page.txt"
stop_load

# The median of the line that matches: the first number after its label's colon (a label may hold
# numbers of its own, as "64 KiB writes" does).
figure() { grep -m1 -E "$2" "$log/$1" | sed -E 's/^[^:]*://' | grep -oE '[0-9]+(\.[0-9]+)?' | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2fx", a / b; else print "-" }'; }
row() { printf '%-52s %-34s %-34s %s\n' "$1" "$2" "$3" "$4"; }
# The spread of the runs behind a median, as " (min-max)", from the line that matches; a line with
# several figures names the one meant ("RSS MiB").
span() { grep -m1 -E "$2" "$log/$1" | sed -nE "s/.*${3:-}[^;]*min ([0-9.]+), max ([0-9.]+).*/ (\\1-\\2)/p"; }

app_ms=$(sed -nE 's/^app  start-up ms: median ([0-9]+).*/\1/p' "$log/startup.txt")
bare_ms=$(sed -nE 's/^bare start-up ms: median ([0-9]+).*/\1/p' "$log/startup.txt")
app_rss=$(sed -nE 's/^app .*RSS MiB: median ([0-9]+).*/\1/p' "$log/startup.txt")
bare_rss=$(sed -nE 's/^bare .*RSS MiB: median ([0-9]+).*/\1/p' "$log/startup.txt")
payload=$(sed -nE 's/^payload: raw ([0-9]+) bytes, brotli ([0-9]+) bytes/\2/p' "$log/payload.txt")
alone64=$(figure page.txt '^xterm.js alone, 64 KiB writes')
alone64ssh=$(figure page.txt '^xterm.js alone beside SSH, 64 KiB writes')
ssh_off=$(figure page.txt '^app, SSH, highlighting off')
ssh_on=$(figure page.txt '^app, SSH, highlighting on')
loc_off=$(figure page.txt '^app, local, highlighting off')
loc_on=$(figure page.txt '^app, local, highlighting on')
idle=$(figure page.txt '^idle terminal')
flood=$(figure page.txt '^while another floods')
hidden=$(figure page.txt "^== a hidden tab's own output")
p99=$(grep -m1 '^while another floods' "$log/page.txt" | sed -nE 's/.*p99 ([0-9.]+).*/\1/p')
cost() { awk -v on="$1" -v off="$2" 'BEGIN { if (on != "" && off > 0) printf "%+.0f %%", (on / off - 1) * 100; else print "-" }'; }

echo
load_text="${QV_BENCH_LOAD:+stress-ng --cpu $QV_BENCH_LOAD}"
echo "load beside the benchmarks: ${load_text:-none}"
row "figure" "anchor (same run)" "app" "ratio"
row "start-up to the page's first message (ms)" "bare window ${bare_ms:--}$(span startup.txt '^bare start-up ms' 'start-up ms')" "${app_ms:--}$(span startup.txt '^app  start-up ms' 'start-up ms')" "$(ratio "$app_ms" "$bare_ms")"
row "idle RSS of the process tree, 10 s after start (MiB)" "bare window ${bare_rss:--}$(span startup.txt '^bare .*RSS MiB' 'RSS MiB')" "${app_rss:--}$(span startup.txt '^app .*RSS MiB' 'RSS MiB')" \
  "$( [ -n "$app_rss" ] && [ -n "$bare_rss" ] && echo "+$((app_rss - bare_rss)) MiB" || echo -)"
row "front-end payload, brotli (bytes)" "-" "${payload:--}" "-"
row "rendered throughput, SSH, highlighting off (MB/s)" "xterm.js alone ${alone64ssh:--}$(span page.txt '^xterm.js alone beside SSH, 64 KiB writes')" "${ssh_off:--}$(span page.txt '^app, SSH, highlighting off')" "$(ratio "$ssh_off" "$alone64ssh")"
row "rendered throughput, local, highlighting off (MB/s)" "xterm.js alone ${alone64:--}$(span page.txt '^xterm.js alone, 64 KiB writes')" "${loc_off:--}$(span page.txt '^app, local, highlighting off')" "$(ratio "$loc_off" "$alone64")"
row "cost of highlighting, SSH / local" "-" "$(cost "$ssh_on" "$ssh_off") / $(cost "$loc_on" "$loc_off")" "-"
row "keystroke echo while another tab floods (ms)" "idle ${idle:--}" "${flood:--} (p99 ${p99:--})" "$(ratio "$flood" "$idle")"
row "a hidden tab's own output, local (MB/s)" "xterm.js alone ${alone64:--}" "${hidden:--}$(span page.txt "^== a hidden tab's own output")" "$(ratio "$hidden" "$alone64")"
echo
echo "every run, with min and max: $log"
