// Starts the real app under WebKitWebDriver (inside the Xvfb display that run.sh provides) and
// gives a selenium driver for it, plus helpers to call the core through the page's bridge.
import { spawn } from 'node:child_process'
import net from 'node:net'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { Builder, By, WebElement, WebElementPromise, until } from 'selenium-webdriver'

export const APP = process.env.QV_APP
export const ARTIFACTS = process.env.QV_ARTIFACTS || path.join(os.tmpdir(), 'quorvane-e2e')

// A control held disabled (a page still loading, a form not yet valid) takes a click without a
// word and does nothing, and the test then waits for what never comes. A person waits until the
// control is usable; so does every click here, and one that stays disabled fails as such.
const click = WebElement.prototype.click
WebElement.prototype.click = async function () {
  await this.getDriver().wait(() => this.isEnabled(), 20000, 'a disabled control to become usable')
  return click.call(this)
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
    srv.on('error', reject)
  })
}

async function waitForPort(port, ms) {
  const until = Date.now() + ms
  while (Date.now() < until) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true) })
      s.on('error', () => resolve(false))
    })
    if (ok) return
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`)
}

// A fresh HOME and data directory for one app instance; `env` adds or overrides variables.
export function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-home-'))
  fs.mkdirSync(path.join(home, '.local', 'share'), { recursive: true })
  return home
}

// Parent pid of every process now running, read from /proc.
function parentPids() {
  const parents = new Map()
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const status = fs.readFileSync(`/proc/${name}/status`, 'utf8')
      parents.set(Number(name), Number(/^PPid:\s+(\d+)/m.exec(status)[1]))
    } catch { /* gone meanwhile */ }
  }
  return parents
}

// Every process below `pid`, nearest first.
export function descendants(pid) {
  const parents = parentPids()
  const out = []
  const queue = [pid]
  while (queue.length) {
    const p = queue.shift()
    for (const [child, parent] of parents) {
      if (parent === p) {
        out.push(child)
        queue.push(child)
      }
    }
  }
  return out
}

// Resident memory of the process and everything below it, in bytes.
export function treeRss(root) {
  return treeRssByProcess(root).reduce((sum, p) => sum + p.rss, 0)
}

// The RSS of each process of the tree: [{pid, name, rss}].
export function treeRssByProcess(root) {
  const out = []
  for (const pid of [root, ...descendants(root)]) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8')
      const m = /VmRSS:\s+(\d+) kB/.exec(status)
      if (m) out.push({ pid, name: /Name:\s+(\S+)/.exec(status)?.[1] ?? '?', rss: Number(m[1]) * 1024 })
    } catch { /* gone meanwhile */ }
  }
  return out
}

// `app` runs another copy of the app than QV_APP.
export async function startApp({ env = {}, home = tempHome(), app = APP } = {}) {
  if (!app) throw new Error('QV_APP is not set')
  const port = await freePort()
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''
  driverProc.stderr.on('data', (d) => { stderr += d })
  let driver
  try {
    await waitForPort(port, 15000)
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: path.basename(app),
        'webkitgtk:browserOptions': { binary: app, args: ['--automation'] },
      })
      .build()
  } catch (err) {
    driverProc.kill('SIGTERM')
    throw new Error(`${err.message}\n${stderr}`)
  }
  await driver.manage().setTimeouts({ script: 30000 })
  // WebKit's driver finds nodes by script and then makes handles for them; a node the page
  // removes in between fails the whole lookup as "stale". A fresh lookup cannot be stale, so it
  // is asked again (every wait on an element and every lookup from the driver goes through here).
  const again = async (lookup) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await lookup()
      } catch (err) {
        if (err.name !== 'StaleElementReferenceError' || attempt === 5) throw err
      }
    }
  }
  const findElements = driver.findElements.bind(driver)
  const findElement = driver.findElement.bind(driver)
  driver.findElements = (locator) => again(() => findElements(locator))
  driver.findElement = (locator) => new WebElementPromise(driver, again(() => findElement(locator)))
  // The session opens once the window exists, not once the page has mounted; on a busy machine
  // a test's first lookup would otherwise race the front end's start.
  try {
    await driver.wait(until.elementLocated(By.css('#app > *')), 30000)
  } catch (err) {
    try { await driver.quit() } catch { /* already gone */ }
    driverProc.kill('SIGTERM')
    throw new Error(`the page did not mount within 30 s: ${err.message}\n${stderr}`)
  }
  return {
    driver,
    home,
    // The driver's process: the app and its WebKit processes run below it.
    pid: driverProc.pid,
    // The app's own process: the driver's child running the binary.
    appPid() {
      const target = fs.realpathSync(app)
      return descendants(driverProc.pid).find((p) => {
        try { return fs.readlinkSync(`/proc/${p}/exe`) === target } catch { return false }
      })
    },
    // Calls a core command through the page's own bridge; resolves {ok, value}.
    async invoke(cmd, args) {
      return driver.executeAsyncScript(
        `const [cmd, args, done] = arguments;
         window.__QV__.invoke(cmd, args).then((v) => done({ ok: true, value: v }),
                                                (e) => done({ ok: false, value: e }));`,
        cmd, args)
    },
    async screenshot(name) {
      fs.mkdirSync(ARTIFACTS, { recursive: true })
      const png = await driver.takeScreenshot()
      const file = path.join(ARTIFACTS, `${name}.png`)
      fs.writeFileSync(file, png, 'base64')
      return file
    },
    async stop() {
      try { await driver.quit() } catch { /* the app may be gone already */ }
      driverProc.kill('SIGTERM')
      await new Promise((r) => { if (driverProc.exitCode !== null) r(); else driverProc.on('exit', r) })
      return stderr
    },
  }
}

// Polls `fn` until it answers true; fails naming `what` after `ms`. WebKit's driver reports an
// element that leaves the page between being found and being handed back as stale, even from a
// plain lookup; the page is still changing then, so that counts as "not yet".
export async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      if (await fn()) return
    } catch (err) {
      if (err.name !== 'StaleElementReferenceError' || Date.now() > end) throw err
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

// Element lookups that the page tests share: wait up to `ms` for a CSS or XPath match, a button
// by its text, and typing into a cleared field (an element, or the CSS that finds it).
export function pageFinders(d) {
  const find = (css, ms = 20000) => d.wait(until.elementLocated(By.css(css)), ms)
  const findX = (xpath, ms = 20000) => d.wait(until.elementLocated(By.xpath(xpath)), ms)
  const button = (text, within = '', ms = 20000) => findX(`${within}//button[normalize-space()='${text}']`, ms)
  const type = async (field, text) => {
    const el = typeof field === 'string' ? await find(field) : field
    await el.clear()
    await el.sendKeys(text)
  }
  return { find, findX, button, type }
}
