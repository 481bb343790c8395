// Application updates through the real app: a local HTTPS server with a test CA publishes a
// newer build signed with a key made for this run. The app shows the Update button, the dialog
// shows the notes and the download, and installing replaces the app's file and restarts it into
// the newer build. With nothing newer published no button appears. A download under way can be
// cancelled, and closing the app during one leaves nothing beside the app's file.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import crypto from 'node:crypto'
import { spawn, execFileSync } from 'node:child_process'
import { By, until } from 'selenium-webdriver'
import { startApp, APP } from './harness.js'

const UPDATER = path.resolve(import.meta.dirname, '../updater')
const NEXT = process.env.QV_APP_NEXT
const NOTES = 'Faster transfers.\nA fix for <b>tabs</b>.'

let dir, www, keys, log, server, port
const copies = []

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const requests = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n') : [])

async function waitFor(what, check, ms) {
  const until = Date.now() + ms
  for (;;) {
    const value = check()
    if (value) return value
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

function publish(name, version, file) {
  fs.copyFileSync(file, path.join(www, name))
  const sig = path.join(dir, `${name}.minisig`)
  execFileSync('minisign', ['-S', '-s', path.join(keys, 'trusted.key'), '-m', path.join(www, name),
    '-x', sig, '-t', `quorvane ${version}`], { stdio: 'ignore' })
  return fs.readFileSync(sig, 'utf8')
}

function manifest(name, body) {
  fs.writeFileSync(path.join(www, name), JSON.stringify(body))
  return `https://127.0.0.1:${port}/${name}`
}

// A copy of the app in a folder of its own: the update replaces this file.
function appCopy() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-app-'))
  copies.push(folder)
  const exe = path.join(folder, 'quorvane')
  fs.copyFileSync(APP, exe)
  fs.chmodSync(exe, 0o755)
  return exe
}

function updaterEnv(endpoint) {
  return {
    QV_TEST_UPDATE_ENDPOINT: endpoint,
    QV_TEST_UPDATE_PUBKEY: fs.readFileSync(path.join(keys, 'trusted.pub')).toString('base64'),
    QV_TEST_UPDATE_CA_FILE: path.join(keys, 'ca.pem'),
  }
}

// Processes running `exe` (its path as the kernel reports it).
function processesOf(exe) {
  const pids = []
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === exe) pids.push(Number(entry))
    } catch { /* gone or not ours to read */ }
  }
  return pids
}

before(async () => {
  assert.ok(NEXT && fs.existsSync(NEXT), 'QV_APP_NEXT names the newer test build')
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-update-'))
  keys = path.join(dir, 'keys')
  www = path.join(dir, 'www')
  log = path.join(dir, 'requests.log')
  fs.mkdirSync(keys)
  fs.mkdirSync(www)
  execFileSync('sh', [path.join(UPDATER, 'make_keys.sh'), keys])
  server = spawn('/usr/bin/python3', [path.join(UPDATER, 'https_server.py'), www,
    path.join(keys, 'server.pem'), path.join(keys, 'server.key'), log], { stdio: ['ignore', 'pipe', 'inherit'] })
  port = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(Number(String(d).trim())))
    server.once('exit', () => reject(new Error('the HTTPS server ended')))
  })
})

after(() => {
  server?.kill('SIGTERM')
  for (const d of [dir, ...copies]) if (d) fs.rmSync(d, { recursive: true, force: true })
})

test('with nothing newer published, no Update button appears', async () => {
  const endpoint = manifest('same.json', {
    version: '0.1.0', url: `https://127.0.0.1:${port}/current`, signature: publish('current', '0.1.0', APP),
  })
  const app = await startApp({ app: appCopy(), env: updaterEnv(endpoint) })
  try {
    await waitFor('the first check', () => requests().some((l) => l.startsWith('/same.json ')), 30000)
    await sleep(500)
    const { driver } = app
    assert.equal((await driver.findElements(By.css('.tb-update'))).length, 0)
    assert.equal((await driver.findElements(By.css('[role="dialog"]'))).length, 0)
    assert.equal((await driver.findElements(By.css('.toast'))).length, 0)
  } finally {
    await app.stop()
  }
})

test('a newer signed build is shown, downloaded, put in place and restarted', async () => {
  const signature = publish('next', '0.2.0', NEXT)
  const endpoint = manifest('next.json', {
    version: '0.2.0', date: '2026-12-01T10:00:00Z', notes: NOTES, url: `https://127.0.0.1:${port}/slow/next`, signature,
  })
  const exe = appCopy()
  const app = await startApp({ app: exe, env: updaterEnv(endpoint) })
  let restarted = []
  try {
    const { driver } = app
    const [oldPid] = processesOf(exe)
    assert.ok(oldPid, 'the app runs from its copy')

    const button = await driver.wait(until.elementLocated(By.css('.tb-update')), 30000)
    assert.equal(await button.getText(), 'Update')
    assert.equal(await button.getAttribute('title'), 'Quorvane 0.2.0 is available. Click to update.')
    await app.screenshot('updater-button')

    await button.click()
    const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 5000)
    assert.equal(await dialog.getAttribute('aria-label'), 'Update available')
    // Read as the page holds it: the dialog is still fading in.
    const text = async (css) => driver.executeScript('return arguments[0].textContent', await dialog.findElement(By.css(css)))
    assert.equal(await text('.upd-version'), 'Quorvane 0.2.0')
    assert.match((await text('.upd-sub')).trim(), /^You have 0\.1\.0 · released /)
    assert.equal(await text('.upd-notes'), NOTES)
    await sleep(300)
    await app.screenshot('updater-dialog')

    await dialog.findElement(By.xpath(".//button[normalize-space()='Install and restart']")).click()
    // The server holds the download after its first MiB.
    const line = await driver.wait(until.elementLocated(By.css('.upd-progress .upd-line')), 10000)
    await driver.wait(async () => /^Downloading… 1\.0 MB of \d/.test(await line.getText()), 5000)
    const width = await driver.executeScript(
      'return document.querySelector(".upd-bar > div").style.width')
    assert.match(width, /^\d+%$/)
    await app.screenshot('updater-progress')

    // The old process ends and a new one runs from the same, now replaced, file.
    restarted = await waitFor('the restart', () => {
      const pids = processesOf(exe).filter((p) => p !== oldPid)
      return pids.length && !processesOf(exe).includes(oldPid) ? pids : null
    }, 60000)
    assert.equal(sha256(exe), sha256(NEXT))
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['quorvane'])
    // The new build checks for updates too, naming its version.
    await waitFor('a check by the new build',
      () => requests().some((l) => l === '/next.json Quorvane/0.2.0'), 30000)
    const windows = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
    assert.match(windows, /"Quorvane": \("quorvane"/)
  } finally {
    await app.stop()
    for (const pid of restarted) {
      try { process.kill(pid, 'SIGTERM') } catch { /* already gone */ }
    }
  }
})

test('a download under way can be cancelled, and closing the app during one leaves nothing', async () => {
  // Larger than the first MiB, after which the server holds the download.
  const blob = path.join(dir, 'stalled')
  fs.writeFileSync(blob, Buffer.alloc(3 << 20, 'x'))
  const signature = publish('stalled', '0.2.0', blob)
  const endpoint = manifest('stalled.json', {
    version: '0.2.0', notes: 'Held after the first MiB.', url: `https://127.0.0.1:${port}/stall/stalled`, signature,
  })
  const exe = appCopy()
  const before = sha256(exe)
  const checks = () => requests().filter((l) => l.startsWith('/stalled.json ')).length

  const startDownload = async (driver) => {
    await (await driver.wait(until.elementLocated(By.css('.tb-update')), 30000)).click()
    const dialog = await driver.wait(until.elementLocated(By.css('[role="dialog"]')), 5000)
    await dialog.findElement(By.xpath(".//button[normalize-space()='Install and restart']")).click()
    const line = await driver.wait(until.elementLocated(By.css('.upd-progress .upd-line')), 10000)
    await driver.wait(async () => /^Downloading… 1\.0 MB of 3\.0 MB/.test(await line.getText()), 10000)
    return dialog
  }

  let app = await startApp({ app: exe, env: updaterEnv(endpoint) })
  try {
    const { driver } = app
    const dialog = await startDownload(driver)
    await app.screenshot('updater-cancel')
    const checked = checks()
    await dialog.findElement(By.xpath(".//button[normalize-space()='Cancel']")).click()
    await driver.wait(until.stalenessOf(dialog), 10000)
    // A fresh check brings the offer back.
    await waitFor('a check after the cancel', () => checks() > checked, 30000)
    await driver.wait(until.elementLocated(By.css('.tb-update')), 30000)
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['quorvane'])

    await startDownload(driver)
    const [pid] = processesOf(exe)
    await app.stop()
    await waitFor('the app to end', () => !processesOf(exe).includes(pid), 30000)
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['quorvane'])
    assert.equal(sha256(exe), before)

    const started = checks()
    app = await startApp({ app: exe, env: updaterEnv(endpoint) })
    await waitFor('the next start to check', () => checks() > started, 30000)
    assert.deepEqual(fs.readdirSync(path.dirname(exe)), ['quorvane'])
    assert.equal(sha256(exe), before)
  } finally {
    await app.stop()
  }
})
