// @vitest-environment happy-dom
// The file manager's commands on a real server, through the core: every builder runs there and
// its outcome is checked with OpenSSH, independently; the sudo staging flows, paste between two
// profiles of one machine and the editor's byte-exact round trips included.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, ref } from 'vue'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { scratchAvailable, startServer } from '../../tests/admin/scratch.js'
import { appState } from '../session/appState.js'
import { toastList } from '../kit/toasts.js'
import { createBrowserState, loadDirectory, listFolder, SUDO_TIP } from './browser.js'
import { fileClipboard } from './fileClipboard.js'
import { extract } from './operations.js'
import { uploadPaths, downloadEntries, pasteFromServer, INTO_ITSELF } from './transfers.js'
import FileEditor from './FileEditor.vue'
import * as s from './scripts.js'

const T = '/home/qvadmin/t'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

describe.skipIf(!scratchAvailable())('file manager on a scratch server', () => {
  let server, admin, other
  const sh = (cmd) => server.sh(cmd)
  const runAll = async (session, cmds, sudo = false) => {
    for (const c of cmds) await session.run(c, { sudo })
  }
  const page = (session, cwd, sudo = false) => {
    const state = createBrowserState(session)
    state.cwd = cwd
    state.sudoMode = sudo
    return { session, state, transfers: reactive([]), drag: ref(false) }
  }
  // Staging folders live in the login's private folder and must be gone after every transfer.
  const stagingLeft = (user) =>
    sh(`find /home/${user}/.cache/quorvane -mindepth 1 -maxdepth 1 -type d | wc -l`).trim()

  beforeAll(async () => {
    server = await startServer('files')
    sh('DEBIAN_FRONTEND=noninteractive apt-get install -y -q zip unzip p7zip-full zstd xz-utils bzip2 >/dev/null')
    admin = await server.session('qvadmin')
    other = await server.session('qvother')
    sh(`install -d -o qvadmin -g qvadmin ${T}`)
  })
  afterAll(async () => {
    appState.tabs.splice(0)
    await server?.stop()
  })

  it('lists odd names, links and a FIFO; a churning folder still lists', async () => {
    sh(`cd ${T} && mkdir -p odd && cd odd && printf x > "$(printf 'new\\nline')" && printf x > "$(printf 'tab\\there')" &&
      printf x > ./-dash && ln -s /nowhere dangling && mkdir d && ln -s d link && mkfifo fifo && chown -R qvadmin: .`)
    const st = createBrowserState(admin)
    await loadDirectory(st, admin, T + '/odd')
    expect(st.error).toBe('')
    const by = Object.fromEntries(st.entries.map((e) => [e.name, e]))
    expect(Object.keys(by).sort()).toEqual(['-dash', 'd', 'dangling', 'fifo', 'link', 'new\nline', 'tab\there'])
    expect(by.link).toMatchObject({ type: 'l', isDir: true })
    expect(by.fifo.type).toBe('p')

    // the refusal names its reason, so the sudo tip shows; sudo then lists
    await loadDirectory(st, admin, '/root')
    expect(st.error).toBe("ls: cannot access '/root/.': Permission denied\n" + SUDO_TIP)
    expect(st.cwd).toBe(T + '/odd')
    st.sudoMode = true
    await loadDirectory(st, admin, '/root')
    expect(st.error).toBe('')
    expect(st.entries.map((e) => e.name)).toContain('.bashrc')
    await loadDirectory(st, admin, '/nowhere')
    expect(st.error).toBe("ls: cannot access '/nowhere/.': No such file or directory")

    sh(`mkdir -p /srv/churn; nohup sh -c 'cd /srv/churn; i=0; while [ $i -lt 200000 ]; do touch f$i; rm -f f$i; i=$((i+1)); done' >/dev/null 2>&1 & echo $! > /tmp/churn.pid`)
    for (let i = 0; i < 40; i++) await listFolder(admin, '/srv/churn', false)
    sh('kill $(cat /tmp/churn.pid) || true')
    expect(await server.alive(admin)).toBe(true)
  })

  it('single operations: existing names and dangling links refused, copies never nest', async () => {
    const d = T + '/ops'
    await admin.run(s.mkdirCommand(d + '/sub'))
    sh(`cd ${d} && echo keep > keep.txt && ln -s ${d}/target dl && chown -R qvadmin: .`)
    await expect(admin.run(s.newFileCommand(d + '/dl'))).rejects.toThrow('File already exists')
    expect(server.ssh(`test -e ${d}/target`).code).toBe(1)
    await expect(admin.run(s.renameCommand(d + '/keep.txt', d + '/dl'))).rejects.toThrow('A file with that name already exists')
    await admin.run(s.newFileCommand(d + '/new.txt'))
    await admin.run(s.renameCommand(d + '/new.txt', d + '/-renamed'))
    await admin.run(s.symlinkCommand(d + '/sub', d + '/sub-link'))
    expect(sh(`readlink ${d}/sub-link`).trim()).toBe(d + '/sub')
    await runAll(admin, s.duplicateCommands([d + '/sub', d + '/keep.txt'], d))
    await expect(runAll(admin, s.duplicateCommands([d + '/sub'], d))).rejects.toThrow('A file with that name already exists')
    expect(sh(`ls -A '${d}/sub (copy)'`)).toBe('')
    await runAll(admin, s.copyToCommands([d + '/keep.txt'], d + '/to', false))
    await runAll(admin, s.copyToCommands([d + '/-renamed'], d + '/to', true))
    expect(sh(`ls ${d}/to`).split('\n').filter(Boolean).sort()).toEqual(['-renamed', 'keep.txt'])
    await runAll(admin, s.deleteCommands([d + '/to', d + '/dl']))
    expect(server.ssh(`test -e ${d}/to || test -L ${d}/dl`).code).toBe(1)
    expect(await server.alive(admin)).toBe(true)
  })

  it('deletes and moves 3,000 long names at once', async () => {
    const d = T + '/many'
    sh(`mkdir -p ${d}/a && cd ${d}/a && i=0; while [ $i -lt 3000 ]; do : > "it's a long file name for the argument limit, number $i"; i=$((i+1)); done; chown -R qvadmin: ${d}`)
    const names = Array.from({ length: 3000 }, (_, i) => `it's a long file name for the argument limit, number ${i}`)
    await runAll(admin, s.copyToCommands(names.map((n) => `${d}/a/${n}`), `${d}/b`, true))
    expect(sh(`ls ${d}/a | wc -l; ls ${d}/b | wc -l`)).toBe('0\n3000\n')
    await runAll(admin, s.deleteCommands(names.map((n) => `${d}/b/${n}`)))
    expect(sh(`ls ${d}/b | wc -l`)).toBe('0\n')
  })

  it('chmod and chown as root through sudo', async () => {
    sh(`mkdir -p ${T}/perm/in && touch ${T}/perm/in/f && chown -R qvadmin: ${T}/perm`)
    await runAll(admin, s.chmodCommands('4750', false, [`${T}/perm/in/f`]))
    await runAll(admin, s.chmodCommands('0700', true, [`${T}/perm`]))
    await runAll(admin, s.chownCommands('qvother', 'adm', true, [`${T}/perm`]), true)
    expect(sh(`stat -c '%a %U:%G' ${T}/perm ${T}/perm/in/f`)).toBe('700 qvother:adm\n700 qvother:adm\n')
    await expect(runAll(admin, s.chownCommands('--reference=/etc', '', false, [`${T}/perm`]), true)).rejects.toThrow(/invalid user/)
    sh(`chown -R qvadmin: ${T}/perm`)
  })

  it('extracts every format, keeps a file when an archive is bad, and names a missing tool', async () => {
    const d = T + '/arc'
    sh(`mkdir -p ${d}/src/sub && cd ${d} && echo deep > src/sub/b && echo one > one.txt &&
      tar -czf t.tar.gz src && tar -cjf t.tbz2 src && tar -cJf t.tar.xz src && tar --zstd -cf t.tar.zst src &&
      tar -cf t.tar src && zip -qr t.zip src && 7z a -bd t.7z src >/dev/null &&
      gzip -k one.txt && bzip2 -k one.txt && xz -k one.txt && zstd -q one.txt && echo junk > bad.gz && : > x.rar &&
      echo precious > bad && chown -R qvadmin: ${d}`)
    const p = page(admin, d)
    toastList.splice(0)
    for (const a of ['t.tar.gz', 't.tbz2', 't.tar.xz', 't.tar.zst', 't.tar', 't.zip', 't.7z']) {
      await extract(p, { name: a, path: `${d}/${a}` }, `${d}/x-${a}`)
      expect(sh(`cat ${d}/x-${a}/src/sub/b`)).toBe('deep\n')
    }
    for (const a of ['one.txt.gz', 'one.txt.bz2', 'one.txt.xz', 'one.txt.zst']) {
      await extract(p, { name: a, path: `${d}/${a}` }, `${d}/y-${a}`)
      expect(sh(`cat ${d}/y-${a}/one.txt`)).toBe('one\n')
    }
    expect(toastList.every((t) => t.kind === 'success')).toBe(true)
    toastList.splice(0)
    await extract(p, { name: 'bad.gz', path: `${d}/bad.gz` }, d)
    expect(sh(`cat ${d}/bad; ls -A ${d} | grep -c part || true`)).toBe('precious\n0\n')
    expect(toastList[0].text).toContain('not in gzip format')
    await extract(p, { name: 'x.rar', path: `${d}/x.rar` }, d)
    expect(toastList[1].text).toBe('"unrar" is not installed on the server.')
  })

  it('compresses: zip refuses an existing archive, a leading dash is a name, long lists work', async () => {
    const d = T + '/comp'
    sh(`mkdir -p ${d}/f && cd ${d} && echo a > f/a && echo b > ./-b && chown -R qvadmin: ${d}`)
    await runAll(admin, s.compressCommands(d, ['f', '-b'], '-x.zip', 'zip'))
    expect(sh(`cd ${d} && unzip -Z1 ./-x.zip | sort`)).toBe('-b\nf/\nf/a\n')
    await expect(runAll(admin, s.compressCommands(d, ['f'], '-x.zip', 'zip'))).rejects.toThrow('A file with that name already exists')
    sh(`mkdir -p ${d}/many && cd ${d}/many && i=0; while [ $i -lt 3000 ]; do : > "a long name for a file in an archive, number $i"; i=$((i+1)); done; chown -R qvadmin: ${d}`)
    const names = Array.from({ length: 3000 }, (_, i) => `a long name for a file in an archive, number ${i}`)
    await runAll(admin, s.compressCommands(`${d}/many`, names, 'all.zip', 'zip'))
    expect(sh(`unzip -Z1 ${d}/many/all.zip | wc -l`)).toBe('3000\n')
    expect(s.compressCommands(`${d}/many`, names, 'all.tar.gz', 'tar.gz')).toBeNull()
    await admin.withTempFiles([s.compressListText(names)], ([list]) =>
      admin.run(s.compressListCommand(`${d}/many`, list, 'all.tar.gz', 'tar.gz')),
    )
    expect(sh(`tar -tzf ${d}/many/all.tar.gz | wc -l`)).toBe('3000\n')
  })

  it('uploads with sudo into a root folder through staging, also when cancelled', async () => {
    sh('install -d -m 755 -o root -g root /opt/rootonly')
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-files-'))
    fs.writeFileSync(path.join(local, 'site.conf'), 'listen 80;\n')
    fs.mkdirSync(path.join(local, 'dir'))
    fs.writeFileSync(path.join(local, 'dir', 'inner'), 'x')
    const big = path.join(local, 'big.bin')
    fs.writeFileSync(big, Buffer.alloc(256 << 20, 7))
    try {
      const p = page(admin, '/opt/rootonly', true)
      await uploadPaths(p, [path.join(local, 'site.conf'), path.join(local, 'dir')])
      expect(p.transfers.map((t) => t.status)).toEqual(['done', 'done'])
      expect(sh('cat /opt/rootonly/site.conf /opt/rootonly/dir/inner')).toBe('listen 80;\nx')
      fs.writeFileSync(path.join(local, 'other.conf'), 'x\n')
      const plain = page(admin, '/opt/rootonly', false)
      await uploadPaths(plain, [path.join(local, 'other.conf')])
      expect(plain.transfers[0].error).toMatch(/denied.*\. Try turning on sudo mode\.$/i)

      const running = uploadPaths(p, [big])
      await sleep(300)
      admin.cancelJob(p.transfers[0].id)
      await running
      expect(p.transfers[0].status).toBe('cancelled')
      await sleep(500)
      expect(stagingLeft('qvadmin')).toBe('0')
      expect(server.ssh('test -e /opt/rootonly/big.bin').code).toBe(1)
    } finally {
      fs.rmSync(local, { recursive: true, force: true })
    }
    expect(await server.alive(admin)).toBe(true)
  })

  it('downloads a root-only file with sudo through staging', async () => {
    sh('echo top secret > /root/secret.txt && chmod 600 /root/secret.txt')
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-files-'))
    const { installFakeCore, removeFakeCore } = await import('../kit/testing.js')
    installFakeCore((cmd) => (cmd === 'plugin:dialog|open' ? local : null))
    try {
      const p = page(admin, '/root', true)
      await downloadEntries(p, [{ name: 'secret.txt', path: '/root/secret.txt' }])
      expect(p.transfers[0]).toMatchObject({ status: 'done', result: path.join(local, 'secret.txt') })
      expect(fs.readFileSync(path.join(local, 'secret.txt'), 'utf8')).toBe('top secret\n')
      await sleep(500)
      expect(stagingLeft('qvadmin')).toBe('0')
    } finally {
      removeFakeCore()
      fs.rmSync(local, { recursive: true, force: true })
    }
  })

  it('pastes between two profiles of one machine with sudo on both ends, never onto itself', async () => {
    sh('mkdir -p /root/src && echo payload > /root/src/file && install -d -m 755 /opt/dest')
    for (const sess of [admin, other]) {
      sess.status = 'connected'
      appState.tabs.push(sess)
    }
    const p = page(admin, '/opt/dest', true)
    fileClipboard.value = {
      mode: 'cut', paths: ['/root/src/file', '/opt/dest'], sessionId: other.id, serverId: other.profile.id,
      serverName: 'other', sudo: true,
    }
    await pasteFromServer(p, fileClipboard.value)
    expect(p.transfers.map((t) => [t.status, t.error])).toEqual([
      ['error', INTO_ITSELF],
      ['done', undefined],
    ])
    expect(sh('cat /opt/dest/file; ls /root/src')).toBe('payload\n')
    expect(fileClipboard.value.paths).toEqual(['/opt/dest'])
    await sleep(500)
    expect(stagingLeft('qvadmin')).toBe('0')
    expect(stagingLeft('qvother')).toBe('0')
  })

  describe('the editor', () => {
    let w
    const open = async (session, file, props = {}) => {
      w = mount(FileEditor, { props: { session, path: file, size: 0, sudo: false, ...props }, attachTo: document.body })
      // Until the file has come (a loaded machine may take seconds); the test's timeout bounds it.
      while (document.body.querySelector('.spinner')) await sleep(50)
      await flushPromises()
    }
    const save = async () => {
      document.body.querySelector('textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }))
      while (!w.emitted('saved') && !toastList.some((t) => t.kind === 'error')) await sleep(50)
    }
    const close = () => {
      w.unmount()
      w = null
    }
    const hex = (f) => sh(`od -An -tx1 ${f} | tr -d ' \\n'`)

    it('keeps the bytes of CR LF and BOM files and refuses to rewrite Latin-1 or mixed breaks', async () => {
      const d = T + '/ed'
      sh(`mkdir -p ${d} && cd ${d} && printf 'a\\r\\nb\\r\\n' > crlf && printf '\\357\\273\\277x\\n' > bom &&
        printf 'caf\\351\\n' > latin && printf 'a\\rb\\n' > cr && chown -R qvadmin: ${d}`)
      for (const f of ['crlf', 'bom']) {
        const before = hex(`${d}/${f}`)
        await open(admin, `${d}/${f}`)
        await save()
        expect(w.emitted('saved')).toHaveLength(1)
        close()
        expect(hex(`${d}/${f}`)).toBe(before)
      }
      for (const f of ['latin', 'cr']) {
        await open(admin, `${d}/${f}`)
        expect(document.body.querySelector('textarea').readOnly).toBe(true)
        close()
      }
    })

    it('opens a 3 MB file read-only, directly and with sudo', async () => {
      sh(`head -c 3000000 /dev/zero | tr '\\0' 'x' > ${T}/big.log && chown qvadmin: ${T}/big.log`)
      for (const sudo of [false, true]) {
        await open(admin, `${T}/big.log`, { sudo, size: 3000000 })
        expect(document.body.textContent).toContain('File is larger than 2.0 MB')
        expect(document.body.querySelector('textarea').value.length).toBe(2097152)
        close()
      }
    })

    it('saves a root-owned 0640 file with sudo keeping owner, mode and inode', async () => {
      sh('printf "old\\n" > /etc/qv-test.conf && chown root:adm /etc/qv-test.conf && chmod 640 /etc/qv-test.conf')
      const before = sh("stat -c '%U:%G %a %i' /etc/qv-test.conf")
      toastList.splice(0)
      await open(admin, '/etc/qv-test.conf', { sudo: true })
      const area = document.body.querySelector('textarea')
      expect(area.value).toBe('old\n')
      area.value = 'new\n'
      area.dispatchEvent(new Event('input'))
      await save()
      close()
      expect(toastList.map((t) => t.text)).toEqual(['Saved qv-test.conf'])
      expect(sh('cat /etc/qv-test.conf')).toBe('new\n')
      expect(sh("stat -c '%U:%G %a %i' /etc/qv-test.conf")).toBe(before)
    })

    it('refuses a FIFO and a missing file with sudo, and the connection still answers', async () => {
      sh('mkfifo /root/fifo')
      for (const f of ['/root/fifo', '/root/missing']) {
        await open(admin, f, { sudo: true })
        expect(document.body.querySelector('.alert.danger').textContent).toBe('Not a regular file')
        close()
      }
      expect(await server.alive(admin)).toBe(true)
    })
  })
})
