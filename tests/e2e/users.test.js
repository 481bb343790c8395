// The Users page of the real app on a scratch server: create an account with a key, see it
// listed with its badge, add and remove a key in its SSH-key editor, delete it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { By, until } from 'selenium-webdriver'
import { pageFinders } from './harness.js'
import { openModule } from './connect.js'
import { connectScratch, scratchApp, scratchSkip } from './scratchApp.js'

let tmp
before(() => {
  if (scratchSkip) return
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-users-'))
  for (const k of ['a', 'b']) spawnSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', `${k}@e2e`, '-f', path.join(tmp, k)])
})
after(() => {
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true })
})
const ctx = scratchApp('users-e2e')

const pub = (k) => fs.readFileSync(path.join(tmp, k + '.pub'), 'utf8').trim()

test('create a user with a key, edit its keys and delete it', { skip: scratchSkip }, async () => {
  const { app, server } = ctx
  const d = app.driver
  const shot = (name) => app.screenshot('users-' + name)
  const { find, type } = pageFinders(d)
  const rowFor = (name) => `tr[data-user="${name}"]`
  const gone = (css) => d.wait(async () => (await d.findElements(By.css(css))).length === 0, 20000)

  try {
    await connectScratch(app, server)
    await openModule(app, 'Users')
    await find(rowFor('root'), 30000)

    // a new account with a key and no password: listed as "key only"
    await (await find('button.create-user')).click()
    await type('#uf-name', 'e2euser')
    await type('#uf-key', pub('a'))
    await shot('create-form')
    await d.findElement(By.css('.modal-footer button.save')).click()
    const user = await find(rowFor('e2euser'))
    await d.wait(async () => (await user.getText()).includes('key only'), 20000)
    assert.equal(server.sh('cat /home/e2euser/.ssh/authorized_keys'), pub('a') + '\n')
    await shot('listed')

    // the key editor: add a second key, remove the first
    await user.findElement(By.css('button[aria-label="SSH keys"]')).click()
    await d.wait(async () => (await d.findElements(By.css('.key'))).length === 1, 20000)
    await type('#sk-add', pub('b'))
    await d.findElement(By.css('.modal-footer button.add')).click()
    await d.wait(async () => (await d.findElements(By.css('.key'))).length === 2, 20000)
    await shot('keys')
    await (await d.findElements(By.css('.key .btn-danger')))[0].click()
    const confirm = await find('.modal-footer button.btn-danger')
    await confirm.click()
    await d.wait(async () => (await d.findElements(By.css('.key'))).length === 1, 20000)
    assert.equal(server.sh('cat /home/e2euser/.ssh/authorized_keys'), pub('b') + '\n')
    await d.findElement(By.xpath("//footer[contains(@class,'modal-footer')]//button[normalize-space()='Close']")).click()
    await gone('.key')

    // delete it from the row's menu
    await (await find(rowFor('e2euser'))).findElement(By.css('button[aria-label="More"]')).click()
    await (await d.wait(until.elementLocated(By.xpath("//div[contains(@class,'ctx-menu')]//button[normalize-space()='Delete…']")), 10000)).click()
    const del = await find('.modal-footer button.btn-danger')
    await shot('delete-dialog')
    await del.click()
    await gone(rowFor('e2euser'))
    assert.equal(server.ssh('getent passwd e2euser').code, 2)
    await shot('deleted')
  } catch (err) {
    await shot('failed')
    throw err
  }
})
