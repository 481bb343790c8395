import { describe, it, expect, afterEach } from 'vitest'
import { api } from './api.js'
import { installFakeCore, removeFakeCore } from './testing.js'

afterEach(removeFakeCore)

describe('api', () => {
  it('sends each command with exactly its keys, leaving out undefined ones', async () => {
    const core = installFakeCore()
    const cases = [
      [() => api.serversList(), 'servers_list', {}],
      [() => api.serversSave({ name: 'a' }), 'servers_save', { input: { name: 'a' } }],
      [() => api.serversDelete('s1'), 'servers_delete', { id: 's1' }],
      [() => api.serversReorder(['a', 'b']), 'servers_reorder', { ids: ['a', 'b'] }],
      [() => api.hostTrust('s1', 'SHA256:x'), 'host_trust', { serverId: 's1', fingerprint: 'SHA256:x' }],
      [() => api.connect('c1', 's1'), 'ssh_connect', { connId: 'c1', serverId: 's1' }],
      [() => api.testPort('s1', 2222), 'ssh_test_port', { serverId: 's1', port: 2222 }],
      [() => api.disconnect('c1'), 'ssh_disconnect', { connId: 'c1' }],
      [() => api.isConnected('c1'), 'ssh_is_connected', { connId: 'c1' }],
      [() => api.exec('c1', 'id'), 'ssh_exec', { connId: 'c1', cmd: 'id', sudo: false }],
      [() => api.exec('c1', 'id', true), 'ssh_exec', { connId: 'c1', cmd: 'id', sudo: true }],
      [() => api.exec('c1', 'id', false, true), 'ssh_exec', { connId: 'c1', cmd: 'id', sudo: false, probe: true }],
      [() => api.cancelJob('j1'), 'job_cancel', { jobId: 'j1' }],
      [() => api.termWrite('t1', 'ls\r'), 'term_write', { termId: 't1', data: 'ls\r' }],
      [() => api.termResize('t1', 80, 24), 'term_resize', { termId: 't1', cols: 80, rows: 24 }],
      [() => api.termClose('t1'), 'term_close', { termId: 't1' }],
      [() => api.localTermWrite('t1', 'x'), 'local_term_write', { termId: 't1', data: 'x' }],
      [() => api.localTermResize('t1', 100, 30), 'local_term_resize', { termId: 't1', cols: 100, rows: 30 }],
      [() => api.localTermClose('t1'), 'local_term_close', { termId: 't1' }],
      [() => api.sftpRead('c1', '/etc/hosts'), 'sftp_read', { connId: 'c1', path: '/etc/hosts' }],
      [() => api.sftpRead('c1', '/etc/hosts', 10), 'sftp_read', { connId: 'c1', path: '/etc/hosts', maxBytes: 10 }],
      [() => api.sftpWrite('c1', '/tmp/a', 'aGk='), 'sftp_write', { connId: 'c1', path: '/tmp/a', data: 'aGk=' }],
    ]
    for (const [run, cmd, args] of cases) {
      core.calls.length = 0
      await run()
      expect(core.calls, cmd).toEqual([{ cmd, args }])
    }
  })

  it('streams command output as bytes and drops the channel after the answer', async () => {
    const core = installFakeCore((cmd, args, c) => {
      const id = args.onData.__qvChannel
      c.send(id, new Uint8Array([104, 105]))
      c.send(id, [33])
      return 0
    })
    const chunks = []
    const code = await api.execStream('c1', 'j1', 'echo hi', true, (b) => chunks.push(b))
    expect(code).toBe(0)
    expect(chunks.every((c) => c instanceof Uint8Array)).toBe(true)
    expect(chunks.map((c) => Array.from(c))).toEqual([[104, 105], [33]])
    const { args } = core.calls[0]
    expect(Object.keys(args)).toEqual(['connId', 'jobId', 'cmd', 'sudo', 'onData'])
    await Promise.resolve()
    expect(core.channels.size).toBe(0)
  })

  it('hands progress records through and names the transfer keys', async () => {
    const core = installFakeCore((cmd, args, c) => {
      c.send(args.onProgress.__qvChannel, { transferred: 5, total: 10, file: 'a', done: false })
      return '/dst/a'
    })
    const seen = []
    await api.upload('c1', 'j1', '/home/me/a', '/srv', (p) => seen.push(p))
    await api.download('c1', 'j2', '/srv/a', '/home/me', (p) => seen.push(p))
    await api.copyBetween('c1', '/srv/a', 'c2', '/dst', 'j3', (p) => seen.push(p))
    expect(seen).toHaveLength(3)
    expect(seen[0]).toEqual({ transferred: 5, total: 10, file: 'a', done: false })
    const keys = core.calls.map((c) => [c.cmd, Object.keys(c.args)])
    expect(keys).toEqual([
      ['sftp_upload', ['connId', 'jobId', 'localPath', 'remoteDir', 'onProgress']],
      ['sftp_download', ['connId', 'jobId', 'remotePath', 'localDir', 'onProgress']],
      ['sftp_copy_between', ['srcConnId', 'srcPath', 'dstConnId', 'dstDir', 'jobId', 'onProgress']],
    ])
  })

  it('keeps a terminal channel open after the open answer, and drops it when the open fails', async () => {
    const core = installFakeCore((cmd, args) => {
      if (args.termId === 'bad') throw 'Not connected'
      return null
    })
    const got = []
    await api.termOpen('c1', 't1', 80, 24, undefined, (b) => got.push(b))
    expect(Object.keys(core.calls[0].args)).toEqual(['connId', 'termId', 'cols', 'rows', 'onData'])
    const id = core.calls[0].args.onData.__qvChannel
    core.send(id, 'prompt$ ')
    expect(new TextDecoder().decode(got[0])).toBe('prompt$ ')

    await expect(api.localTermOpen('bad', 80, 24, () => {})).rejects.toBe('Not connected')
    await Promise.resolve()
    expect([...core.channels.keys()]).toEqual([id])
  })

  it('hands the terminal channel to the caller, who drops it once the terminal has ended', async () => {
    const core = installFakeCore(() => null)
    const got = []
    const opened = api.localTermOpen('t1', 80, 24, (b) => got.push(b))
    await opened
    const id = core.calls[0].args.onData.__qvChannel
    expect(opened.channel.id).toBe(id)
    opened.channel.close()
    core.send(id, 'late')
    expect(got).toEqual([])
    expect(core.channels.size).toBe(0)
  })
})
