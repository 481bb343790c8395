// The SSH and power quick actions of the real app on one scratch server, in the order a user
// would take them: move sshd to another port through the port dialog, tighten the login policy,
// install fail2ban, then reboot the server for real and watch the tab come back on the new port.
// Each step builds on the one before (the saved port, the jail's port line, the reconnect).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { By } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { withSession } from './fixtureServer.js'
import { connectScratch, scratchApp, scratchSkip as skip } from './scratchApp.js'

const NAME = 'scratch'
const NEW_PORT = 2222

const ctx = scratchApp('sshq-e2e')
let app, server, d, find, findX, button, type
// The steps' shared view of the file's app and server, once its hooks have started them.
function attach() {
  ;({ app, server } = ctx)
  d = app.driver
  ;({ find, findX, button, type } = pageFinders(d))
}

const shot = (name) => app.screenshot('sshquick-' + name)
// Text of an element as the page has it: a modal's fade-in may still hide it from getText().
const text = async (el) => (await el.getAttribute('textContent')).replace(/\s+/g, ' ')
const dialog = (title, ms) => find(`div[role="dialog"][aria-label="${title}"]`, ms)
const toast = (text, ms = 30000) => findX(`//div[contains(@class,'toast')][contains(normalize-space(),'${text}')]`, ms)
const rowButton = (id, ms = 60000) => find(`.quick-actions [data-row="${id}"] button:not([disabled])`, ms)
const session = () => d.executeScript(withSession(NAME, 'return session && { status: session.status, error: session.error, port: session.profile.port }'))
const savedPort = () => {
  const file = path.join(app.home, '.local', 'share', 'com.brendle.quorvane', 'servers.json')
  return JSON.parse(fs.readFileSync(file, 'utf8')).find((s) => s.name === NAME).port
}
const sshdSays = (key) => server.sh(`sshd -T | grep -i '^${key} ' | cut -d' ' -f2 | sort -n | tr '\\n' ' '`).trim()

// Runs a step; when it fails, keeps a screenshot and prints the toasts and the tab's state.
async function step(name, body) {
  attach()
  try {
    await body()
  } catch (e) {
    await shot(name + '-failed')
    const toasts = await d.executeScript("return [...document.querySelectorAll('.toast')].map((t) => t.textContent)")
    console.log(name, 'failed; toasts:', toasts, 'session:', await session())
    throw e
  }
}

test('port change through the dialog: done, profile saved, tab still connected', { skip }, () => step('port', async () => {
  await connectScratch(app, server, NAME)

  await (await rowButton('port')).click()
  const dlg = await dialog('Change SSH port')
  assert.match(await text(dlg), /sshd listens on ?22(?!\d)/)
  await type(await find('#ssh-new-port'), String(NEW_PORT))
  await (await button('Change port')).click()
  const finish = await button(`Finish: use only ${NEW_PORT}`, '', 60000)
  assert.match(await text(dlg), new RegExp(`Login on port ${NEW_PORT} works`))
  assert.equal(sshdSays('port'), `22 ${NEW_PORT}`)
  await shot('port-tested')
  await finish.click()
  await d.wait(async () => /sshd now listens on port 2222\. The saved server was updated\./.test(await text(dlg)), 60000)
  await shot('port-done')

  assert.equal(savedPort(), NEW_PORT)
  server.port = NEW_PORT // the test's own logins follow sshd from here on
  assert.equal(sshdSays('port'), String(NEW_PORT))
  assert.equal(server.ssh('true', { port: 22 }).code, 255, 'port 22 no longer answers')
  const s = await session()
  assert.equal(s.status, 'connected')
  assert.equal(s.port, NEW_PORT)
  await (await button('Close', "//footer[contains(@class,'modal-footer')]")).click()
  // the card reloads its status over the same connection and shows the new port
  const portRow = () => d.executeScript(`return document.querySelector('.quick-actions [data-row="port"] .qa-value').textContent.trim()`)
  await d.wait(async () => (await portRow()) === String(NEW_PORT), 60000, 'the port row shows the new port')
}))

test('login policy: keys only, verified by a fresh login', { skip }, () => step('login', async () => {
  await (await rowButton('login')).click()
  const form = await dialog('SSH login security')
  await d.executeScript(`
    const s = arguments[0].querySelector('select');
    s.value = 'prohibit-password';
    s.dispatchEvent(new Event('change'));`, form)
  const passwords = await form.findElement(By.css('input[type="checkbox"]'))
  if (await passwords.isSelected()) await passwords.click()
  await shot('login-form')
  await (await form.findElement(By.css('.modal-footer button.btn-primary'))).click()
  await toast('Verified: this app can still log in', 60000)
  await shot('login-verified')
  assert.equal(sshdSays('passwordauthentication'), 'no')
  assert.equal(sshdSays('permitrootlogin'), 'without-password')
  assert.match(server.sh('head -1 /etc/ssh/sshd_config'), /^# BEGIN quorvane auth$/m)
  assert.equal((await session()).status, 'connected')
}))

test('fail2ban installed and enabled from its dialog', { skip }, () => step('fail2ban', async () => {
  await (await rowButton('f2b')).click()
  const dlg = await dialog('Fail2ban (SSH brute-force protection)')
  assert.equal(await text(await dlg.findElement(By.css('[data-test="badge"]'))), 'not installed')
  assert.match(await text(dlg), new RegExp(`Watches SSH port\\(s\\) ${NEW_PORT}\\.`))
  await (await dlg.findElement(By.xpath(".//button[normalize-space()='Install & enable']"))).click()
  await toast('fail2ban protects SSH now', 240000)
  await d.wait(async () => (await text(await dlg.findElement(By.css('[data-test="badge"]')))) === 'active', 10000)
  await d.wait(async () => /banned now/.test(await text(dlg)), 30000)
  await shot('fail2ban-active')
  assert.match(server.sh('fail2ban-client status sshd'), /Currently banned:\s*0/)
  const jail = server.sh('cat /etc/fail2ban/jail.d/quorvane-sshd.conf')
  assert.match(jail, new RegExp(`^port     = ${NEW_PORT}$`, 'm'))
  assert.match(jail, /^backend  = systemd$/m)
  await (await dlg.findElement(By.xpath(".//footer//button[normalize-space()='Close']"))).click()
  assert.equal((await session()).status, 'connected')
}))

test('reboot now: the tab waits, reconnects on the saved port and names the server back online', { skip }, () => step('reboot', async () => {
  const bootBefore = server.sh('cat /proc/sys/kernel/random/boot_id').trim()
  await (await rowButton('power')).click()
  const dlg = await dialog('Reboot / shut down')
  const confirm = await dlg.findElement(By.css('[data-test="confirm"]'))
  assert.equal((await text(confirm)).trim(), 'Reboot now')
  await confirm.click()
  await toast(`${NAME} is rebooting. This tab reconnects automatically.`, 10000)
  await findX("//*[contains(@class,'conn-error')][normalize-space()='Server is rebooting. Reconnecting automatically…']", 20000)
  await shot('reboot-waiting')
  await toast(`${NAME} is back online`, 120000)
  await shot('reboot-back')
  const s = await session()
  assert.equal(s.status, 'connected')
  assert.notEqual(server.sh('cat /proc/sys/kernel/random/boot_id').trim(), bootBefore)
  // the page works again over the new connection
  await rowButton('port', 30000)
  assert.match(server.sh('systemctl is-active fail2ban'), /^active$/m)
}))
