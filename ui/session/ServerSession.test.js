import { describe, it, expect, vi, afterEach } from 'vitest'
import { reactive } from 'vue'
import { ServerSession, JOB_OUTPUT_MAX, JOB_OUTPUT_KEEP } from './ServerSession.js'
import { connectSession } from './connectSession.js'
import { CommandError } from './CommandError.js'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'

const PROFILE = { id: 's1', name: 'Web 1', host: 'web1.example', port: 2222, username: 'ann', authMethod: 'password' }
const PROBE_OUT = 'debian\n\nDebian GNU/Linux 12 (bookworm)\n12\nbookworm\napt-get\n1\nweb1\nx86_64\n'

// A scripted command layer: each member answers from the queue given for it
// (a value resolves, an Error or a string rejects) and records the call.
function fakeApi(script = {}) {
  const calls = []
  const queues = Object.fromEntries(Object.entries(script).map(([k, v]) => [k, [...v]]))
  const member = (name, fallback) => (...args) => {
    calls.push([name, ...args])
    const q = queues[name]
    const next = q && q.length ? q.shift() : typeof fallback === 'function' ? fallback(...args) : fallback
    if (next instanceof Error || typeof next === 'string') return Promise.reject(next instanceof Error ? next.message : next)
    return Promise.resolve(next)
  }
  const api = {
    calls,
    named: (name) => calls.filter((c) => c[0] === name),
    connect: member('connect', { isRoot: false, home: '/home/ann', fingerprint: 'SHA256:ok' }),
    disconnect: member('disconnect', null),
    isConnected: member('isConnected', true),
    exec: member('exec', (connId, cmd) => ({ code: 0, stdout: cmd.includes('os-release') ? PROBE_OUT : '', stderr: '' })),
    execStream: null,
    cancelJob: member('cancelJob', null),
    hostTrust: member('hostTrust', null),
    sftpWrite: member('sftpWrite', null),
  }
  return api
}

const settle = () => new Promise((r) => setTimeout(r, 0))

afterEach(() => {
  for (const r of [...dialogQueue]) r.resolve(null)
  toastList.splice(0)
})

async function nextDialog() {
  await vi.waitFor(() => expect(dialogQueue.length).toBe(1))
  return dialogQueue[0]
}

describe('connecting and trusting host keys', () => {
  it('asks about an unknown key, trusts it and connects again', async () => {
    const api = fakeApi({ connect: ['UNKNOWN_HOST_KEY:SHA256:AbC+/9'] })
    const s = reactive(new ServerSession(PROFILE, api))
    const done = connectSession(s)
    const d = await nextDialog()
    // Behind the prompt the tab waits for the answer; it has not failed.
    expect(s.status).toBe('connecting')
    expect(s.awaiting).toBe('host-key')
    expect(s.error).toBe('')
    expect(d.title).toBe('Unknown host')
    expect(d.confirmText).toBe('Trust & connect')
    expect(d.danger).toBeFalsy()
    expect(d.message).toBe(
      "The authenticity of web1.example:2222 can't be established.\n\nFingerprint:\nSHA256:AbC+/9\n\nTrust this host and continue?",
    )
    expect(d.mono).toEqual(['SHA256:AbC+/9'])
    d.resolve({})
    await done
    expect(api.calls.filter((c) => c[0] !== 'exec').map((c) => c.slice(0, 3))).toEqual([
      ['connect', s.connId, 's1'],
      ['hostTrust', 's1', 'SHA256:AbC+/9'],
      ['connect', s.connId, 's1'],
    ])
    expect(s.status).toBe('connected')
    expect(s.info.home).toBe('/home/ann')
    expect(s.sys.osName).toBe('Debian GNU/Linux 12 (bookworm)')
    expect(s.isDebian).toBe(true)
  })

  it('warns about a changed key as a dangerous action; refusing sends nothing', async () => {
    const api = fakeApi({ connect: ['HOST_KEY_MISMATCH:SHA256:new'] })
    const s = reactive(new ServerSession(PROFILE, api))
    const done = connectSession(s)
    const d = await nextDialog()
    expect(d.title).toBe('Host key changed!')
    expect(d.danger).toBe(true)
    expect(d.confirmText).toBe('Replace key & connect')
    expect(d.message).toContain('WARNING: The host key for web1.example has changed.')
    expect(d.message).toContain('\n\nNew fingerprint:\nSHA256:new\n\nOnly continue if you expected this change.')
    expect(s.status).toBe('connecting')
    d.resolve(null)
    await done
    expect(s.status).toBe('error')
    expect(s.error).toBe('Host key not trusted')
    expect(s.awaiting).toBeNull()
    expect(api.named('hostTrust')).toHaveLength(0)
    expect(api.named('connect')).toHaveLength(1)
  })

  it.each([
    'SSH error: disconnected by server: UNKNOWN_HOST_KEY:SHA256:evil',
    'SSH error: Host key changed! HOST_KEY_MISMATCH:SHA256:evil',
    ' UNKNOWN_HOST_KEY:SHA256:evil',
    'UNKNOWN_HOST_KEY: SHA256:evil',
  ])('opens no prompt when the marker is not at the start: %j', async (text) => {
    const api = fakeApi({ connect: [text] })
    const s = reactive(new ServerSession(PROFILE, api))
    await connectSession(s)
    expect(dialogQueue).toHaveLength(0)
    expect(api.named('hostTrust')).toHaveLength(0)
    expect(s.status).toBe('error')
    expect(s.error).toBe(text)
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([['error', `Web 1: ${text}`]])
  })

  it('rejects when storing the trusted key fails', async () => {
    const api = fakeApi({ connect: ['UNKNOWN_HOST_KEY:SHA256:x'], hostTrust: ['I/O error: disk full'] })
    const s = reactive(new ServerSession(PROFILE, api))
    const done = connectSession(s)
    ;(await nextDialog()).resolve({})
    await expect(done).rejects.toBe('I/O error: disk full')
    expect(s.status).toBe('error')
    expect(s.error).toBe('I/O error: disk full')
  })

  it.each([
    ['UNKNOWN_HOST_KEY:SHA256:k1', "The server's host key is not trusted yet (fingerprint SHA256:k1)"],
    ['HOST_KEY_MISMATCH:SHA256:k2', "The server's host key has changed (new fingerprint SHA256:k2)"],
  ])('a connect outside the prompt (%s) shows text for people, never the marker', async (text, shown) => {
    const s = reactive(new ServerSession(PROFILE, fakeApi({ connect: [text] })))
    await expect(s.connect()).rejects.toBe(text)
    expect(s.status).toBe('error')
    expect(s.error).toBe(shown)
  })

  it('reconnects under the same connection id and keeps its jobs and cache', async () => {
    const api = fakeApi({ connect: ['Connection refused'] })
    const s = reactive(new ServerSession(PROFILE, api))
    await connectSession(s)
    expect(s.status).toBe('error')
    expect(s.error).toBe('Connection refused')
    expect(s.info).toBeNull()

    await connectSession(s)
    expect(s.status).toBe('connected')
    expect(s.error).toBe('')
    const ids = api.named('connect').map((c) => c[1])
    expect(ids).toEqual([s.connId, s.connId])

    await s.disconnect()
    expect(s.status).toBe('disconnected')
    api.disconnect = () => Promise.reject('Not connected')
    await s.disconnect()
    expect(s.status).toBe('disconnected')
  })

  it('stays connected without system details when the probe fails', async () => {
    const api = fakeApi({ exec: ['SSH error: broken pipe'] })
    const s = reactive(new ServerSession(PROFILE, api))
    await s.connect()
    expect(s.status).toBe('connected')
    expect(s.sys).toBeNull()
    expect(s.pkg).toBeNull()
  })
})

describe('commands', () => {
  it.each([
    [{ code: 1, stdout: 'x', stderr: '  denied \n' }, 'denied'],
    [{ code: 1, stdout: ' out\n', stderr: '' }, 'out'],
    [{ code: 1, stdout: '', stderr: '' }, 'Command failed with exit code 1'],
    [{ code: 2, stdout: 'words', stderr: '   ' }, ''],
  ])('run rejects a non-zero exit with the command text as message %#', async (out, message) => {
    const api = fakeApi({ exec: [out] })
    const s = new ServerSession(PROFILE, api)
    const err = await s.run('false').catch((e) => e)
    expect(err).toBeInstanceOf(CommandError)
    expect(err).toBeInstanceOf(Error)
    expect(err.message).toBe(message)
    expect(err.out).toEqual(out)
    expect(err.cmd).toBe('false')
  })

  it('exec resolves non-zero exits; sudo asks for sudo', async () => {
    const api = fakeApi({ exec: [{ code: 3, stdout: '', stderr: 'e' }, { code: 0, stdout: 'root\n', stderr: '' }] })
    const s = new ServerSession(PROFILE, api)
    await expect(s.exec('x', { sudo: 1 })).resolves.toEqual({ code: 3, stdout: '', stderr: 'e' })
    await expect(s.sudo('whoami')).resolves.toBe('root\n')
    expect(api.named('exec').map((c) => c.slice(2))).toEqual([['x', true, false], ['whoami', true, false]])
  })

  it.each([
    ['SSH error: channel closed by peer', false, 'disconnected'],
    ['Not connected', false, 'disconnected'],
    ['SendError', false, 'disconnected'],
    ['SSH error: Socket CLOSED', true, 'connected'],
  ])('a transport failure %j asks whether the connection lives', async (text, alive, status) => {
    const api = fakeApi({ exec: [text], isConnected: [alive] })
    const s = reactive(new ServerSession(PROFILE, api))
    s.status = 'connected'
    await expect(s.exec('ls')).rejects.toBe(text)
    await settle()
    expect(api.named('isConnected')).toEqual([['isConnected', s.connId]])
    expect(s.status).toBe(status)
    expect(s.error).toBe(alive ? '' : 'Connection lost')
  })

  it('does not ask about errors that are not about the connection', async () => {
    const api = fakeApi({ exec: ['SFTP error: Permission denied', { code: 1, stdout: '', stderr: 'closed' }] })
    const s = reactive(new ServerSession(PROFILE, api))
    await expect(s.exec('ls')).rejects.toBeDefined()
    // a command's own failure never counts, whatever it says
    await expect(s.run('ls')).rejects.toBeInstanceOf(CommandError)
    await settle()
    expect(api.named('isConnected')).toHaveLength(0)
  })

  it('navigates and queues terminals', () => {
    const s = reactive(new ServerSession(PROFILE, fakeApi()))
    s.navigate('files', { path: '/etc' })
    expect(s.navParams).toEqual({ path: '/etc', module: 'files' })
    expect(s.module).toBe('files')
    s.navigate('docker')
    expect(s.navParams).toBeNull()
    s.openTerminal('Logs', 'journalctl -f')
    expect(s.pendingTerminals).toEqual([{ title: 'Logs', command: 'journalctl -f' }])
    expect(s.module).toBe('terminal')
    expect([...s.visited]).toEqual(['overview', 'files', 'docker', 'terminal'])
  })
})

describe('jobs', () => {
  // execStream that plays the given chunks, then answers
  function streaming(chunks, end) {
    return (connId, jobId, cmd, sudo, onChunk) => {
      for (const c of chunks) onChunk(c)
      return typeof end === 'string' ? Promise.reject(end) : Promise.resolve(end)
    }
  }
  const bytes = (...xs) => new Uint8Array(xs)

  it('decodes split characters whole and ends with the exit code', async () => {
    const api = fakeApi()
    const seen = []
    api.execStream = (...args) => {
      seen.push(args.slice(0, 4))
      return streaming([bytes(0x68, 0xc3), bytes(0xa9, 0x21), bytes(0xff, 0x0a)], 0)(...args)
    }
    const s = reactive(new ServerSession(PROFILE, api))
    const rec = await s.job('Update', 'apt-get update', { sudo: true })
    expect(rec.output).toBe('hé!\ufffd\n')
    expect(rec.status).toBe('success')
    expect(rec.code).toBe(0)
    expect(seen).toEqual([[s.connId, rec.id, 'apt-get update', true]])
    expect(s.jobs[0].id).toBe(rec.id)
    expect(s.activeJobId).toBe(rec.id)
  })

  it('ends as error on a non-zero code, cancelled on "Cancelled", newest first', async () => {
    const api = fakeApi()
    const s = reactive(new ServerSession(PROFILE, api))
    api.execStream = streaming([bytes(0x61)], 2)
    const failed = await s.job('A', 'a')
    api.execStream = streaming([bytes(0x62)], 'Cancelled')
    const cancelled = await s.job('B', 'b', { show: false })
    expect([failed.status, failed.code]).toEqual(['error', 2])
    expect([cancelled.status, cancelled.code]).toEqual(['cancelled', null])
    expect(cancelled.output).toBe('b\nCancelled\n')
    expect(s.activeJobId).toBe(failed.id)
    expect(s.jobs.map((j) => j.title)).toEqual(['B', 'A'])
  })

  it('records a transport failure and checks the connection', async () => {
    const api = fakeApi({ isConnected: [false] })
    api.execStream = streaming([], 'SSH error: channel closed')
    const s = reactive(new ServerSession(PROFILE, api))
    s.status = 'connected'
    const rec = await s.job('C', 'c')
    expect(rec.status).toBe('error')
    expect(rec.output).toBe('\nSSH error: channel closed\n')
    await settle()
    expect(s.status).toBe('disconnected')
  })

  it('keeps the last 1,500,000 characters once the output passes 2,000,000', async () => {
    const api = fakeApi()
    const enc = new TextEncoder()
    const chunk = (ch, n) => enc.encode(ch.repeat(n))
    let outputAfterCut = null
    api.execStream = (connId, jobId, cmd, sudo, onChunk) => {
      onChunk(chunk('a', 1999990))
      onChunk(chunk('b', 20)) // 2,000,010 characters: cut now
      outputAfterCut = s.jobs[0].output
      onChunk(chunk('c', 5))
      return Promise.resolve(0)
    }
    const s = reactive(new ServerSession(PROFILE, api))
    const rec = await s.job('Big', 'yes')
    expect(JOB_OUTPUT_MAX).toBe(2000000)
    expect(outputAfterCut.length).toBe(JOB_OUTPUT_KEEP)
    expect(outputAfterCut.endsWith('a'.repeat(1499980) + 'b'.repeat(20))).toBe(true)
    expect(rec.output).toBe(outputAfterCut + 'ccccc')
  })

  it('sends a cancel without waiting', () => {
    const api = fakeApi({ cancelJob: ['Job not found'] })
    const s = new ServerSession(PROFILE, api)
    expect(s.cancelJob('j9')).toBeUndefined()
    expect(api.named('cancelJob')).toEqual([['cancelJob', 'j9']])
  })
})
