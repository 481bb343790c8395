// A task streaming 2,000,000 characters (QV_BENCH_CHARS) of coloured output into the open task
// log of the real app (see run.sh). Anchor: the same task with the log closed. Per run: total time from start to
// the task's end, and the longest gap between animation frames while it streamed.
import { startApp } from '../../tests/e2e/harness.js'
import { openServer, waitFor, withSession } from '../../tests/e2e/fixtureServer.js'

const RUNS = Number(process.env.QV_BENCH_RUNS || 5)
const CHUNK = 4096
const CHARS = Number(process.env.QV_BENCH_CHARS || 2000000)
const CHUNKS = Math.ceil(CHARS / CHUNK)

// One 4 KiB block of coloured log lines, written CHUNKS times, one write per block.
const STREAM = [
  "b=$(awk 'BEGIN { s = \"\"; i = 0; while (length(s) < " + CHUNK + ") { i++; s = s sprintf(\"\\033[3%dm%05d\\033[0m INFO  /var/log/app.log: request %d served in %d ms\\n\", i % 7 + 1, i, i, i % 97) } printf \"%s\", substr(s, 1, " + CHUNK + ") }')",
  `i=0; while [ $i -lt ${CHUNKS} ]; do printf '%s' "$b"; i=$((i+1)); done`,
].join('; ')

function stats(values, unit) {
  const v = [...values].sort((a, b) => a - b)
  const f = (x) => x.toFixed(unit === 'ms' ? 0 : 1)
  return `median ${f(v[Math.floor(v.length / 2)])} ${unit} (min ${f(v[0])}, max ${f(v[v.length - 1])}, n=${v.length})`
}

async function once(app, show) {
  return app.driver.executeAsyncScript(withSession('bench', `
    const done = arguments[arguments.length - 1];
    let last = performance.now();
    let longest = 0;
    let running = true;
    const frame = (t) => {
      longest = Math.max(longest, t - last);
      last = t;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const t0 = performance.now();
    session.job('Stream', ${JSON.stringify(STREAM)}, { show: ${show} }).then((rec) => {
      running = false;
      const total = performance.now() - t0;
      // the frame that drew the end counts too
      requestAnimationFrame((t) => {
        longest = Math.max(longest, t - last);
        session.activeJobId = null;
        done({ total, longest, chars: rec.output.length, status: rec.status, tail: rec.output.slice(-200) });
      });
    });`))
}

const app = await startApp()
try {
  await openServer(app, 'bench', process.env.QV_TEST_USER_NOPW)
  await waitFor(async () => (await app.driver.executeScript(withSession('bench', 'return session && session.status'))) === 'connected', 'the connection', 30000)
  await app.driver.manage().setTimeouts({ script: 600000 })
  const open = { total: [], longest: [] }
  const closed = { total: [], longest: [] }
  for (let i = 0; i < RUNS; i++) {
    for (const [show, into] of [[true, open], [false, closed]]) {
      const r = await once(app, show)
      if (r.status !== 'success' || r.chars < CHARS) throw new Error(`run failed: ${JSON.stringify(r)}`)
      into.total.push(r.total)
      into.longest.push(r.longest)
    }
  }
  console.log(`${CHUNKS * CHUNK} coloured characters in ${CHUNK}-byte writes, ${RUNS} alternating runs`)
  console.log(`log open:   total ${stats(open.total, 'ms')}; longest frame ${stats(open.longest, 'ms')}`)
  console.log(`log closed: total ${stats(closed.total, 'ms')}; longest frame ${stats(closed.longest, 'ms')}`)
} finally {
  await app.stop()
}
