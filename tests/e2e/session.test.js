// A server from the form to a connected tab, against the real sshd and keyring fixtures.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { execFileSync, spawnSync } from 'node:child_process'
import { By, Key, until } from 'selenium-webdriver'
import { startApp } from './harness.js'

const sshd = process.env.QV_SSHD_PORT
const dataDir = (home) => path.join(home, '.local', 'share', 'com.brendle.quorvane')

// Established client connections to the fixture's sshd.
function sshdConnections() {
  const out = execFileSync('ss', ['-Htn', 'state', 'established', `( dport = :${sshd} )`], { encoding: 'utf8' })
  return out.split('\n').filter((l) => l.trim()).length
}

async function waitFor(fn, what, ms = 20000) {
  const until_ = Date.now() + ms
  for (;;) {
    if (await fn()) return
    if (Date.now() > until_) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 150))
  }
}

let app
before(async () => { if (sshd) app = await startApp() })
after(async () => { await app?.stop() })

test('add a server, trust its host key and connect; closing the tab disconnects', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const d = app.driver
  await d.findElement(By.xpath("//button[normalize-space()='Add server']")).click()
  const type = async (id, text) => {
    const el = await d.wait(until.elementLocated(By.id(id)), 10000)
    await el.clear()
    await el.sendKeys(text)
  }
  await type('sf-name', 'fixture')
  await type('sf-host', '127.0.0.1')
  await type('sf-port', sshd)
  await type('sf-user', process.env.QV_TEST_USER_PW)
  await type('sf-password', process.env.QV_TEST_PASSWORD)
  await d.findElement(By.css('button.save')).click()

  const row = await d.wait(until.elementLocated(By.xpath("//div[contains(@class,'srow')][.//div[normalize-space()='fixture']]")), 10000)
  await app.screenshot('server-list')
  const file = fs.readFileSync(path.join(dataDir(app.home), 'servers.json'), 'utf8')
  assert.ok(!file.includes(process.env.QV_TEST_PASSWORD), 'the password stays out of servers.json')
  const id = JSON.parse(file)[0].id
  const stored = spawnSync('secret-tool', ['lookup', 'service', 'com.brendle.quorvane', 'username', `${id}:password`, 'target', 'default'], { encoding: 'utf8' })
  assert.equal(stored.stdout, process.env.QV_TEST_PASSWORD)

  // The trust prompt is read at the window's minimum size, where it is narrowest.
  const fullSize = await d.manage().window().getRect()
  await d.manage().window().setRect({ x: 0, y: 0, width: 960, height: 600 })
  await d.wait(async () => (await d.executeScript('return window.innerWidth')) <= 960, 5000)
  await app.driver.executeScript('arguments[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))', row)
  // The host key is new: the trust prompt names its fingerprint, whole and in view.
  const fp = execFileSync('ssh-keygen', ['-lf', process.env.QV_SSHD_HOSTKEY], { encoding: 'utf8' }).split(' ')[1]
  const prompt = await d.wait(until.elementLocated(By.css('.dialog-message')), 20000)
  await d.wait(async () => (await prompt.getAttribute('textContent')).includes(fp), 5000).catch(async (err) => {
    await app.screenshot('host-key-prompt-failed')
    throw err
  })
  await app.screenshot('host-key-prompt')
  // Behind the prompt the tab waits for the answer: no failure, no red dot, no marker text.
  const behind = await d.executeScript(`return {
    conn: document.querySelector('.conn')?.textContent || '',
    dots: document.querySelectorAll('.tab-dot').length,
    body: document.body.textContent }`)
  assert.match(behind.conn, /Waiting for you to confirm the host key of 127\.0\.0\.1/)
  assert.doesNotMatch(behind.conn, /Connection failed|Reconnect/)
  assert.equal(behind.dots, 0)
  assert.doesNotMatch(behind.body, /UNKNOWN_HOST_KEY/)
  const layout = await d.executeScript(`
    const modal = document.querySelector('.modal')
    const box = modal.getBoundingClientRect()
    const mono = [...modal.querySelectorAll('.dialog-message .mono')]
    return {
      scrolls: [...modal.querySelectorAll('*'), modal].filter((e) => e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0).map((e) => e.className),
      mono: mono.map((e) => e.textContent),
      monoInside: mono.every((e) => [...e.getClientRects()].every((r) => r.left >= box.left && r.right <= box.right)),
      font: mono.length ? getComputedStyle(mono[0]).fontFamily : '',
    }`)
  assert.deepEqual(layout.scrolls, [], 'no element of the dialog scrolls sideways')
  assert.deepEqual(layout.mono, [fp])
  assert.ok(layout.monoInside, 'the fingerprint lies inside the dialog')
  assert.match(layout.font, /monospace/)
  await d.findElement(By.css('.modal-footer button.btn-primary')).click()
  await d.manage().window().setRect({ x: 0, y: 0, width: fullSize.width, height: fullSize.height })

  const known = JSON.parse(fs.readFileSync(path.join(dataDir(app.home), 'known_hosts.json'), 'utf8'))
  assert.equal(known[`127.0.0.1:${sshd}`], fp)
  const os = await d.wait(until.elementLocated(By.css('.os')), 30000).catch(async (err) => {
    await app.screenshot('connect-failed')
    throw err
  })
  const osName = () => os.getAttribute('textContent')
  await d.wait(async () => (await osName()).trim() !== '', 10000)
  assert.match(await osName(), /Debian|Linux/)
  assert.equal(sshdConnections(), 1)
  await app.screenshot('connected-workspace')

  // The server's terminal page runs a shell on the same connection.
  await d.findElement(By.xpath("//*[normalize-space()='Terminal']/ancestor-or-self::button[1]")).click()
  await d.wait(async () => (await d.findElements(By.css('.term-pane .xterm-rows'))).length > 0, 20000)
  const lines = () => d.executeScript(`
    const pane = [...document.querySelectorAll('.term-pane')].find((p) => p.offsetParent !== null);
    return pane ? [...pane.querySelectorAll('.xterm-rows > div')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) : [];`)
  await d.wait(async () => (await lines()).some((l) => l.trim() !== ''), 20000)
  const pane = await d.executeScript(`return [...document.querySelectorAll('.term-pane')].find((p) => p.offsetParent !== null)`)
  await pane.findElement(By.css('.xterm-helper-textarea')).sendKeys('echo answer-$((6*7))', Key.ENTER)
  await d.wait(async () => (await lines()).includes('answer-42'), 20000).catch(async (err) => {
    await app.screenshot('server-terminal-failed')
    throw err
  })
  assert.equal(sshdConnections(), 1, 'the terminal shares the tab\'s connection')
  await app.screenshot('server-terminal')

  // Closing the tab ends the connection.
  const tab = await d.findElement(By.css('.tab.active'))
  await d.actions().move({ origin: tab }).perform()
  await tab.findElement(By.css('.tab-close')).click()
  await waitFor(() => sshdConnections() === 0, 'the connection to close')
})
