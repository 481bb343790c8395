// The Processes page of a server tab, against the sshd fixture on this machine: it only reads
// the process and socket lists here, and signals a sleep that the test itself started.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn, execFileSync } from 'node:child_process'
import { By, until } from 'selenium-webdriver'
import { startApp } from './harness.js'
import { connectServer, openModule, waitFor } from './connect.js'

const sshd = process.env.QV_SSHD_PORT
const user = process.env.QV_TEST_USER_NOPW

let app, sleeper
before(async () => {
  if (!sshd) return
  const uid = execFileSync('id', ['-u', user], { encoding: 'utf8' }).trim()
  // the login's own process: signalled without sudo
  sleeper = spawn('setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', 'sleep', '7777', '1'], { stdio: 'ignore' })
  app = await startApp()
})
after(async () => {
  await app?.stop()
  if (sleeper && sleeper.exitCode === null && sleeper.signalCode === null) sleeper.kill('SIGKILL')
})

test('processes: filter by pid, send a signal, services and the ports pid link', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const d = app.driver
  await connectServer(app, { name: 'procs', host: '127.0.0.1', port: sshd, user, password: process.env.QV_TEST_PASSWORD, hostKeys: process.env.QV_SSHD_HOSTKEY })
  await openModule(app, 'Processes')
  const filter = await d.wait(until.elementLocated(By.css('input.filter')), 10000)
  await d.wait(until.elementLocated(By.css('table.procs tbody tr')), 20000)
  await filter.sendKeys(String(sleeper.pid))
  // read in the page: the table redraws every 3 s
  const rowTexts = () => d.executeScript("return [...document.querySelectorAll('table.procs tbody tr')].map((r) => r.textContent)")
  await waitFor(async () => (await rowTexts()).length === 1, 'the one row of the pid')
  assert.match((await rowTexts())[0], /sleep 7777 1/)
  const row = await d.findElement(By.css('table.procs tbody tr'))
  await app.screenshot('processes-filter')

  const exited = new Promise((r) => sleeper.on('exit', (code, signal) => r(signal)))
  await row.findElement(By.css('button[title="Send signal…"]')).click()
  const select = await d.wait(until.elementLocated(By.css('.modal select')), 10000)
  assert.equal(await select.getAttribute('value'), 'TERM')
  await app.screenshot('processes-signal')
  await d.findElement(By.css('.modal-footer button.btn-primary')).click()
  assert.equal(await exited, 'SIGTERM')
  await d.wait(until.elementLocated(By.xpath("//*[contains(text(),'Sent SIGTERM to')]")), 10000)
  await waitFor(async () => (await rowTexts()).length === 0, 'the ended process to leave the table', 10000)

  // no systemd as PID 1 on this machine
  await d.findElement(By.xpath("//div[contains(@class,'subtabs')]/button[contains(.,'Services')]")).click()
  await d.wait(until.elementLocated(By.xpath("//*[normalize-space()='systemd not available']")), 10000)
  assert.equal(await filter.getAttribute('value'), '')
  await app.screenshot('processes-services')

  await d.findElement(By.xpath("//div[contains(@class,'subtabs')]/button[contains(.,'Listening ports')]")).click()
  const link = await d.wait(until.elementLocated(By.xpath(`//tr[td[2][normalize-space()='${sshd}']]//a`)), 20000)
  const pid = await link.getText()
  await d.wait(until.elementIsVisible(link), 10000)
  await app.screenshot('processes-ports')
  await link.click()
  await waitFor(async () => (await filter.getAttribute('value')) === pid, 'the pid filter')
  await waitFor(async () => (await rowTexts()).length === 1, 'the sshd row')
  assert.match((await rowTexts())[0], /sshd/)
  await app.screenshot('processes-pid-link')
})
