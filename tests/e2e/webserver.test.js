// The Web server page against a throw-away scratch server with nginx (never this machine).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By, until } from 'selenium-webdriver'
import { openModule, waitFor } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const ctx = scratchApp('web-e2e', {
  prepare(server) {
    const r = server.ssh('DEBIAN_FRONTEND=noninteractive apt-get install -y nginx >/dev/null 2>&1 && systemctl is-active nginx')
    assert.equal(r.stdout.trim(), 'active', r.stderr)
  },
})

test('web server: the nginx card, the Test config window and Reload', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  await connectScratch(app, server, 'web')
  await openModule(app, 'Web server')
  // read in the page: the header's parts are separate elements
  const headers = () => d.executeScript("return [...document.querySelectorAll('.card.server .card-header')].map((h) => h.textContent.replace(/\\s+/g, ' ').trim())")
  await waitFor(async () => (await headers()).some((h) => h.startsWith('Nginx')), 'the Nginx card', 30000).catch(async (err) => {
    await app.screenshot('webserver-failed')
    throw err
  })
  assert.match((await headers()).find((h) => h.startsWith('Nginx')), /^Nginx\s*v1\.22\.\d+\s*active\s*boot: enabled$/)
  const card = await d.findElement(By.css('.card.server'))
  await app.screenshot('webserver-card')

  await card.findElement(By.xpath(".//button[normalize-space()='Test config']")).click()
  const out = await d.wait(until.elementLocated(By.css('.modal pre.output')), 20000)
  await waitFor(async () => /Exit code: 0 \(OK\)/.test(await out.getAttribute('textContent')), 'the test report')
  assert.match(await out.getAttribute('textContent'), /syntax is ok/)
  await app.screenshot('webserver-test-config')
  await d.findElement(By.css('.modal .modal-close')).click()

  await card.findElement(By.xpath(".//button[normalize-space()='Reload']")).click()
  await d.wait(until.elementLocated(By.xpath("//*[contains(text(),'Nginx: reload done')]")), 20000)
  await app.screenshot('webserver-reload')
})

test('web server: a reload nginx refuses for a busy port is reported, and a restart refused', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  server.sh(`printf '[Socket]\\nListenStream=8080\\nAccept=yes\\n' >/etc/systemd/system/hold8080.socket
    printf '[Service]\\nExecStart=/bin/cat\\nStandardInput=socket\\n' >/etc/systemd/system/hold8080@.service
    systemctl daemon-reload && systemctl start hold8080.socket
    echo 'server { listen 8080; }' >/etc/nginx/sites-enabled/busy
    DEBIAN_FRONTEND=noninteractive apt-get install -y curl >/dev/null 2>&1`)
  const card = await d.findElement(By.css('.card.server'))
  await card.findElement(By.xpath(".//button[normalize-space()='Reload']")).click()
  const refused = await d.wait(until.elementLocated(By.xpath("//*[contains(concat(' ',@class,' '),' toast ')][contains(normalize-space(),'nginx refused the new configuration')]")), 30000)
  await d.wait(until.elementIsVisible(refused), 10000)
  assert.match(await refused.getAttribute('textContent'), /keeps the old one: bind\(\) to 0\.0\.0\.0:8080 failed \(98: Address already in use\)/)
  await app.screenshot('webserver-reload-refused')

  await card.findElement(By.xpath(".//button[normalize-space()='Restart']")).click()
  const cancelled = await d.wait(until.elementLocated(By.xpath("//*[contains(concat(' ',@class,' '),' toast ')][contains(normalize-space(),'Restart cancelled')]")), 30000)
  await d.wait(until.elementIsVisible(cancelled), 10000)
  assert.match(await cancelled.getAttribute('textContent'), /port 8080 \(held by systemd\); Nginx would stop and not start again\. Reload keeps the running server\./)
  await app.screenshot('webserver-restart-refused')
  assert.equal(server.ssh('curl -s -o /dev/null -w "%{http_code}" http://127.0.0.1/').stdout, '200')
})
