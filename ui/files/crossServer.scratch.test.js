// @vitest-environment happy-dom
// A cut folder pasted on another server: what the copy has nothing to send for (a FIFO, a
// socket) is named on the record and the source stays; a folder of regular files arrives whole
// and its source goes, a name that is not UTF-8 included. Checked with OpenSSH on both servers.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { reactive, ref } from 'vue'
import { scratchAvailable, startServer } from '../../tests/admin/scratch.js'
import { appState } from '../session/appState.js'
import { createBrowserState, loadDirectory } from './browser.js'
import { fileClipboard } from './fileClipboard.js'
import { pasteFromServer } from './transfers.js'

describe.skipIf(!scratchAvailable())('cut and paste between two servers', () => {
  let one, two, from, to
  beforeAll(async () => {
    ;[one, two] = await Promise.all([startServer('cross-a'), startServer('cross-b')])
    from = await one.session('qvadmin')
    // one core holds both connections, as the app does
    two.core = one.core
    to = await two.session('qvadmin')
    appState.tabs.push(from, to)
  })
  afterAll(async () => {
    appState.tabs.splice(0)
    await to?.disconnect()
    if (two) Object.assign(two, { sessions: [], core: null })
    await Promise.all([one?.stop(), two?.stop()])
  })

  const cut = async (paths) => {
    const state = createBrowserState(to)
    await loadDirectory(state, to, '/home/qvadmin')
    const page = { session: to, state, transfers: reactive([]), drag: ref(false) }
    fileClipboard.value = { mode: 'cut', paths, sessionId: from.id, serverId: from.profile.id, serverName: 'one', sudo: false }
    await pasteFromServer(page, fileClipboard.value)
    return page.transfers[0]
  }

  it('a folder with a FIFO: arrives without it, the record names it, the source stays', async () => {
    one.sh('cd /home/qvadmin && mkdir -p box/in && echo data > box/in/file && mkfifo box/in/pipe && chown -R qvadmin: box')
    const rec = await cut(['/home/qvadmin/box'])
    expect(rec.status).toBe('partial')
    expect(rec.note).toBe('Skipped 1 FIFO, socket or device: in/pipe. The original on ' + from.profile.name + ' was kept.')
    expect(two.sh('cat /home/qvadmin/box/in/file')).toBe('data\n')
    expect(one.sh('cd /home/qvadmin/box && ls in; test -p in/pipe && echo kept')).toBe('file\npipe\nkept\n')
    expect(fileClipboard.value.paths).toEqual(['/home/qvadmin/box'])
  })

  it('a folder of regular files (one named in Latin-1) arrives whole and its source goes', async () => {
    one.sh(`cd /home/qvadmin && mkdir -p plain && printf x > plain/"$(printf 'caf\\351')" && chown -R qvadmin: plain`)
    const rec = await cut(['/home/qvadmin/plain'])
    expect([rec.status, rec.note, rec.error]).toEqual(['done', undefined, undefined])
    expect(two.sh(`cd /home/qvadmin/plain && LC_ALL=C ls -b && cat "$(printf 'caf\\351')"`)).toBe('caf\\351\nx')
    expect(one.ssh('test -e /home/qvadmin/plain').code).toBe(1)
    expect(fileClipboard.value).toBeNull()
  })
})
