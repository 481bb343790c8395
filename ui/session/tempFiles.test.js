import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { reactive } from 'vue'
import { ServerSession } from './ServerSession.js'
import { CommandError } from './CommandError.js'

// A command layer that runs commands with this machine's /bin/sh and writes
// files to this machine's disk, so the directory and clean-up scripts are
// exercised for real. `fail` makes chosen steps fail.
function localApi(fail = {}) {
  const calls = []
  return {
    calls,
    async exec(connId, cmd) {
      calls.push(['exec', cmd])
      if (fail.exec && fail.exec(cmd)) return { code: 1, stdout: '', stderr: 'refused by test\n' }
      const r = spawnSync('/bin/sh', ['-c', cmd], { encoding: 'utf8' })
      return { code: r.status ?? -1, stdout: r.stdout, stderr: r.stderr }
    },
    async sftpWrite(connId, p, data) {
      calls.push(['sftpWrite', p])
      if (fail.write && fail.write(p)) throw 'SFTP error: Permission denied'
      fs.writeFileSync(p, Buffer.from(data, 'base64'))
      return null
    },
    isConnected: async () => true,
  }
}

let home
beforeEach(() => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-home-'))
})
afterEach(() => {
  fs.rmSync(home, { recursive: true, force: true })
})

function session(api, info = { isRoot: false, home: home + '/', fingerprint: 'SHA256:x' }) {
  const s = reactive(new ServerSession({ id: 's1', name: 'n', host: 'h', port: 22, username: 'u' }, api))
  s.info = info
  s.status = 'connected'
  return s
}

const mode = (p) => (fs.statSync(p).mode & 0o777).toString(8)
// the clean-up is started, not awaited: let it run
const settle = () => new Promise((r) => setTimeout(r, 20))

describe('private directory', () => {
  it('is made once below the home directory, mode 700', async () => {
    const api = localApi()
    const s = session(api)
    const dir = await s.privateDir()
    expect(dir).toBe(home + '/.cache/quorvane')
    expect(mode(dir)).toBe('700')
    expect(await s.privateDir()).toBe(dir)
    expect(api.calls).toHaveLength(1)
    const t = await s.privateTemp()
    expect(t).toMatch(new RegExp('^' + dir + '/[0-9a-f-]{36}$'))
    expect(fs.existsSync(t)).toBe(false)
  })

  it('tightens an existing directory to 700', async () => {
    fs.mkdirSync(home + '/.cache/quorvane', { recursive: true, mode: 0o755 })
    fs.chmodSync(home + '/.cache/quorvane', 0o755)
    expect(await session(localApi()).privateDir()).toBe(home + '/.cache/quorvane')
    expect(mode(home + '/.cache/quorvane')).toBe('700')
  })

  // giving a directory to another account needs root
  const asRoot = process.getuid() === 0
  it.each([
    ['a symbolic link', (d) => { fs.mkdirSync(home + '/elsewhere'); fs.symlinkSync(home + '/elsewhere', d) }],
    ...(asRoot ? [['owned by another account', (d) => { fs.mkdirSync(d); fs.chownSync(d, 65534, 65534) }]] : []),
    ['a file', (d) => fs.writeFileSync(d, 'x')],
  ])('refuses a directory that is %s, and caches nothing', async (_, prepare) => {
    fs.mkdirSync(home + '/.cache')
    const d = home + '/.cache/quorvane'
    prepare(d)
    const api = localApi()
    const s = session(api)
    const err = await s.privateDir().catch((e) => e)
    expect(err).toBeInstanceOf(CommandError)
    expect(err.message).toContain('Refusing to write private files to ' + d)
    expect(s.privDir).toBeNull()
    await s.privateDir().catch(() => {})
    expect(api.calls).toHaveLength(2)
    // nothing of ours was written through the link
    if (fs.existsSync(home + '/elsewhere')) expect(fs.readdirSync(home + '/elsewhere')).toEqual([])
  })

  it('makes a fresh directory of its own in /tmp when there is no home', async () => {
    const made = []
    try {
      for (const info of [{ isRoot: false, home: '', fingerprint: 'x' }, null]) {
        const s = session(localApi(), info)
        const dir = await s.privateDir()
        made.push(dir)
        expect(dir).toMatch(/^\/tmp\/quorvane\.[A-Za-z0-9]{10}$/)
        expect(mode(dir)).toBe('700')
        expect(fs.lstatSync(dir).isDirectory()).toBe(true)
      }
      expect(made[0]).not.toBe(made[1])
    } finally {
      for (const d of made) fs.rmSync(d, { recursive: true, force: true })
    }
  })

  it('forgets a /tmp directory when it connects again, keeps a home one', async () => {
    const api = localApi()
    const s = session(api)
    api.connect = async () => ({ isRoot: false, home, fingerprint: 'x' })
    await s.privateDir()
    await s.connect()
    expect(s.privDir).toBe(home + '/.cache/quorvane')
    api.connect = async () => ({ isRoot: true, home: '', fingerprint: 'x' })
    await s.connect()
    expect(s.privDir).toBeNull()
  })
})

describe('withTempFiles', () => {
  const rmCalls = (api) => api.calls.filter((c) => c[0] === 'exec' && c[1].startsWith('rm -f -- '))

  it('hands over private files with the texts and removes them afterwards', async () => {
    const api = localApi()
    const s = session(api)
    let seen
    const result = await s.withTempFiles(["pa$$ 'wörd'\n", 'second'], async (paths) => {
      seen = paths.map((p) => [fs.readFileSync(p, 'utf8'), mode(p)])
      return paths
    })
    expect(seen).toEqual([["pa$$ 'wörd'\n", '600'], ['second', '600']])
    await settle()
    for (const p of result) expect(fs.existsSync(p)).toBe(false)
    expect(rmCalls(api)).toHaveLength(1)
  })

  it.each([
    ['a write fails', { write: (p) => true }, null, 'SFTP error: Permission denied'],
    ['chmod fails', { exec: (c) => c.startsWith('chmod 600') }, null, 'refused by test'],
    ['fn throws', {}, () => { throw new Error('fn broke') }, 'fn broke'],
    ['fn rejects', {}, async () => Promise.reject('later'), 'later'],
  ])('removes the files when %s and passes the failure on', async (_, fail, fn, message) => {
    const api = localApi(fail)
    const s = session(api)
    let written = []
    const err = await s
      .withTempFiles(['one', 'two'], fn || (() => 'unreached'))
      .catch((e) => e)
    expect(typeof err === 'string' ? err : err.message).toBe(message)
    written = api.calls.filter((c) => c[0] === 'sftpWrite').map((c) => c[1])
    await settle()
    const rm = rmCalls(api)
    expect(rm).toHaveLength(1)
    for (const p of written) {
      expect(rm[0][1]).toContain(`'${p}'`)
      expect(fs.existsSync(p)).toBe(false)
    }
  })

  it('with no texts runs no chmod and still starts the clean-up', async () => {
    const api = localApi()
    const s = session(api)
    await expect(s.withTempFiles([], (paths) => paths)).resolves.toEqual([])
    await settle()
    expect(api.calls.filter((c) => c[0] === 'exec').map((c) => c[1]).slice(1)).toEqual(['rm -f -- '])
  })

  it('writes nothing when the private directory cannot be made', async () => {
    fs.writeFileSync(home + '/.cache', 'not a directory')
    const api = localApi()
    const s = session(api)
    await expect(s.withTempFiles(['secret'], () => 1)).rejects.toBeInstanceOf(CommandError)
    await settle()
    expect(api.calls.map((c) => c[0])).toEqual(['exec'])
  })
})
