// @vitest-environment happy-dom
// Every file operation acts on the name it was given, byte for byte, and says what really
// happened: two names that look alike once decoded ("caf\xe9" in Latin-1 and "caf\xef\xbf\xbd",
// UTF-8 for "caf�"), an archive whose name is a wildcard pattern, a set-group-id folder set to
// 0755, a file changed between opening and saving. Outcomes are checked with OpenSSH.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, ref } from 'vue'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { scratchAvailable, startServer } from '../../tests/admin/scratch.js'
import { toastList } from '../kit/toasts.js'
import { dialogQueue } from '../kit/dialogs.js'
import { displayName, encodeName } from '../kit/names.js'
import { createBrowserState, loadDirectory } from './browser.js'
import * as ops from './operations.js'
import { uploadPaths, downloadEntries } from './transfers.js'
import FileEditor from './FileEditor.vue'
import * as s from './scripts.js'

const T = '/home/qvadmin/x'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const LATIN1 = "caf\\351"
const UTF8 = "caf\\357\\277\\275"

describe.skipIf(!scratchAvailable())('file operations act on exactly the name given', () => {
  let server, admin
  const sh = (cmd) => server.sh(cmd)
  // the folder's names as C-locale ls escapes them, and each file's content
  const names = (dir) => sh(`cd ${dir} && LC_ALL=C ls -Ab`).split('\n').filter(Boolean).sort()
  const page = (cwd, sudo = false) => {
    const state = createBrowserState(admin)
    state.sudoMode = sudo
    return { session: admin, state, transfers: reactive([]), drag: ref(false) }
  }
  // Waits here end on what they wait for, bounded only by the test's own limit: on a loaded
  // machine a dialog or a save may take seconds.
  const answerNext = async (values) => {
    while (!dialogQueue.length) await sleep(20)
    dialogQueue[0].resolve(values)
  }
  // a fresh folder holding the two look-alikes, each with its own content
  const lookAlikes = async (dir) => {
    sh(`rm -rf ${dir} && mkdir -p ${dir} && cd ${dir} && printf latin1 > "$(printf '${LATIN1}')" &&
      printf utf8 > "$(printf '${UTF8}')" && chown -R qvadmin: ${dir}`)
    const p = page(dir)
    await loadDirectory(p.state, admin, dir)
    expect(p.state.error).toBe('')
    const latin1 = p.state.entries.find((e) => displayName(e.name) === 'caf\\xE9')
    const utf8 = p.state.entries.find((e) => e.name === 'caf\uFFFD')
    return { p, latin1, utf8 }
  }

  beforeAll(async () => {
    server = await startServer('exact')
    sh('DEBIAN_FRONTEND=noninteractive apt-get install -y -q zip unzip p7zip-full >/dev/null')
    admin = await server.session('qvadmin')
    sh(`install -d -o qvadmin -g qvadmin ${T}`)
  })
  afterAll(async () => {
    await server?.stop()
  })

  it('lists the look-alikes as two entries with distinct paths and shown names', async () => {
    const { p, latin1, utf8 } = await lookAlikes(T + '/list')
    expect(p.state.entries).toHaveLength(2)
    expect(latin1.path).not.toBe(utf8.path)
    expect(displayName(utf8.name)).toBe('caf\uFFFD')
    expect([...encodeName(latin1.path)].slice(-4)).toEqual([0x63, 0x61, 0x66, 0xe9])
  })

  it('delete removes only the file asked for, and fails when there was nothing to remove', async () => {
    const d = T + '/del'
    for (const [pick, left] of [
      ['latin1', UTF8],
      ['utf8', LATIN1],
    ]) {
      const { p, ...e } = await lookAlikes(d)
      toastList.splice(0)
      const done = ops.remove(p, [e[pick]])
      await answerNext({})
      await done
      expect(toastList.map((t) => t.kind)).toEqual(['success'])
      expect(names(d)).toEqual([left])
      // gone already: the second delete reports it
      toastList.splice(0)
      const again = ops.remove(p, [e[pick]])
      await answerNext({})
      await again
      expect(toastList[0].kind).toBe('error')
      expect(toastList[0].text).toContain('No such file')
      expect(names(d)).toEqual([left])
    }
  })

  it('rename, copy, move, chmod, chown, compress and extract touch only their own file', async () => {
    const d = T + '/ops'
    const { latin1 } = await lookAlikes(d)
    const run = async (cmds, sudo = false) => {
      for (const c of [].concat(cmds)) await admin.run(c, { sudo })
    }
    await run(s.chmodCommands('600', false, [latin1.path]))
    await run(s.chownCommands('root', 'root', false, [latin1.path]), true)
    expect(sh(`cd ${d} && stat -c '%a %U %s' "$(printf '${LATIN1}')" "$(printf '${UTF8}')"`)).toBe('600 root 6\n644 qvadmin 4\n')
    await run(s.chownCommands('qvadmin', 'qvadmin', false, [latin1.path]), true)
    await run(s.copyToCommands([latin1.path], d + '/sub', false))
    expect(names(d + '/sub')).toEqual([LATIN1])
    expect(sh(`cat ${d}/sub/"$(printf '${LATIN1}')"`)).toBe('latin1')
    await run(s.compressCommands(d, [latin1.name], 'one.tar', 'tar'))
    expect(sh(`LC_ALL=C tar --quoting-style=literal -tf ${d}/one.tar | LC_ALL=C sed -n l`)).toBe('./caf\\351$\n')
    await run(s.deleteCommands([d + '/sub']))
    await run(s.extractCommand(d + '/one.tar', d + '/sub'))
    expect(names(d + '/sub')).toEqual([LATIN1])
    await run(s.renameCommand(latin1.path, d + '/renamed'))
    expect(names(d)).toEqual([UTF8, 'one.tar', 'renamed', 'sub'])
    expect(sh(`cat ${d}/renamed`)).toBe('latin1')
    await run(s.copyToCommands([d + '/sub/' + latin1.name], d, true))
    expect(names(d)).toEqual([LATIN1, UTF8, 'one.tar', 'renamed', 'sub'])
    expect(names(d + '/sub')).toEqual([])
  })

  it('downloads, uploads into and edits a name that is not UTF-8 through the core', async () => {
    const d = T + '/core'
    const { p, latin1, utf8 } = await lookAlikes(d)
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-exact-'))
    const { installFakeCore, removeFakeCore } = await import('../kit/testing.js')
    installFakeCore((cmd) => (cmd === 'plugin:dialog|open' ? local : null))
    try {
      await downloadEntries(p, [latin1])
      expect(p.transfers[0].status).toBe('done')
      const got = fs.readdirSync(local, { encoding: 'buffer' })
      expect(got.map((b) => [...b])).toEqual([[0x63, 0x61, 0x66, 0xe9]])
      expect(fs.readFileSync(Buffer.concat([Buffer.from(local + '/'), got[0]]), 'utf8')).toBe('latin1')

      // a folder named with the raw byte as the upload target
      sh(`mkdir ${d}/"$(printf 'dir\\351')" && chown qvadmin: ${d}/"$(printf 'dir\\351')"`)
      await loadDirectory(p.state, admin, d)
      const dir = p.state.entries.find((e) => displayName(e.name) === 'dir\\xE9')
      await loadDirectory(p.state, admin, dir.path)
      fs.writeFileSync(path.join(local, 'up.txt'), 'uploaded')
      await uploadPaths(p, [path.join(local, 'up.txt')])
      expect(p.transfers[0].status).toBe('done')
      expect(sh(`cat ${d}/"$(printf 'dir\\351')"/up.txt`)).toBe('uploaded')
    } finally {
      removeFakeCore()
      fs.rmSync(local, { recursive: true, force: true })
    }

    for (const sudo of [false, true]) {
      const w = mount(FileEditor, { props: { session: admin, path: latin1.path, size: 6, sudo }, attachTo: document.body })
      while (document.body.querySelector('.spinner')) await sleep(50)
      await flushPromises()
      const area = document.body.querySelector('textarea')
      expect(area.value).toBe(sudo ? 'edited' : 'latin1')
      area.value = 'edited'
      area.dispatchEvent(new Event('input'))
      area.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }))
      while (!w.emitted('saved')) await sleep(50)
      w.unmount()
      expect(sh(`cd ${d} && cat "$(printf '${LATIN1}')"; echo; cat "$(printf '${UTF8}')"`)).toBe('edited\nutf8')
    }
    expect(utf8.path).not.toBe(latin1.path)
  })

  it('extracts "[ab].zip" and "[ab].7z" themselves, never a.zip or a.7z', async () => {
    const d = T + '/glob'
    sh(`mkdir -p ${d}/w && cd ${d}/w && echo right > right && echo wrong > wrong &&
      cd ${d} && (cd w && zip -q ../'[ab].zip' right && zip -q ../a.zip wrong && 7z a -bd ../'[ab].7z' right >/dev/null && 7z a -bd ../a.7z wrong >/dev/null) &&
      chown -R qvadmin: ${d}`)
    const p = page(d)
    toastList.splice(0)
    for (const a of ['[ab].zip', '[ab].7z']) {
      await ops.extract(p, { name: a, path: `${d}/${a}` }, `${d}/out-${a}`)
      expect(sh(`ls ${d}/'out-${a}'`)).toBe('right\n')
    }
    expect(toastList.map((t) => t.kind)).toEqual(['success', 'success'])
  })

  it('clears set-group-id and set-user-id on a folder, and says so only when the mode is there', async () => {
    sh(`install -d -m 2775 -o qvadmin -g qvadmin ${T}/shared && install -d -m 6775 -o qvadmin -g qvadmin ${T}/both &&
      touch ${T}/both/f && chown qvadmin: ${T}/both/f && chmod 4755 ${T}/both/f`)
    const p = page(T)
    toastList.splice(0)
    await ops.applyPermissions(p, [{ path: T + '/shared', name: 'shared' }], '755', false)
    await ops.applyPermissions(p, [{ path: T + '/both', name: 'both' }], '0755', true)
    expect(toastList.map((t) => t.text)).toEqual(['Permissions updated', 'Permissions updated'])
    expect(sh(`stat -c %a ${T}/shared ${T}/both ${T}/both/f`)).toBe('755\n755\n755\n')
    // a mode that does not hold (a file of root's, changed without sudo) is an error
    sh(`touch ${T}/rootfile && chmod 644 ${T}/rootfile`)
    toastList.splice(0)
    await ops.applyPermissions(p, [{ path: T + '/rootfile', name: 'rootfile' }], '600', false)
    expect(toastList[0].kind).toBe('error')
    expect(sh(`stat -c %a ${T}/rootfile`)).toBe('644\n')
  })

  it('the editor asks before saving over a file changed on the server', async () => {
    sh(`printf 'one\\n' > ${T}/conf && chown qvadmin: ${T}/conf && printf 'one\\n' > /etc/qv-x.conf`)
    for (const [file, sudo] of [
      [T + '/conf', false],
      ['/etc/qv-x.conf', true],
    ]) {
      for (const choice of [null, 'reload', 'overwrite']) {
        sh(`printf 'one\\n' > ${file}`)
        const w = mount(FileEditor, { props: { session: admin, path: file, size: 4, sudo }, attachTo: document.body })
        while (document.body.querySelector('.spinner')) await sleep(50)
        await flushPromises()
        const area = document.body.querySelector('textarea')
        area.value = 'mine\n'
        area.dispatchEvent(new Event('input'))
        sh(`printf 'theirs\\n' > ${file}`)
        area.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }))
        await answerNext(choice ? { choice } : null)
        while (choice === 'overwrite' && !w.emitted('saved')) await sleep(50)
        const shown = () => document.body.querySelector('textarea')?.value
        while (choice === 'reload' && shown() !== 'theirs\n') await sleep(50)
        await flushPromises()
        expect(sh(`cat ${file}`)).toBe(choice === 'overwrite' ? 'mine\n' : 'theirs\n')
        if (choice === 'reload') expect(shown()).toBe('theirs\n')
        w.unmount()
      }
    }
    expect(await server.alive(admin)).toBe(true)
  })
})
