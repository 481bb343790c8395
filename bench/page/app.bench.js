// The terminal in the real app, measured in its page, next to xterm.js alone in a bare WebKitGTK
// page (xterm_page_bench) in the same run: rendered throughput of `seq 1 2000000` from Enter to
// the last line on screen (local and SSH, highlighting on and off), keystroke echo latency in an
// idle terminal and in a second terminal while the first floods, the pace of a hidden tab's own
// output, and the peak RSS of the app's process tree during the flood. Run by bench/page/run.sh;
// asserts nothing.
import { test, after } from 'node:test'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startApp, treeRss } from '../../tests/e2e/harness.js'
import { connectServer, openModule } from '../../tests/e2e/connect.js'
import { screenLines, waitForLine, typeIntoTerminal, visiblePane } from '../../tests/e2e/terminalView.js'
import { By, Key } from '../../tests/e2e/node_modules/selenium-webdriver/index.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const REPS = Number(process.env.QV_BENCH_REPS || 3)
const COUNT = 2000000
const PROMPT = 'qv-bench$'
const MB = 1e6
// What the terminal receives of `seq 1 COUNT`: its lines with "\r\n" line ends.
const SEQ_BYTES = Array.from({ length: COUNT }, (_, i) => String(i + 1).length + 2).reduce((a, b) => a + b, 0)

let app
after(async () => { await app?.stop() })

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
const figure = (xs, unit, digits = 2) =>
  `${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)}, n=${xs.length})`

// xterm.js alone in a bare WebKitGTK page, `seq 1 2000000` written in pieces of `piece` bytes.
function xtermAlone(piece) {
  const out = execFileSync(process.env.QV_XTERM_PAGE_BENCH, [path.join(here, 'xterm_alone.html'), `kind=seq&count=${COUNT}&piece=${piece}`],
    { encoding: 'utf8', timeout: 300000 })
  const r = JSON.parse(out.trim().split('\n').pop())
  return r.bytes / MB / (r.ms / 1000)
}

// Memory growth of xterm.js alone in a bare WebKitGTK page under `yes` for `seconds`, with the
// engine settings the app gives its page: the anchor of the app's figure. The page floods after
// 3 s; the tree is sampled just before as the base.
async function xtermAloneFlood(seconds) {
  const child = spawn(process.env.QV_XTERM_PAGE_BENCH,
    [path.join(here, 'xterm_alone.html'), `kind=flood&seconds=${seconds}&piece=65536`],
    { env: { ...process.env, JSC_forceRAMSize: '1073741824', JSC_useCodeCache: '0' }, stdio: ['ignore', 'pipe', 'ignore'] })
  let out = ''
  child.stdout.on('data', (d) => { out += d })
  const ended = new Promise((resolve) => child.on('exit', resolve))
  await sleep(2500)
  const base = treeRss(child.pid)
  let peak = base
  const sampler = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)) }, 500)
  await ended
  clearInterval(sampler)
  const r = JSON.parse(out.trim().split('\n').pop())
  return { growth: peak - base, rate: r.bytes / MB / (r.ms / 1000) }
}

// From the Enter that starts `seq` to the frame that shows its last line, measured in the page.
async function renderedSeq() {
  // A clear screen first, so that only this run's last line counts.
  await typeIntoTerminal(app.driver, 'clear', Key.ENTER)
  await app.driver.wait(async () => !(await screenLines(app.driver)).some((l) => l.trim() === String(COUNT)), 30000)
  await typeIntoTerminal(app.driver, 'seq 1 ' + COUNT)
  const pane = await visiblePane(app.driver)
  const started = app.driver.executeAsyncScript(`
    const [pane, want, done] = arguments;
    const area = pane.querySelector('.xterm-helper-textarea');
    area.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      const t0 = performance.now();
      const check = () => {
        const rows = [...pane.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.trim()).filter(Boolean);
        if (rows.includes(want)) done(performance.now() - t0);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, { capture: true, once: true });`, pane, String(COUNT))
  await sleep(100)
  await typeIntoTerminal(app.driver, Key.ENTER)
  const ms = await started
  await waitForLine(app.driver, (l) => l === PROMPT, 'the prompt after seq', 60000)
  return SEQ_BYTES / MB / (ms / 1000)
}

// `seq` in the shown terminal, started a second after Enter, while the other terminal tab is
// shown: from then to the moment the shell runs its next command, which it does once the page has
// taken nearly all of seq's output (the core and the pty hold only a little of it).
async function backgroundSeq() {
  const tabs = await app.driver.findElements(By.css('.term-tab'))
  const mark = path.join(process.env.HOME || '/tmp', `qv-bench-mark-${process.pid}`)
  fs.rmSync(mark, { force: true })
  await typeIntoTerminal(app.driver, `sleep 1; seq 1 ${COUNT}; date +%s%3N > ${mark}`)
  const t0 = Date.now()
  await typeIntoTerminal(app.driver, Key.ENTER)
  await tabs[1].click()
  let end
  for (;;) {
    end = fs.existsSync(mark) ? Number(fs.readFileSync(mark, 'utf8').trim()) : 0
    if (end) break
    if (Date.now() - t0 > 300000) throw new Error('the hidden terminal did not finish seq in 5 minutes')
    await sleep(50)
  }
  fs.rmSync(mark, { force: true })
  await tabs[0].click()
  await waitForLine(app.driver, (l) => l === PROMPT, 'the prompt after seq', 60000)
  return SEQ_BYTES / MB / ((end - t0 - 1000) / 1000)
}

async function setHighlight(on) {
  // Each terminal page has its own; the one shown counts.
  let button
  for (const b of await app.driver.findElements(By.xpath("//button[contains(normalize-space(), 'Highlight output')]"))) {
    if (await b.isDisplayed()) button = b
  }
  const pressed = (await button.getAttribute('aria-pressed')) === 'true'
  if (pressed !== on) await button.click()
}

// Keystroke to echo on screen, measured in the page, for `n` letters typed one at a time.
async function echoLatencies(n) {
  const pane = await visiblePane(app.driver)
  const times = []
  for (let i = 0; i < n; i++) {
    const ch = String.fromCharCode(97 + (i % 26))
    const measured = app.driver.executeAsyncScript(`
      const [pane, ch, done] = arguments;
      const area = pane.querySelector('.xterm-helper-textarea');
      const before = [...pane.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\\n');
      area.addEventListener('keydown', () => {
        const t0 = performance.now();
        const check = () => {
          const now = [...pane.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent).join('\\n');
          if (now !== before && now.includes(ch)) done(performance.now() - t0);
          else if (performance.now() - t0 > 10000) done(-1);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }, { capture: true, once: true });`, pane, ch)
    await sleep(30)
    await typeIntoTerminal(app.driver, ch)
    const ms = await measured
    if (ms >= 0) times.push(ms)
    await sleep(50)
  }
  await typeIntoTerminal(app.driver, Key.chord(Key.CONTROL, 'u'))
  return times
}

async function newTerminalTab() {
  await app.driver.findElement(By.xpath("//button[normalize-space()='New terminal']")).click()
  await sleep(500)
  await waitForLine(app.driver, (l) => l.trim() !== '', 'a prompt in the new tab')
  await typeIntoTerminal(app.driver, `PS1='${PROMPT} '`, Key.ENTER)
  await waitForLine(app.driver, (l) => l === PROMPT, 'the bench prompt')
}

test('terminal benchmarks in the real page', { timeout: 3600000 }, async () => {
  app = await startApp()
  await app.driver.manage().setTimeouts({ script: 600000 })
  await app.driver.findElement(By.css('button[aria-label^="New local terminal"]')).click()
  await waitForLine(app.driver, (l) => l.trim() !== '', 'a prompt')
  await typeIntoTerminal(app.driver, `PS1='${PROMPT} '`, Key.ENTER)
  await waitForLine(app.driver, (l) => l === PROMPT, 'the bench prompt')

  // Rendered throughput, alternating the anchor and the app in one run.
  const r = { alone4k: [], alone64k: [], localOn: [], localOff: [] }
  for (let i = 0; i < REPS; i++) {
    r.alone4k.push(xtermAlone(4096))
    r.alone64k.push(xtermAlone(65536))
    await setHighlight(true)
    r.localOn.push(await renderedSeq())
    await setHighlight(false)
    r.localOff.push(await renderedSeq())
  }
  await setHighlight(true)

  // Echo latency: idle, then in a second terminal while the first floods.
  const idle = await echoLatencies(40)
  await typeIntoTerminal(app.driver, 'yes', Key.ENTER)
  const rss0 = treeRss(app.pid)
  let peak = rss0
  const sampler = setInterval(() => { peak = Math.max(peak, treeRss(app.pid)) }, 500)
  await newTerminalTab()
  const flooded = await echoLatencies(40)
  await sleep(5000)
  clearInterval(sampler)
  // The flood stops before anything else is measured: a hidden tab keeps consuming its output.
  for (const tab of await app.driver.findElements(By.css('.term-tab'))) {
    if (await tab.isDisplayed()) { await tab.click(); break }
  }
  await typeIntoTerminal(app.driver, Key.chord(Key.CONTROL, 'c'))
  await waitForLine(app.driver, (l) => l === PROMPT, 'the prompt after the flood', 60000)
  const background = []
  for (let i = 0; i < REPS; i++) background.push(await backgroundSeq())
  const alone = await xtermAloneFlood(20)

  console.log('== rendered terminal throughput, seq 1 2000000 (MB/s)')
  console.log(`xterm.js alone, 4 KiB writes:   ${figure(r.alone4k, 'MB/s')}`)
  console.log(`xterm.js alone, 64 KiB writes:  ${figure(r.alone64k, 'MB/s')}`)
  console.log(`app, local, highlighting on:   ${figure(r.localOn, 'MB/s')}`)
  console.log(`app, local, highlighting off:  ${figure(r.localOff, 'MB/s')}`)
  console.log('== keystroke echo latency (ms)')
  console.log(`idle terminal:     median ${median(idle).toFixed(1)}, p99 ${pct(idle, 0.99).toFixed(1)} (n=${idle.length})`)
  console.log(`while another floods: median ${median(flooded).toFixed(1)}, p99 ${pct(flooded, 0.99).toFixed(1)} (n=${flooded.length})`)
  console.log(`== peak RSS of the process tree during the flood: ${(peak / 2 ** 20).toFixed(0)} MiB (before: ${(rss0 / 2 ** 20).toFixed(0)} MiB)`)
  console.log(`== a hidden tab's own output, seq 1 ${COUNT} while another tab is shown: ${figure(background, 'MB/s')}`)
  console.log(`xterm.js alone under yes for 20 s: +${(alone.growth / 2 ** 20).toFixed(0)} MiB at ${alone.rate.toFixed(2)} MB/s`)

  if (!process.env.QV_SSHD_PORT) return
  // The same on an SSH terminal.
  await app.driver.findElement(By.css('.tabbar .tb-btn.home')).click()
  await connectServer(app, {
    name: 'bench', host: '127.0.0.1', port: process.env.QV_SSHD_PORT, user: process.env.QV_TEST_USER_PW,
    password: process.env.QV_TEST_PASSWORD, hostKeys: process.env.QV_SSHD_HOSTKEY,
  })
  await openModule(app, 'Terminal')
  await waitForLine(app.driver, (l) => l.trim() !== '', 'a prompt')
  await typeIntoTerminal(app.driver, `PS1='${PROMPT} '`, Key.ENTER)
  await waitForLine(app.driver, (l) => l === PROMPT, 'the bench prompt')
  // The anchor again, alternating with these runs: the machine's load may have changed since.
  const s = { alone64k: [], on: [], off: [] }
  for (let i = 0; i < REPS; i++) {
    s.alone64k.push(xtermAlone(65536))
    await setHighlight(true)
    s.on.push(await renderedSeq())
    await setHighlight(false)
    s.off.push(await renderedSeq())
  }
  console.log(`xterm.js alone beside SSH, 64 KiB writes: ${figure(s.alone64k, 'MB/s')}`)
  console.log(`app, SSH, highlighting on:     ${figure(s.on, 'MB/s')}`)
  console.log(`app, SSH, highlighting off:    ${figure(s.off, 'MB/s')}`)
})
