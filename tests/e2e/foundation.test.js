// The app itself: its window, its page served from the binary, and the bridge.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { startApp } from './harness.js'

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

function windowGeometry() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
  const line = tree.split('\n').find((l) => /"Quorvane": \("quorvane"/.test(l))
  assert.ok(line, 'the Quorvane window is mapped')
  const id = line.trim().split(/\s+/)[0]
  const info = execFileSync('xwininfo', ['-id', id, '-size'], { encoding: 'utf8' })
  return { id, line, info }
}

test('the window is titled Quorvane at 1360 × 860 with a 960 × 600 minimum', async () => {
  assert.equal(await app.driver.getTitle(), 'Quorvane')
  const { line, info } = windowGeometry()
  assert.match(line, /1360x860/)
  assert.match(info, /minimum size: 960 by 600/)
  await app.screenshot('foundation-window')
})

test('the page comes from the binary and reaches the core', async () => {
  const url = await app.driver.getCurrentUrl()
  assert.equal(url, 'quorvane://localhost/index.html')
  const body = await app.driver.executeScript('return document.body.innerText')
  assert.match(body, /Servers/)
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.1.0' })
})

test('the page cannot leave our scheme or open windows', async () => {
  await app.driver.executeScript(`window.location.href = 'about:blank'`)
  await app.driver.executeScript(`window.open('https://example.invalid/')`)
  await new Promise((r) => setTimeout(r, 500))
  assert.equal(await app.driver.getCurrentUrl(), 'quorvane://localhost/index.html')
  assert.equal((await app.driver.getAllWindowHandles()).length, 1)
})

test('bridge refusals name the command and the key', async () => {
  const cases = [
    ['Servers_list', {}, 'Command Servers_list not found'],
    ['plugin:process|exit', {}, 'plugin:process|exit is not allowed'],
    ['plugin:window|set_size', {}, 'plugin:window|set_size is not allowed'],
    ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
    ['plugin:opener|open_url', { url: 'javascript:alert(1)' }, 'Not allowed to open url javascript:alert(1)'],
    ['test_echo', { text: 'a', port: 65536 }, 'Command test_echo: invalid argument `port`: expected an unsigned 16-bit integer, got 65536'],
    ['test_echo', { port: 22 }, 'Command test_echo: missing required argument `text`'],
  ]
  for (const [cmd, args, text] of cases) {
    assert.deepEqual(await app.invoke(cmd, args), { ok: false, value: text }, cmd)
  }
  assert.deepEqual(await app.invoke('test_echo', { text: 'a', port: 22, sudo: null }),
    { ok: true, value: { text: 'a', port: 22, sudo: false } })
})

test('a message with another key runs nothing', async () => {
  const res = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    let chunks = 0;
    const id = window.__QV__.channel(() => { chunks++ });
    window.webkit.messageHandlers.qv.postMessage(JSON.stringify(
      { key: 'AAAAAAAAAAAAAAAAAAAA', cmd: 'test_stream', callId: 999999, args: { count: 5, onData: { __qvChannel: id } } }));
    // A real call afterwards: its answer comes after anything the forged one could have sent.
    window.__QV__.invoke('test_stream', { count: 0, onData: { __qvChannel: id } }).then(() => done(chunks));`)
  assert.equal(res, 0)
})

test('every streamed chunk arrives before the answer, as bytes', async () => {
  const res = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const chunks = [];
    const id = window.__QV__.channel((bytes) => chunks.push(bytes));
    window.__QV__.invoke('test_stream', { count: 500, onData: { __qvChannel: id } }).then((n) => {
      const all = new Uint8Array(chunks.reduce((sum, c) => sum + c.length, 0));
      let at = 0;
      for (const c of chunks) { all.set(c, at); at += c.length; }
      done({ n, bytes: chunks.every((c) => c instanceof Uint8Array), text: new TextDecoder().decode(all) });
    }, (e) => done({ error: e }));`)
  // Chunks that wait together may arrive joined in one message: what counts is every byte, in
  // order, before the answer.
  const text = Array.from({ length: 500 }, (_, i) => `chunk ${i}\n`).join('')
  assert.deepEqual(res, { n: 500, bytes: true, text })
})
