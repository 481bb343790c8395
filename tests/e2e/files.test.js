// The Files page of the real app against the sshd fixture, which runs on this machine: what the
// page does to the test user's files is checked on disk. Two profiles (two ports of the same
// server) give two tabs for pasting between servers.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { By, Key, until } from 'selenium-webdriver'
import { startApp } from './harness.js'

const port1 = process.env.QV_SSHD_PORT
const port2 = process.env.QV_SSHD_PORT2
const user = process.env.QV_TEST_USER_NOPW
const home = user ? `/home/${user}` : ''
const work = `${home}/e2e-files-${process.pid}`

let app
let d

async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms
  for (;;) {
    try {
      if (await fn()) return
    } catch {
      // the page may be redrawing; ask again
    }
    if (Date.now() > end) {
      await app.screenshot('files-timeout-' + what.replace(/[^a-z0-9]+/gi, '-').slice(0, 40))
      throw new Error(`timed out waiting for ${what}`)
    }
    await new Promise((r) => setTimeout(r, 150))
  }
}

const exists = (p) => fs.existsSync(p)

// The Files page of the tab shown.
const PAGE = `[...document.querySelectorAll('.files-page')].find((p) => p.offsetParent !== null)`

function rowNames() {
  return d.executeScript(`const p = ${PAGE}; return p ? [...p.querySelectorAll('tr.file-row')].map((r) => r.dataset.name) : []`)
}

async function rowEvent(name, type, opts = {}) {
  await d.executeScript(
    `const [name, type, opts] = arguments;
     const row = [...${PAGE}.querySelectorAll('tr.file-row')].find((r) => r.dataset.name === name);
     row.dispatchEvent(new MouseEvent(type, { bubbles: true, ...opts }));`,
    name, type, opts)
}

async function button(text) {
  await d.executeScript(
    `const b = [...${PAGE}.querySelectorAll('.actions button')].find((b) => b.textContent.trim().startsWith(arguments[0]) || b.title === arguments[0]);
     b.click();`,
    text)
}

async function answerPrompt(text) {
  const input = await d.wait(until.elementLocated(By.css('.dialog-form input')), 10000)
  await input.clear()
  await input.sendKeys(text, Key.ENTER)
  await d.wait(until.stalenessOf(input), 10000)
}

async function confirm(label, ms = 10000) {
  const find = `return [...document.querySelectorAll('.modal-footer button')].find((b) => b.textContent.trim() === arguments[0]) || null`
  await waitFor(async () => (await d.executeScript(find, label)) !== null, `the button ${label}`, ms)
  await d.executeScript(find.replace('return ', 'const b = ') + '; b.click()', label)
  await waitFor(async () => (await d.executeScript(find, label)) === null, `the dialog with ${label} to close`, ms)
}

async function typePath(folder) {
  await d.executeScript(`${PAGE}.querySelector('.path-bar').click()`)
  const input = await d.wait(async () => {
    const els = await d.findElements(By.css('.path-input'))
    return els.length ? els[0] : null
  }, 10000)
  // clear() would blur the field, which ends editing
  await d.executeScript(`const i = arguments[0]; i.value = ''; i.dispatchEvent(new Event('input'))`, input)
  await input.sendKeys(folder, Key.ENTER)
}

async function goTo(folder) {
  await typePath(folder)
  await waitFor(async () => (await d.executeScript(`return [...${PAGE}.querySelectorAll('.crumb')].map((c) => c.title).pop()`)) === folder, `listing ${folder}`)
}

// No listing in flight: a refresh that lands later would clear a selection made now.
async function settled() {
  await waitFor(async () => !(await d.executeScript(`return !!${PAGE}.querySelector('.spin')`)), 'the listing to settle')
}

async function pressKey(key) {
  await d.executeScript('document.activeElement && document.activeElement.blur()')
  await d.actions().sendKeys(key).perform()
}

// Ctrl and a letter, released explicitly: a chord's release is not reliable here.
async function ctrl(letter, blur = true) {
  if (blur) await d.executeScript('document.activeElement && document.activeElement.blur()')
  await d.actions().keyDown(Key.CONTROL).sendKeys(letter).keyUp(Key.CONTROL).perform()
}

async function openServer(name) {
  await d.findElement(By.css('.tb-btn.home')).click()
  const row = await d.wait(until.elementLocated(By.xpath(`//div[contains(@class,'srow')][.//div[normalize-space()='${name}']]`)), 10000)
  await d.executeScript('arguments[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))', row)
  // each port is a host of its own for the known hosts: trust it
  await confirm('Trust & connect', 40000)
  await waitFor(async () => (await d.executeScript(`return [...document.querySelectorAll('.module')].some((m) => m.textContent.trim() === 'Files' && !m.disabled && m.offsetParent !== null)`)), 'the connection', 40000)
  await d.executeScript(`[...document.querySelectorAll('.module')].find((m) => m.textContent.trim() === 'Files' && m.offsetParent !== null).click()`)
  await waitFor(async () => (await d.executeScript(`return !!${PAGE}`)), 'the Files page')
}

async function showTab(name) {
  await d.executeScript(`[...document.querySelectorAll('.tab')].find((t) => t.textContent.trim() === arguments[0]).click()`, name)
  await waitFor(async () => (await d.executeScript(`return !!${PAGE}`)), 'the Files page')
}

async function transfers() {
  return d.executeScript(`const p = ${PAGE}; return p ? [...p.querySelectorAll('.transfer')].map((t) => [t.dataset.status, t.textContent.replace(/\\s+/g, ' ').trim()]) : []`)
}

before(async () => {
  if (!port1) return
  fs.rmSync(work, { recursive: true, force: true })
  fs.mkdirSync(path.join(work, 'src'), { recursive: true })
  fs.mkdirSync(path.join(work, 'dst'))
  fs.writeFileSync(path.join(work, 'src', 'shared.txt'), 'from A\n')
  fs.writeFileSync(path.join(work, 'src', 'moving.txt'), 'cut me\n')
  fs.writeFileSync(path.join(work, 'dst', 'shared.txt'), 'old\n')
  for (const p of [work, path.join(work, 'src'), path.join(work, 'dst'), ...['src/shared.txt', 'src/moving.txt', 'dst/shared.txt'].map((f) => path.join(work, f))]) {
    fs.chownSync(p, ...uidGid())
  }
  app = await startApp()
  d = app.driver
  for (const [name, port] of [['files-a', port1], ['files-b', port2]]) {
    const r = await app.invoke('servers_save', {
      input: { name, host: '127.0.0.1', port: Number(port), username: user, authMethod: 'password', password: process.env.QV_TEST_PASSWORD },
    })
    assert.equal(r.ok, true, JSON.stringify(r.value))
  }
  await d.navigate().refresh()
})

after(async () => {
  await app?.stop()
  if (port1) fs.rmSync(work, { recursive: true, force: true })
})

function uidGid() {
  const st = fs.statSync(home)
  return [st.uid, st.gid]
}

test('browse, create, rename, edit, delete and sudo on one server', { skip: !port1 && 'needs the sshd fixture' }, async () => {
  await openServer('files-a')
  await waitFor(async () => (await rowNames()).includes(path.basename(work)), 'the home folder')
  await goTo(work)
  assert.deepEqual(await rowNames(), ['dst', 'src'])

  await button('New folder')
  await answerPrompt('made')
  await waitFor(() => exists(path.join(work, 'made')), 'the new folder')
  await button('New file')
  await answerPrompt('notes.txt')
  await waitFor(async () => (await rowNames()).includes('notes.txt'), 'the new file')
  assert.equal(fs.statSync(path.join(work, 'notes.txt')).uid, uidGid()[0])

  // edit and save with the shortcut
  await rowEvent('notes.txt', 'dblclick')
  const area = await d.wait(until.elementLocated(By.css('textarea.editor-text')), 10000)
  await area.sendKeys('line one', Key.ENTER, 'line two')
  await app.screenshot('files-editor')
  await ctrl('s', false)
  await waitFor(() => fs.readFileSync(path.join(work, 'notes.txt'), 'utf8') === 'line one\nline two', 'the saved text')
  await confirm('Close')
  await settled()

  // rename with F2, delete with the Delete key
  await rowEvent('notes.txt', 'click')
  await pressKey(Key.F2)
  await answerPrompt('renamed.txt')
  await waitFor(() => exists(path.join(work, 'renamed.txt')) && !exists(path.join(work, 'notes.txt')), 'the rename')
  await waitFor(async () => (await rowNames()).includes('renamed.txt'), 'the renamed row')
  await settled()
  await rowEvent('renamed.txt', 'click')
  await rowEvent('made', 'click', { ctrlKey: true })
  await pressKey(Key.DELETE)
  await confirm('Delete')
  await waitFor(() => !exists(path.join(work, 'renamed.txt')) && !exists(path.join(work, 'made')), 'the delete')
  await app.screenshot('files-listing')

  // root's folder needs sudo
  await typePath('/root')
  await waitFor(async () => (await d.executeScript(`return ${PAGE}.querySelector('.list-error')?.textContent || ''`)).includes('Tip: enable "sudo" mode'), 'the sudo tip')
  // the refused folder was not entered: the switch reloads the folder shown, then root's opens
  await d.executeScript(`${PAGE}.querySelector('.sudo-switch input').click()`)
  await settled()
  await goTo('/root')
  await waitFor(async () => (await rowNames()).includes('.bashrc'), "root's files")
  await app.screenshot('files-sudo')
  await d.executeScript(`${PAGE}.querySelector('.sudo-switch input').click()`)
  await goTo(work)
})

test('upload by a drop and download through the folder dialog', { skip: !port1 && 'needs the sshd fixture' }, async () => {
  const local = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-e2e-files-'))
  try {
    fs.writeFileSync(path.join(local, 'up load.txt'), 'dropped\n')
    const uri = 'file://' + encodeURI(path.join(local, 'up load.txt'))
    const r = await app.invoke('test_drop', { type: 'drop', uris: [uri, 'https://example.com/x'] })
    assert.deepEqual(r.value, [path.join(local, 'up load.txt')])
    await waitFor(async () => (await transfers()).some(([s, t]) => s === 'done' && t.includes('up load.txt')), 'the upload record')
    assert.equal(fs.readFileSync(path.join(work, 'up load.txt'), 'utf8'), 'dropped\n')
    await app.screenshot('files-upload')

    const into = path.join(local, 'down')
    fs.mkdirSync(into)
    await app.invoke('test_dialog_answer', { answer: into })
    await waitFor(async () => (await rowNames()).includes('up load.txt'), 'the uploaded row')
    await rowEvent('up load.txt', 'click')
    await button('Download')
    await waitFor(async () => (await transfers()).filter(([s]) => s === 'done').length === 2, 'the download record')
    assert.equal(fs.readFileSync(path.join(into, 'up load.txt'), 'utf8'), 'dropped\n')
  } finally {
    fs.rmSync(local, { recursive: true, force: true })
  }
})

test('paste between two tabs: replace, cut, and never onto itself', { skip: !port1 && 'needs the sshd fixture' }, async () => {
  // copy in tab A
  await goTo(path.join(work, 'src'))
  await rowEvent('shared.txt', 'click')
  await ctrl('c')

  await openServer('files-b')
  await goTo(path.join(work, 'dst'))
  await ctrl('v')
  const message = () => d.executeScript(`return document.querySelector('.dialog-message')?.textContent || ''`)
  await waitFor(async () => (await message()) !== '', 'the replace question')
  assert.equal(await message(), `"shared.txt" already exists in ${work}/dst. Folders are merged and files with the same name are replaced.`)
  await app.screenshot('files-replace')
  await confirm('Replace')
  await waitFor(() => fs.readFileSync(path.join(work, 'dst', 'shared.txt'), 'utf8') === 'from A\n', 'the replaced file')

  // cut in tab A, paste in tab B: the original goes
  await showTab('files-a')
  await rowEvent('moving.txt', 'click')
  await ctrl('x')
  await showTab('files-b')
  await ctrl('v')
  await waitFor(() => exists(path.join(work, 'dst', 'moving.txt')) && !exists(path.join(work, 'src', 'moving.txt')), 'the move')
  await app.screenshot('files-paste')

  // the two profiles are one machine: pasting an item into its own folder is refused
  await showTab('files-a')
  await waitFor(async () => (await rowNames()).includes('shared.txt'), 'the source row')
  await rowEvent('shared.txt', 'click')
  await ctrl('c')
  await showTab('files-b')
  await goTo(path.join(work, 'src'))
  await ctrl('v')
  await confirm('Replace')
  await waitFor(async () => (await transfers()).some(([s, t]) => s === 'error' && t.includes('An item cannot be pasted into itself')), 'the refusal')
  assert.equal(fs.readFileSync(path.join(work, 'src', 'shared.txt'), 'utf8'), 'from A\n')
  await app.screenshot('files-into-itself')
})

test('two names that look alike once decoded: one click selects one, Delete removes that one', { skip: !port1 && 'needs the sshd fixture' }, async () => {
  const look = path.join(work, 'look')
  const latin1 = Buffer.from([0x63, 0x61, 0x66, 0xe9])
  const utf8 = Buffer.from('caf\uFFFD')
  fs.mkdirSync(look)
  const at = (name) => Buffer.concat([Buffer.from(look + '/'), name])
  fs.writeFileSync(at(latin1), 'latin1')
  fs.writeFileSync(at(utf8), 'utf8')
  for (const p of [look, at(latin1), at(utf8)]) fs.chownSync(p, ...uidGid())

  await showTab('files-a')
  await goTo(look)
  await waitFor(async () => (await rowNames()).length === 2, 'the two rows')
  assert.deepEqual((await rowNames()).sort(), ['caf\\xE9', 'caf\uFFFD'])
  await settled()
  await rowEvent('caf\\xE9', 'click')
  const status = () => d.executeScript(`return ${PAGE}.querySelector('.status-bar').textContent.replace(/\\s+/g, ' ').trim()`)
  await waitFor(async () => (await status()).startsWith('2 items, 1 selected'), 'one selected row')
  assert.equal(await d.executeScript(`return ${PAGE}.querySelectorAll('tr.file-row.selected').length`), 1)
  assert.equal(await d.executeScript(`return ${PAGE}.querySelectorAll('.raw-badge').length`), 1)
  await app.screenshot('files-not-utf8')
  await pressKey(Key.DELETE)
  await confirm('Delete')
  const left = () => fs.readdirSync(look, { encoding: 'buffer' })
  await waitFor(() => left().length === 1, 'the delete')
  assert.deepEqual(left(), [utf8])
  assert.equal(fs.readFileSync(at(utf8), 'utf8'), 'utf8')
  await waitFor(async () => (await rowNames()).join() === 'caf\uFFFD', 'the one row left')
})
