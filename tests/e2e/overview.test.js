// The Overview page of the real app on the sshd fixture: live usage, the cards and the Quick
// actions rows for a sudo login and for a login without sudo; the task log streaming a task and
// cancelling it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { By, until } from 'selenium-webdriver'
import { startApp } from './harness.js'
import { openServer, waitFor, withSession } from './fixtureServer.js'

const sshd = process.env.QV_SSHD_PORT

let app
before(async () => { if (sshd) app = await startApp() })
after(async () => { await app?.stop() })

// The text of an element of the shown tab (hidden tabs keep their pages mounted).
const shownText = (css) => app.driver.executeScript(`
  const el = [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.offsetParent !== null);
  return el ? el.textContent.trim() : null;`)
const shownCount = (css) => app.driver.executeScript(
  `return [...document.querySelectorAll(${JSON.stringify(css)})].filter((e) => e.offsetParent !== null).length`)

test('overview of a sudo login: usage, cards, rows; the status reloads on return', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const d = app.driver
  await openServer(app, 'nopw', process.env.QV_TEST_USER_NOPW)
  await waitFor(async () => (await shownText('.vitals .vital .vital-value')) !== null, 'the first reading', 30000)
  assert.equal(await shownText('.vitals .vital .vital-value'), '…')
  await waitFor(async () => /^\d+\.\d%$/.test(await shownText('.vitals .vital .vital-value')), 'a CPU percentage', 15000)
  await waitFor(async () => (await shownCount('.quick-actions [data-row]')) === 10, 'the ten rows', 30000)
  const fp = execFileSync('ssh-keygen', ['-lf', process.env.QV_SSHD_HOSTKEY], { encoding: 'utf8' }).split(' ')[1]
  const cards = await d.executeScript(`return [...document.querySelectorAll('.info')].filter((e) => e.offsetParent !== null).map((e) => e.textContent)`)
  assert.equal(cards.length, 2)
  assert.ok(cards[1].includes('Host key' + fp), 'the host key is the one ssh-keygen shows')
  assert.ok(cards[1].includes(`SSH endpoint127.0.0.1:${sshd}`))
  assert.ok(cards[0].includes(`Logged in as${process.env.QV_TEST_USER_NOPW}`))
  assert.equal(await shownCount('.quick-actions .alert.warn'), 0)
  await app.screenshot('overview-sudo')

  // Leaving and coming back loads the status again: its spinner shows up.
  await d.executeScript(`
    window.__qvStatusLoads = 0;
    new MutationObserver(() => {
      if (document.querySelector('.quick-actions .card-header > .spinner')) window.__qvStatusLoads++;
    }).observe(document.body, { subtree: true, childList: true });`)
  await d.findElement(By.xpath("//nav[contains(@class,'modules')]//button[normalize-space()='Terminal']")).click()
  await d.findElement(By.xpath("//nav[contains(@class,'modules')]//button[normalize-space()='Overview']")).click()
  await waitFor(() => d.executeScript('return window.__qvStatusLoads > 0'), 'a status load after returning', 10000)
})

test('a task streams in the task log and cancels', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  const d = app.driver
  // Test-only: reach the shown tab's session through Vue's own record on the mount point, and
  // start a streamed task as a page would.
  await d.executeScript(withSession('nopw', `
    session.job('Count slowly', 'i=0; while [ $i -lt 600 ]; do i=$((i+1)); echo "line $i"; sleep 0.05; done');`))
  const log = await d.wait(until.elementLocated(By.css('pre.output.log')), 10000)
  const title = await d.executeScript(`return document.querySelector('pre.output.log').closest('[role="dialog"]').querySelector('.modal-title').textContent`)
  assert.equal(title, 'Count slowly')
  await waitFor(async () => (await log.getText()).includes('line 20'), 'streamed output', 15000)
  assert.match(await d.findElement(By.css('.modal-header .badge')).getText(), /Running/)
  await app.screenshot('joblog-running')
  await d.findElement(By.xpath("//button[normalize-space()='Cancel task']")).click()
  await waitFor(async () => (await d.findElement(By.css('.modal-header .badge')).getText()) === 'Cancelled', 'the cancelled badge', 10000)
  assert.equal((await d.findElements(By.xpath("//button[normalize-space()='Cancel task']"))).length, 0)
  await app.screenshot('joblog-cancelled')
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Close']")).click()
  await waitFor(async () => (await d.findElements(By.css('pre.output.log'))).length === 0, 'the log to close')
})

test('overview of a login without sudo names it in the notice', { skip: !sshd && 'needs the sshd fixture' }, async () => {
  await openServer(app, 'pw', process.env.QV_TEST_USER_PW)
  await waitFor(async () => (await shownCount('.quick-actions [data-row]')) === 10, 'the ten rows', 40000)
  await waitFor(async () => (await shownText('.quick-actions .alert.warn')) !== null, 'the notice', 10000)
  assert.match(await shownText('.quick-actions .alert.warn'), new RegExp(`give ${process.env.QV_TEST_USER_PW} sudo rights`))
  await app.screenshot('overview-no-sudo')
})
