import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { reactive, ref } from 'vue'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { appState } from '../session/appState.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'
import { createBrowserState, loadDirectory } from './browser.js'
import { fileClipboard } from './fileClipboard.js'
import {
  uploadPaths, downloadEntries, pasteFromServer, clearFinished, handleDrop, percent, localName, pastesIntoItself,
  conflictMessage, SUDO_HINT, INTO_ITSELF,
} from './transfers.js'
import { scriptedSession, ok, failed, listingOf, listedFolder, asListingOutput } from './testSession.js'
import { deleteCommands } from './scripts.js'

const STAGING = /\/home\/bob\/\.cache\/quorvane\/[0-9a-f-]{36}/

function makePage(session, cwd = '/srv') {
  const state = createBrowserState(session)
  return { session, state, transfers: reactive([]), drag: ref(false), cwd }
}

async function answerDialog(values) {
  for (let i = 0; i < 50 && !dialogQueue.length; i++) await Promise.resolve()
  const r = dialogQueue[0]
  const req = { title: r.title, message: r.message }
  r.resolve(values)
  return req
}

beforeEach(() => {
  toastList.splice(0)
  fileClipboard.value = null
  appState.tabs.splice(0)
})
afterEach(() => {
  removeFakeCore()
  for (const r of [...dialogQueue]) r.resolve(null)
})

// A session whose SFTP transfers are scripted by `transfer(kind, args)`.
function serverWith(transfer, opts = {}) {
  const cmds = []
  const s = scriptedSession(
    (cmd, sudo) => {
      if (listedFolder(cmd)) return ok(listingOf('/srv', opts.entries || []))
      if (cmd.startsWith('cat /etc/machine-id')) return ok(opts.machineId || 'm-' + (opts.name || 'a') + '\n')
      // the private folder's own set-up is ServerSession's business
      if (cmd.startsWith("d='")) return ok()
      // the look for FIFOs, sockets and devices before a copy to another server
      const scanned = /^exec 3>&1 && s=\$\( \{ \{ find '([^']*)' ! -type f/.exec(cmd)
      if (scanned) return ok(asListingOutput((opts.specials || {})[scanned[1]] || ''))
      cmds.push({ cmd, sudo })
      if (opts.fail && opts.fail.test(cmd)) return failed(opts.failText || 'failed')
      return ok()
    },
    {
      isRoot: !!opts.isRoot,
      api: {
        upload: (connId, jobId, local, dir, onProgress) => transfer('up', { jobId, local, dir, onProgress }),
        download: (connId, jobId, remote, dir, onProgress) => transfer('down', { jobId, remote, dir, onProgress }),
        copyBetween: (srcConn, srcPath, dstConn, dir, jobId, onProgress) =>
          transfer('copy', { srcConn, srcPath, dstConn, dir, jobId, onProgress }),
      },
    },
  )
  s.cmds = cmds
  if (opts.name) s.profile = { ...s.profile, id: 'srv-' + opts.name, name: opts.name }
  return s
}

describe('upload', () => {
  it('without sudo: one record per path into the listed folder, progress copied', async () => {
    const seen = []
    const s = serverWith(async (kind, a) => {
      seen.push([a.local, a.dir])
      a.onProgress({ transferred: 5, total: 10, file: 'x', done: false })
      if (a.local.endsWith('bad')) throw 'Permission denied'
      if (a.local.endsWith('stop')) throw 'Cancelled'
      return null
    })
    const page = makePage(s)
    await loadDirectory(page.state, s, '/srv')
    await uploadPaths(page, ['/home/me/a.txt', 'C:\\Users\\me\\bad', '/x/stop', '/x/dir/'])
    expect(seen).toEqual([
      ['/home/me/a.txt', '/srv'],
      ['C:\\Users\\me\\bad', '/srv'],
      ['/x/stop', '/srv'],
      ['/x/dir/', '/srv'],
    ])
    expect(page.transfers.map((t) => [t.name, t.status, t.error])).toEqual([
      ['dir', 'done', undefined],
      ['stop', 'cancelled', 'Cancelled'],
      ['bad', 'error', 'Permission denied' + SUDO_HINT],
      ['a.txt', 'done', undefined],
    ])
    expect(percent(page.transfers[3])).toBe(50)
  })

  it('with sudo: through a private staging folder that is removed on success and on failure', async () => {
    const dirs = []
    const s = serverWith(async (kind, a) => {
      dirs.push(a.dir)
      if (a.local.endsWith('cancel-me')) throw 'Cancelled'
      return null
    })
    const page = makePage(s)
    await loadDirectory(page.state, s, '/srv')
    page.state.sudoMode = true
    await uploadPaths(page, ['/l/site.conf', '/l/cancel-me'])
    await new Promise((r) => setTimeout(r, 0))
    expect(dirs[0]).toMatch(STAGING)
    const [made, moved, made2, removed] = s.cmds
    expect(made).toEqual({ cmd: "mkdir -p '" + dirs[0] + "'", sudo: false })
    expect(moved).toEqual({
      cmd: "mv -f -- '" + dirs[0] + "/site.conf' '/srv/'; r=$?; rm -rf -- '" + dirs[0] + "'; exit $r",
      sudo: true,
    })
    expect(made2.cmd).toBe("mkdir -p '" + dirs[1] + "'")
    expect(removed).toEqual({ cmd: "rm -rf -- '" + dirs[1] + "'", sudo: false })
    expect(page.transfers.map((t) => t.status)).toEqual(['cancelled', 'done'])
  })

  it('with sudo a name that would leave the staging folder is never moved', async () => {
    const s = serverWith(async () => null)
    const page = makePage(s)
    await loadDirectory(page.state, s, '/srv')
    page.state.sudoMode = true
    await uploadPaths(page, ['/l/..'])
    await new Promise((r) => setTimeout(r, 0))
    expect(s.cmds).toEqual([])
    expect(page.transfers[0]).toMatchObject({ status: 'error', error: 'Cannot upload ..' })
  })

  it('a root login uploads directly', async () => {
    const dirs = []
    const s = serverWith(async (kind, a) => dirs.push(a.dir), { isRoot: true })
    const page = makePage(s)
    await loadDirectory(page.state, s, '/srv')
    await uploadPaths(page, ['/l/x'])
    expect(dirs).toEqual(['/srv'])
  })
})

describe('drops', () => {
  it('ignored while inactive; enter/over/leave move the flag; a drop uploads its paths', async () => {
    const got = []
    const s = serverWith(async (kind, a) => got.push(a.local))
    const page = makePage(s)
    await loadDirectory(page.state, s, '/srv')
    handleDrop(page, false, { type: 'enter' })
    expect(page.drag.value).toBe(false)
    await handleDrop(page, false, { type: 'drop', paths: ['/a'] })
    handleDrop(page, true, { type: 'over' })
    expect(page.drag.value).toBe(true)
    handleDrop(page, true, { type: 'leave' })
    expect(page.drag.value).toBe(false)
    handleDrop(page, true, { type: 'enter' })
    await handleDrop(page, true, { type: 'drop', paths: null })
    expect(page.drag.value).toBe(false)
    await handleDrop(page, true, { type: 'drop', paths: ['/one'] })
    await handleDrop(page, true, { type: 'drop', paths: ['/two', '/three'] })
    handleDrop(page, true, null)
    expect(got).toEqual(['/one', '/two', '/three'])
  })
})

describe('download', () => {
  it('asks for one folder; with sudo copies into staging as root and always removes it', async () => {
    const core = installFakeCore((cmd) => (cmd === 'plugin:dialog|open' ? '/home/me/Downloads' : null))
    const remotes = []
    const s = serverWith(async (kind, a) => {
      remotes.push(a.remote)
      if (a.remote.endsWith('broken')) throw 'Permission denied'
      return '/home/me/Downloads/report (1).txt'
    })
    const page = makePage(s)
    page.state.sudoMode = true
    const entries = [
      { name: 'report.txt', path: '/root/report.txt' },
      { name: 'broken', path: '/root/broken' },
    ]
    await downloadEntries(page, entries)
    await new Promise((r) => setTimeout(r, 0))
    expect(core.calls[0].args.options).toEqual({ directory: true, title: 'Download to…' })
    expect(remotes[0]).toMatch(new RegExp('^' + STAGING.source + '/report\\.txt$'))
    const staging = remotes[0].slice(0, -'/report.txt'.length)
    expect(s.cmds[0]).toEqual({
      cmd: "mkdir -p '" + staging + "' && cp -a -- '/root/report.txt' '" + staging + "/' && chown -R -- 'bob' '" + staging + "'",
      sudo: true,
    })
    expect(s.cmds.filter((c) => c.cmd.startsWith('rm -rf')).map((c) => c.sudo)).toEqual([true, true])
    expect(page.transfers.map((t) => [t.kind, t.status, t.result, t.error])).toEqual([
      ['down', 'error', undefined, 'Permission denied'],
      ['down', 'done', '/home/me/Downloads/report (1).txt', undefined],
    ])
  })

  it('a dismissed dialog downloads nothing', async () => {
    installFakeCore(() => null)
    const s = serverWith(async () => null)
    const page = makePage(s)
    await downloadEntries(page, [{ name: 'a', path: '/a' }])
    expect(page.transfers).toHaveLength(0)
  })
})

describe('paste from another server', () => {
  function twoServers(opts = {}) {
    const copies = []
    const src = serverWith(async () => null, {
      name: 'alpha',
      machineId: opts.machineId,
      fail: opts.srcFail,
      failText: 'rm: cannot remove: Permission denied',
      specials: opts.specials,
    })
    const dst = serverWith(
      async (kind, a) => {
        copies.push(a)
        a.onProgress({ transferred: 1, total: 1 })
        if (a.srcPath.includes('denied')) throw 'Permission denied'
        return a.dir + '/' + a.srcPath.split('/').pop()
      },
      { name: 'beta', machineId: opts.machineId, entries: opts.entries || [] },
    )
    appState.tabs.push(src, dst)
    return { src, dst, copies }
  }

  it('without a connected source tab asks to connect', async () => {
    const { dst, src } = twoServers()
    src.status = 'disconnected'
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    await pasteFromServer(page, { mode: 'copy', paths: ['/a'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: false })
    expect(toastList.map((t) => t.text)).toEqual(['Connect to alpha in a tab to paste files from it.'])
  })

  it('asks before replacing; declining stops', async () => {
    const { src, dst, copies } = twoServers({ entries: [{ name: 'a' }, { name: 'b' }] })
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    const clip = { mode: 'copy', paths: ['/x/a', '/x/b', '/x/c'], sessionId: 'gone', serverId: src.profile.id, serverName: 'alpha', sudo: false }
    const p = pasteFromServer(page, clip)
    const asked = await answerDialog(null)
    await p
    expect(asked).toEqual({
      title: 'Replace existing items?',
      message: '2 items already exist in /srv. Folders are merged and files with the same name are replaced.',
    })
    expect(copies).toHaveLength(0)
    expect(conflictMessage(['a'], '/d')).toBe('"a" already exists in /d. Folders are merged and files with the same name are replaced.')
  })

  it('a cut keeps only the failed items; the others are deleted on the source', async () => {
    const { src, dst, copies } = twoServers()
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    fileClipboard.value = { mode: 'cut', paths: ['/x/ok', '/x/denied'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: false }
    await pasteFromServer(page, fileClipboard.value)
    expect(copies.map((c) => [c.srcPath, c.dir])).toEqual([
      ['/x/ok', '/srv'],
      ['/x/denied', '/srv'],
    ])
    expect(src.cmds).toEqual([{ cmd: deleteCommands(['/x/ok'])[0], sudo: false }])
    expect(fileClipboard.value.paths).toEqual(['/x/denied'])
    expect(page.transfers.map((t) => [t.name, t.status, t.result, t.error])).toEqual([
      ['denied from alpha', 'error', undefined, 'Permission denied' + SUDO_HINT],
      ['ok from alpha', 'done', '/srv/ok', undefined],
    ])
  })

  it('FIFOs, sockets and devices that were passed over are named, and a cut then keeps its source', async () => {
    const specials = { '/x/dir': 'pipe\0sub/sock\0', '/x/fifo': '\0' }
    for (const mode of ['cut', 'copy']) {
      const { src, dst, copies } = twoServers({ specials })
      const page = makePage(dst)
      await loadDirectory(page.state, dst, '/srv')
      fileClipboard.value = { mode, paths: ['/x/dir', '/x/fifo', '/x/ok'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: false }
      await pasteFromServer(page, fileClipboard.value)
      expect(copies.map((c) => c.srcPath)).toEqual(['/x/dir', '/x/fifo', '/x/ok'])
      const kept = mode === 'cut' ? '. The original on alpha was kept.' : ''
      expect(page.transfers.map((t) => [t.status, t.note])).toEqual([
        ['done', undefined],
        ['partial', 'Skipped 1 FIFO, socket or device: fifo' + kept],
        ['partial', 'Skipped 2 FIFOs, sockets or devices: pipe, sub/sock' + kept],
      ])
      if (mode === 'cut') {
        expect(src.cmds).toEqual([{ cmd: deleteCommands(['/x/ok'])[0], sudo: false }])
        expect(fileClipboard.value.paths).toEqual(['/x/dir', '/x/fifo'])
      } else expect(src.cmds).toEqual([])
      appState.tabs.splice(0)
    }
  })

  it('a source that cannot be deleted is reported on the record', async () => {
    const { src, dst } = twoServers({ srcFail: /rm -rf/ })
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    fileClipboard.value = { mode: 'cut', paths: ['/x/ok'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: false }
    await pasteFromServer(page, fileClipboard.value)
    expect(page.transfers[0].error).toBe('Copied, but the original on alpha could not be deleted: rm: cannot remove: Permission denied')
    expect(fileClipboard.value).toBeNull()
  })

  it('with sudo on both sides: staged on the source as root, placed on this server as root, both removed', async () => {
    const { src, dst, copies } = twoServers()
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    page.state.sudoMode = true
    await pasteFromServer(page, { mode: 'copy', paths: ['/root/f'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: true })
    await new Promise((r) => setTimeout(r, 0))
    const [c] = copies
    expect(c.srcPath).toMatch(new RegExp('^' + STAGING.source + '/f$'))
    expect(c.dir).toMatch(new RegExp('^' + STAGING.source + '$'))
    const srcStage = c.srcPath.slice(0, -2)
    expect(src.cmds).toEqual([
      { cmd: "mkdir -p '" + srcStage + "' && cp -a -- '/root/f' '" + srcStage + "/' && chown -R -- 'bob' '" + srcStage + "'", sudo: true },
      { cmd: "rm -rf -- '" + srcStage + "'", sudo: true },
    ])
    expect(dst.cmds).toEqual([
      { cmd: "mkdir -p '" + c.dir + "'", sudo: false },
      { cmd: "cp -a -- '" + c.dir + "/f' '/srv/'", sudo: true },
      { cmd: "rm -rf -- '" + c.dir + "'", sudo: false },
    ])
    expect(page.transfers[0]).toMatchObject({ status: 'done', result: '/srv/f' })
  })

  it('on one machine behind two profiles an item is never pasted onto itself', async () => {
    const { src, dst, copies } = twoServers({ machineId: 'same' })
    const page = makePage(dst)
    await loadDirectory(page.state, dst, '/srv')
    fileClipboard.value = { mode: 'cut', paths: ['/srv/f', '/', '/x/g'], sessionId: src.id, serverId: src.profile.id, serverName: 'alpha', sudo: false }
    await pasteFromServer(page, fileClipboard.value)
    expect(copies.map((c) => c.srcPath)).toEqual(['/x/g'])
    expect(src.cmds).toEqual([{ cmd: deleteCommands(['/x/g'])[0], sudo: false }])
    expect(page.transfers.map((t) => t.error)).toEqual([undefined, INTO_ITSELF, INTO_ITSELF])
    expect(fileClipboard.value.paths).toEqual(['/srv/f', '/'])
  })

  it.each([
    ['/srv/f', '/srv', true],
    ['/srv', '/srv', true],
    ['/srv', '/srv/a/b', true],
    ['/srv/', '/srv/a', true],
    ['/srv', '/srv2', false],
    ['/srv/f', '/tmp', false],
    ['/', '/tmp', true],
  ])('pastesIntoItself(%s, %s) = %s', (src, dest, yes) => {
    expect(pastesIntoItself(src, dest)).toBe(yes)
  })
})

describe('panel helpers', () => {
  it('clear finished keeps running records in order; a 0 total shows 0 %', () => {
    const page = { transfers: reactive([{ status: 'done' }, { status: 'running', id: 1 }, { status: 'error' }, { status: 'running', id: 2 }, { status: 'cancelled' }]) }
    clearFinished(page)
    expect(page.transfers.map((t) => t.id)).toEqual([1, 2])
    expect(percent({ transferred: 0, total: 0 })).toBe(0)
    expect(percent({ transferred: 1, total: 3 })).toBe(33)
    expect(localName('C:\\a\\b.txt')).toBe('b.txt')
    expect(localName('/')).toBe('/')
    expect(localName('/home/me/dir/')).toBe('dir')
  })
})
