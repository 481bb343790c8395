// A terminal flooded by `yes` in the real app: memory stays bounded, the page keeps answering and
// Ctrl+C gets through. Timed against the machine, so run by hand on a quiet one (not in CI):
//   QV_E2E_FILES=./flood.check.js tests/e2e/run.sh build/quorvane
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'
import { startApp, treeRss } from './harness.js'
import { openModule } from './connect.js'
import { screenLines, waitForLine, typeIntoTerminal, lastLines, setPrompt } from './terminalView.js'
import { connectFixture } from './fixtureServer.js'

const sshd = process.env.QV_SSHD_PORT
const FLOOD_MS = 20000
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

// `yes` for 20 s in the visible terminal, then Ctrl+C.
async function floodAndInterrupt(label) {
  await setPrompt(app.driver, PROMPT)
  const rss0 = treeRss(app.pid)
  await typeIntoTerminal(app.driver, 'yes', Key.ENTER)
  const start = Date.now()
  let peak = rss0
  const calls = []
  while (Date.now() - start < FLOOD_MS) {
    await sleep(1000)
    const call = await timedCall()
    calls.push(call)
    assert.ok(call.inPage >= 0 && call.inPage < 1000, `${label}: a bridge call took ${call.inPage} ms in the page`)
    // The page itself must get turns: a frozen page would not even start the script.
    assert.ok(call.round < 5000, `${label}: the page took ${call.round} ms to run a call`)
    peak = Math.max(peak, treeRss(app.pid))
  }
  const lines = await screenLines(app.driver)
  assert.ok(lines.filter((l) => l === 'y').length > 10, `${label}: the flood shows`)
  const growth = peak - rss0
  assert.ok(growth < 100 * MiB, `${label}: memory grew by ${(growth / MiB).toFixed(1)} MiB`)

  const typed = Date.now()
  await typeIntoTerminal(app.driver, Key.chord(Key.CONTROL, 'c'))
  await app.driver.wait(promptShown, 2000).catch(async () => {
    await app.screenshot(`flow-${label}-interrupt`)
    assert.fail(`${label}: no prompt 2 s after Ctrl+C; the terminal shows:\n${lastLines(await screenLines(app.driver)).join('\n')}`)
  })
  const interrupt = Date.now() - typed
  // The prompt stays the last line: the flood has stopped.
  await sleep(500)
  assert.ok(await promptShown(), `${label}: output went on after the prompt came back`)
  const slowest = Math.max(...calls.map((c) => c.inPage))
  const slowestRound = Math.max(...calls.map((c) => c.round))
  console.log(`${label}: rss ${(rss0 / MiB).toFixed(0)} MiB, peak ${(peak / MiB).toFixed(0)} MiB (+${(growth / MiB).toFixed(1)}), ` +
    `slowest call ${slowest.toFixed(0)} ms in the page, ${slowestRound} ms round, prompt after Ctrl+C in ${interrupt} ms`)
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
  await openModule(app, 'Terminal')
  await d.wait(async () => (await d.findElements(By.css('.term-pane .xterm-rows'))).length > 0, 20000)
  await waitForLine(d, (l) => l.trim() !== '', 'a prompt')
  await floodAndInterrupt('ssh')
})
