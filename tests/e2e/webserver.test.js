// The Web server page against a throw-away scratch server with nginx (never this machine).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { execFileSync, spawnSync } from 'node:child_process'
import { fileURLToPath } from 'node:url'
import { By, until } from 'selenium-webdriver'
import { startApp } from './harness.js'
import { connectServer, openModule, waitFor } from './connect.js'

const here = path.dirname(fileURLToPath(import.meta.url))
const SCRATCH = process.env.QV_SCRATCH_SCRIPT || path.resolve(here, '../../../shared/testbed/scratch-server.sh')
const available = process.getuid?.() === 0 && fs.existsSync(SCRATCH)
const name = `e2e-web-${process.pid}`

let app, env
before(async () => {
  if (!available) return
  const out = execFileSync('bash', [SCRATCH, 'start', name], { encoding: 'utf8' })
  env = Object.fromEntries([...out.matchAll(/^export (SCRATCH_\w+)=(.*)$/gm)].map((m) => [m[1], m[2].replace(/^"(.*)"$/, '$1')]))
  const ssh = (cmd) => spawnSync('ssh', ['-i', env.SCRATCH_KEY, '-o', `UserKnownHostsFile=${env.SCRATCH_KNOWN_HOSTS}`,
    '-o', 'StrictHostKeyChecking=yes', '-o', 'BatchMode=yes', `root@${env.SCRATCH_HOST}`, cmd], { encoding: 'utf8' })
  const r = ssh('DEBIAN_FRONTEND=noninteractive apt-get install -y nginx >/dev/null 2>&1 && systemctl is-active nginx')
  assert.equal(r.stdout.trim(), 'active', r.stderr)
  app = await startApp()
})
after(async () => {
  await app?.stop()
  if (env) spawnSync('bash', [SCRATCH, 'stop', name])
})

test('web server: the nginx card, the Test config window and Reload', { skip: !available && 'needs root and the scratch server' }, async () => {
  const d = app.driver
  await connectServer(app, {
    name: 'web', host: env.SCRATCH_HOST, port: env.SCRATCH_PORT, user: 'root', keyPath: env.SCRATCH_KEY, hostKeys: env.SCRATCH_KNOWN_HOSTS,
  })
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
