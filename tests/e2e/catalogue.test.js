// The server catalogue through the real app: the bridge, the files and the keyring.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { spawnSync } from 'node:child_process'
import { startApp, tempHome, APP } from './harness.js'

const dataDir = (home) => path.join(home, '.local', 'share', 'com.brendle.quorvane')

let app
before(async () => { app = await startApp() })
after(async () => { await app?.stop() })

test('servers_save then servers_list round trip, the password in the keyring only', async () => {
  const secret = 'e2e-secret-Zq81!'
  const input = {
    name: 'web-1', host: '127.0.0.1', port: 22, username: 'deploy', authMethod: 'password',
    keyPath: null, color: '#3b82f6', group: 'prod', password: secret,
  }
  const saved = await app.invoke('servers_save', { input })
  assert.equal(saved.ok, true, JSON.stringify(saved))
  assert.match(saved.value.id, /^[0-9a-f-]{36}$/)
  assert.equal(saved.value.hasPassword, true)
  // WebDriver's own transport reorders keys, so the order is read inside the page.
  const keys = await app.driver.executeAsyncScript(`const done = arguments[0];
    window.__QV__.invoke('servers_list', {}).then((l) => done(JSON.stringify(Object.keys(l[0]))));`)
  assert.deepEqual(JSON.parse(keys), ['id', 'name', 'host', 'port', 'username',
    'authMethod', 'keyPath', 'color', 'group', 'hasPassword', 'hasPassphrase', 'hasSudoPassword'])

  const list = await app.invoke('servers_list', {})
  assert.deepEqual(list, { ok: true, value: [saved.value] })

  const file = fs.readFileSync(path.join(dataDir(app.home), 'servers.json'), 'utf8')
  assert.ok(file.includes('"name": "web-1"'))
  assert.ok(!file.includes(secret), 'no secret in servers.json')

  const lookup = spawnSync('secret-tool', ['lookup', 'service', 'com.brendle.quorvane',
    'username', `${saved.value.id}:password`, 'target', 'default'], { encoding: 'utf8' })
  assert.equal(lookup.stdout, secret)

  assert.deepEqual(await app.invoke('servers_delete', { id: saved.value.id }), { ok: true, value: null })
  assert.deepEqual(await app.invoke('servers_list', {}), { ok: true, value: [] })
})

test('a bad ServerInput changes nothing', async () => {
  const bad = [
    { name: 'x', host: 'h', port: 65536, username: 'u', authMethod: 'password' },
    { name: 'x', port: 22, username: 'u', authMethod: 'password' },
    { name: 'x', host: 'h', port: 22, username: 'u', authMethod: 'Password' },
  ]
  for (const input of bad) {
    const res = await app.invoke('servers_save', { input })
    assert.equal(res.ok, false, JSON.stringify(input))
  }
  assert.deepEqual(await app.invoke('servers_list', {}), { ok: true, value: [] })
})

test('a stalled keyring holds up neither the window nor the order of catalogue changes', { skip: !process.env.QV_KEYRING_PID && 'needs the keyring fixture' }, async () => {
  const keyring = Number(process.env.QV_KEYRING_PID)
  const input = (name) => ({ name, host: '127.0.0.1', port: 22, username: 'u', authMethod: 'password', password: `pw-${name}` })
  process.kill(keyring, 'SIGSTOP')
  let listTook
  try {
    // Two saves and a reorder go out while the daemon cannot answer; the page does not await them.
    await app.driver.executeScript(`
      const keep = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, value: e }));
      window.__stalled = Promise.all([
        keep(window.__QV__.invoke('servers_save', { input: arguments[0] })),
        keep(window.__QV__.invoke('servers_save', { input: arguments[1] })),
        keep(window.__QV__.invoke('servers_reorder', { ids: [] })),
      ]).then((r) => { window.__stalledDone = r; return r });`, input('first'), input('second'))
    await new Promise((r) => setTimeout(r, 300))
    listTook = await app.driver.executeAsyncScript(`const done = arguments[0];
      const t0 = performance.now();
      window.__QV__.invoke('servers_list', {}).then((l) => done({ ms: performance.now() - t0, n: l.length }));`)
    assert.equal(await app.driver.executeScript('return window.__stalledDone === undefined'), true,
      'the saves wait for the keyring')
  } finally {
    process.kill(keyring, 'SIGCONT')
  }
  assert.ok(listTook.ms < 100, `servers_list answered in ${listTook.ms} ms while the keyring was stopped`)
  assert.equal(listTook.n, 0)
  const results = await app.driver.executeAsyncScript('window.__stalled.then(arguments[0])')
  assert.deepEqual(results.map((r) => r.ok), [true, true, true], JSON.stringify(results))
  const list = await app.invoke('servers_list', {})
  assert.deepEqual(list.value.map((p) => p.name), ['first', 'second'], 'saved in call order')
  const file = JSON.parse(fs.readFileSync(path.join(dataDir(app.home), 'servers.json'), 'utf8'))
  assert.deepEqual(file.map((p) => p.name), ['first', 'second'])
  for (const p of list.value) assert.equal((await app.invoke('servers_delete', { id: p.id })).ok, true)
})

test('a broken catalogue file ends the launch with the reader\'s text', () => {
  const home = tempHome()
  fs.mkdirSync(dataDir(home), { recursive: true })
  fs.writeFileSync(path.join(dataDir(home), 'servers.json'), '[] trailing')
  const run = spawnSync(APP, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '' }, encoding: 'utf8', timeout: 60000,
  })
  assert.equal(run.status, 1)
  assert.match(run.stderr, /^quorvane: parse error at line 1, column 6: .*expected end of input/)
  assert.doesNotMatch(run.stderr, /JSON/)
})
