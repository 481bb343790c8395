// A terminal flooded by `yes` in the real app: memory stays bounded, the page keeps answering and
// Ctrl+C gets through. Timed against the machine, so run by hand on a quiet one (not in CI):
//   QV_E2E_FILES=./flood.check.js tests/e2e/run.sh build/quorvane
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { startApp, treeRssByProcess } from './harness.js'
import { openModule } from './connect.js'
import { screenLines, waitForLine, typeIntoTerminal, lastLines, setPrompt, visiblePane } from './terminalView.js'
import { connectFixture } from './fixtureServer.js'

const sshd = process.env.QV_SSHD_PORT
// QV_FLOOD_SECONDS runs a longer flood, to see whether memory levels off.
const FLOOD_MS = Number(process.env.QV_FLOOD_SECONDS || 20) * 1000
const MiB = 1024 * 1024
const PROMPT = 'qv-flow$'

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// One bridge call from the page: how long the page waited for its answer, and how long the
// whole round from here took (which includes the page getting a turn to run the script).
async function timedCall() {
  const started = Date.now()
  const inPage = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const t0 = performance.now();
    window.__QV__.invoke('ssh_is_connected', { connId: 'none' })
      .then(() => done(performance.now() - t0), () => done(-1));`)
  return { inPage, round: Date.now() - started }
}

async function promptShown() {
  return lastLines(await screenLines(app.driver)).at(-1) === PROMPT
}

const MiBText = (bytes) => (bytes / MiB).toFixed(1)

// `yes` for 20 s in the visible terminal, then Ctrl+C. The checks come after the Ctrl+C, so that
// a failed one leaves no flood running behind the next test.
async function floodAndInterrupt(label) {
  await setPrompt(app.driver, PROMPT)
  const rssAt = (sample) => sample.reduce((sum, p) => sum + p.rss, 0)
  const first = treeRssByProcess(app.pid)
  const rss0 = rssAt(first)
  await typeIntoTerminal(app.driver, 'yes', Key.ENTER)
  const start = Date.now()
  let peak = rss0
  let peakSample = first
  const calls = []
  const series = []
  while (Date.now() - start < FLOOD_MS) {
    await sleep(1000)
    calls.push(await timedCall())
    const sample = treeRssByProcess(app.pid)
    series.push(Math.round((rssAt(sample) - rss0) / MiB))
    if (rssAt(sample) > peak) {
      peak = rssAt(sample)
      peakSample = sample
    }
  }
  const lines = await screenLines(app.driver)

  const typed = Date.now()
  await typeIntoTerminal(app.driver, Key.chord(Key.CONTROL, 'c'))
  const prompted = await app.driver.wait(promptShown, 2000).then(() => true, () => false)
  const tail = lastLines(await screenLines(app.driver)).join('\n')
  if (!prompted) {
    await app.screenshot(`flow-${label}-interrupt`)
    // Ends the flood all the same, for the tests that follow, and tells how long it really took.
    await app.driver.wait(promptShown, 60000).catch(() => {})
  }
  const interrupt = Date.now() - typed
  // The prompt stays the last line: the flood has stopped.
  await sleep(500)
  const stayed = await promptShown()

  const growth = peak - rss0
  const byProcess = peakSample
    .map((p) => `${p.name} ${MiBText(p.rss - (first.find((f) => f.pid === p.pid)?.rss ?? 0))}`)
    .join(', ')
  const slowest = Math.max(...calls.map((c) => c.inPage))
  const slowestRound = Math.max(...calls.map((c) => c.round))
  console.log(`${label}: rss ${MiBText(rss0)} MiB, peak ${MiBText(peak)} MiB (+${MiBText(growth)}: ${byProcess}), ` +
    `slowest call ${slowest.toFixed(0)} ms in the page, ${slowestRound} ms round, prompt after Ctrl+C in ${interrupt} ms; ` +
    `growth each second (MiB): ${series.join(' ')}`)

  assert.ok(lines.filter((l) => l === 'y').length > 10, `${label}: the flood shows`)
  for (const call of calls) {
    assert.ok(call.inPage >= 0 && call.inPage < 1000, `${label}: a bridge call took ${call.inPage} ms in the page`)
    // The page itself must get turns: a frozen page would not even start the script.
    assert.ok(call.round < 5000, `${label}: the page took ${call.round} ms to run a call`)
  }
  assert.ok(growth < 100 * MiB, `${label}: memory grew by ${MiBText(growth)} MiB (${byProcess})`)
  assert.ok(prompted, `${label}: no prompt 2 s after Ctrl+C; the terminal shows:\n${tail}`)
  assert.ok(stayed, `${label}: output went on after the prompt came back`)
}

test('a local terminal flooded by yes stays bounded and responsive, and Ctrl+C stops it', async () => {
  await app.driver.findElement(By.css('button[aria-label^="New local terminal"]')).click()
  await app.driver.wait(async () => (await app.driver.findElements(By.css('.term-pane .xterm-rows'))).length > 0, 15000)
  await waitForLine(app.driver, (l) => l.trim() !== '', 'a prompt')
  await floodAndInterrupt('local')
})

test('an SSH terminal flooded by yes stays bounded and responsive, and Ctrl+C stops it', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const d = app.driver
  await connectFixture(app, 'flood')
  // A click while the new tab still settles can go unheard: clicked again until the page shows.
  await d.wait(async () => {
    // the local tab's terminal stays in the page, hidden: only a shown one counts
    const pane = await visiblePane(d)
    if (pane && (await pane.findElements(By.css('.xterm-rows'))).length > 0) return true
    await openModule(app, 'Terminal')
    return false
  }, 20000).catch(async (e) => { await app.screenshot('flood-ssh-open'); throw e })
  await waitForLine(d, (l) => l.trim() !== '', 'a prompt')
  await floodAndInterrupt('ssh')
})
