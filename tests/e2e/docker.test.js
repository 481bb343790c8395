// The Docker page against a throw-away scratch server with Debian's engine (never this
// machine). Containers cannot start there, so they are made with docker create; a run from the
// form creates its container and then fails to start it, which the task log shows.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { By, until } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { openModule, waitFor } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

const ctx = scratchApp('docker-e2e', {
  prepare: (server) => {
    const r = server.ssh(`set -e
    DEBIAN_FRONTEND=noninteractive apt-get install -y docker.io >/dev/null 2>&1
    tar -C / -ch bin/dash lib/x86_64-linux-gnu/libc.so.6 lib64/ld-linux-x86-64.so.2 2>/dev/null | docker import - qvtest:1 >/dev/null
    docker create --name web -v webdata:/data qvtest:1 /bin/dash >/dev/null
    docker create --name worker qvtest:1 /bin/dash >/dev/null
    echo ready`)
    assert.equal(r.stdout.trim(), 'ready', r.stderr)
  },
})

test('docker: containers listed and filtered, logs window, a run from the form', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const ssh = (cmd) => server.ssh(cmd)
  const d = app.driver
  const { find, findX, button, type } = pageFinders(d)
  await connectScratch(app, server, 'docker')
  await openModule(app, 'Docker')
  const rows = () => d.executeScript("return [...document.querySelectorAll('.page.docker tbody tr')].map((r) => r.querySelector('td b')?.textContent)")
  await waitFor(async () => (await rows()).length === 2, 'the two containers', 30000).catch(async (err) => {
    await app.screenshot('docker-failed')
    throw err
  })
  assert.deepEqual((await rows()).sort(), ['web', 'worker'])
  await findX("//*[normalize-space()='0 of 2 running']")
  await app.screenshot('docker-containers')

  await type(await find('.page.docker input.filter'), 'WORK')
  await waitFor(async () => JSON.stringify(await rows()) === '["worker"]', 'the filtered row')
  await app.screenshot('docker-filter')

  await d.findElement(By.css('.page.docker tbody tr button[title="Logs"]')).click()
  await findX("//*[contains(@class,'modal')]//*[normalize-space()='Logs for worker']")
  await find('.modal pre.output')
  await app.screenshot('docker-logs')
  await d.findElement(By.css('.modal .modal-close')).click()

  await (await button('Run container')).click()
  // the form's controls are named by their keys
  const field = (key, tag = 'input') => find(`.modal ${tag}[id$='-${key}']`)
  await type(await field('image'), 'qvtest:1')
  await type(await field('name'), 'fromform')
  await type(await field('env', 'textarea'), 'DB_PASSWORD=hunter2')
  await type(await field('cmd'), '/bin/dash -c true')
  await app.screenshot('docker-run-form')
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Run']")).click()
  // the task log opens; the engine creates the container, then cannot start it here
  await findX("//*[contains(@class,'modal')]//*[normalize-space()='docker run qvtest:1']")
  const badge = await find('.modal .modal-header .badge.danger', 60000)
  // the text as the page holds it: WebKit's visible text reads empty while the dialog still fades in
  assert.match(await badge.getAttribute('textContent'), /^Failed/)
  await app.screenshot('docker-run-task')
  const envs = ssh("docker inspect --format '{{json .Config.Env}}' fromform").stdout
  assert.ok(JSON.parse(envs).includes('DB_PASSWORD=hunter2'), envs)
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Close']")).click()
  // the Containers sub-tab reloads with the new container
  await type(await find('.page.docker input.filter'), 'fromform')
  await waitFor(async () => JSON.stringify(await rows()) === '["fromform"]', 'the new container', 60000).catch(async (err) => {
    await app.screenshot('docker-after-run-failed')
    throw err
  })
  await app.screenshot('docker-after-run')
})

// The confirmation of a prune follows its preview: a dozen docker commands, slow on a busy machine.
const PREVIEW_MS = 60000

test('docker: a prune confirmation names what goes; Unused volumes keeps a named volume with data', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const ssh = (cmd) => server.ssh(cmd)
  const d = app.driver
  const { find, findX } = pageFinders(d)
  const r = ssh(`set -e
    docker volume create keepme >/dev/null
    echo kept > "$(docker volume inspect -f '{{.Mountpoint}}' keepme)/file"
    docker volume create`)
  const anon = r.stdout.trim()
  assert.match(anon, /^[0-9a-f]{64}$/, r.stderr)
  await (await findX("//*[contains(@class,'page') and contains(@class,'docker')]//button[normalize-space()='System & Prune']")).click()
  const card = await findX("//*[contains(@class,'card') and contains(@class,'prune')][.//*[normalize-space()='Unused volumes']]", 20000)
  await card.findElement(By.xpath(".//button[normalize-space()='Prune']")).click()
  const message = await find('.modal .dialog-message', PREVIEW_MS)
  const text = await message.getAttribute('textContent')
  assert.match(text, /^Remove anonymous volumes not used by any container\. This cannot be undone\.\n\nThis removes:\n• 1 unused anonymous volume: [0-9a-f]{64}$/)
  assert.ok(text.includes(anon) && !text.includes('keepme') && !text.includes('webdata'), text)
  await app.screenshot('docker-prune-volumes-confirm')
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Prune']")).click()
  await findX("//*[contains(@class,'modal')]//*[starts-with(normalize-space(),'docker volume rm')]", 20000)
  const done = await findX("//*[contains(concat(' ',@class,' '),' toast ')][contains(normalize-space(),'Prune complete')]", 60000)
  await d.wait(until.elementIsVisible(done), 10000)
  await app.screenshot('docker-prune-volumes-done')
  assert.equal(ssh(`cat "$(docker volume inspect -f '{{.Mountpoint}}' keepme)/file"`).stdout, 'kept\n')
  assert.equal(ssh(`docker volume inspect ${anon}`).code, 1)
  // Toasts stay over the window's bottom-right corner (the first test's failed run leaves an error
  // toast there): a click dismisses each, as a user does to reach what they cover.
  // A leaving toast slides as it fades, so a click aimed at it may land on the backdrop behind,
  // which closes the task log: only toasts still standing are clicked.
  await waitFor(async () => {
    for (const t of await d.findElements(By.css('.toasts .toast:not(.leaving)'))) await t.click().catch(() => {})
    return (await d.findElements(By.css('.toasts .toast'))).length === 0
  }, 'the toasts dismissed')
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Close']")).click()

  // System (everything) names its parts too; cancelled here
  const all = await findX("//*[contains(@class,'card') and contains(@class,'prune')][.//*[normalize-space()='System (everything)']]")
  await all.findElement(By.xpath(".//button[normalize-space()='Prune']")).click()
  const everything = await (await find('.modal .dialog-message', PREVIEW_MS)).getAttribute('textContent')
  assert.match(everything, /This removes:\n• \d+ stopped containers: /)
  assert.match(everything, /• 1 unused image: qvtest:1/)
  assert.ok(!everything.includes('keepme'), everything)
  await app.screenshot('docker-prune-everything-confirm')
  await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Cancel']")).click()
})
