import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { invoke, Channel, listen, appVersion, openDialog, openUrl, restartApp } from './bridge.js'

// Stand-in for the object the core injects: records calls and lets the test
// push channel messages and events the way the core would.
function fakeCore(answer = () => null) {
  const calls = []
  const channels = new Map()
  const handlers = new Map()
  let next = 1
  return {
    calls,
    channels,
    handlers,
    invoke: vi.fn((cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) })
      return Promise.resolve().then(() => answer(cmd, args))
    }),
    channel: vi.fn((fn) => { const id = next++; channels.set(id, fn); return id }),
    dropChannel: vi.fn((id) => { channels.delete(id) }),
    handler: vi.fn((fn) => { const id = next++; handlers.set(id, fn); return id }),
    dropHandler: vi.fn((id) => { handlers.delete(id) }),
  }
}

describe('bridge outside the app', () => {
  beforeEach(() => { delete window.__QV__ })

  it('rejects every command with the plain text', async () => {
    await expect(invoke('servers_list')).rejects.toBe('Not running inside Quorvane')
    await expect(appVersion()).rejects.toBe('Not running inside Quorvane')
  })
})

describe('bridge with the core present', () => {
  let qv
  beforeEach(() => { qv = fakeCore(); window.__QV__ = qv })
  afterEach(() => { delete window.__QV__ })

  it('passes answers and error texts through unchanged', async () => {
    qv.invoke = vi.fn((cmd, args) => Promise.resolve().then(() => {
      if (cmd === 'bad') return Promise.reject('Server not found: x')
      return { ok: cmd, args }
    }))
    window.__QV__ = qv
    await expect(invoke('servers_list', { a: 1 })).resolves.toEqual({ ok: 'servers_list', args: { a: 1 } })
    await expect(invoke('bad', {})).rejects.toBe('Server not found: x')
  })

  it('serialises a channel as its marker and delivers bytes and records in order', async () => {
    const got = []
    const ch = new Channel((m) => got.push(m))
    expect(JSON.parse(JSON.stringify({ onData: ch }))).toEqual({ onData: { __qvChannel: ch.id } })
    expect(ch.id).not.toBeNull()

    const deliver = qv.channels.get(ch.id)
    deliver(new Uint8Array([104, 105]))
    deliver({ transferred: 1, total: 2, file: 'a', done: false })
    expect(got[0]).toBeInstanceOf(Uint8Array)
    expect(Array.from(got[0])).toEqual([104, 105])
    expect(got[1]).toEqual({ transferred: 1, total: 2, file: 'a', done: false })

    // onmessage may be set after construction
    const later = new Channel()
    const seen = []
    later.onmessage = (m) => seen.push(m)
    qv.channels.get(later.id)(new Uint8Array([1]))
    expect(seen).toHaveLength(1)

    const id = ch.id
    ch.close()
    expect(qv.dropChannel).toHaveBeenCalledWith(id)
    expect(qv.channels.has(id)).toBe(false)
    expect(qv.channels.has(later.id)).toBe(true)
  })

  it('listens through the event plugin and unlistens once', async () => {
    const events = []
    const unlisten = await listen('term-exit', (e) => events.push(e))
    const [handlerId] = [...qv.handlers.keys()]
    expect(qv.calls).toEqual([{ cmd: 'plugin:event|listen', args: { event: 'term-exit', handler: handlerId } }])

    qv.handlers.get(handlerId)({ event: 'term-exit', id: 3, payload: 't1' })
    expect(events).toEqual([{ event: 'term-exit', id: 3, payload: 't1' }])

    await unlisten()
    await unlisten()
    expect(qv.calls.slice(1)).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'term-exit', eventId: handlerId } }])
    expect(qv.handlers.has(handlerId)).toBe(false)
  })

  it('drops the handler when listening is refused', async () => {
    qv.invoke = vi.fn(() => Promise.reject('Command not allowed: plugin:event|listen'))
    await expect(listen('term-exit', () => {})).rejects.toBe('Command not allowed: plugin:event|listen')
    expect(qv.handlers.size).toBe(0)
  })

  it('maps the shell commands to their plugin calls', async () => {
    const opts = { directory: false, multiple: false, title: 'Choose', defaultPath: '/home', filters: [{ name: 'Keys', extensions: ['pem'] }] }
    await appVersion()
    await openDialog(opts)
    await openUrl('https://example.org/')
    await restartApp()
    expect(qv.calls.map((c) => c.cmd)).toEqual([
      'plugin:app|version', 'plugin:dialog|open', 'plugin:opener|open_url', 'plugin:process|restart',
    ])
    expect(qv.calls[1].args).toEqual({ options: opts })
    expect(qv.calls[2].args).toEqual({ url: 'https://example.org/' })
  })
})
