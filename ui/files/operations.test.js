import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { createBrowserState, loadDirectory } from './browser.js'
import { fileClipboard } from './fileClipboard.js'
import * as ops from './operations.js'
import { scriptedSession, ok, failed, listingOf, listedFolder } from './testSession.js'
import { deleteCommands, chmodCommands } from './scripts.js'

// Answers the next dialog with `values` (null cancels) once it is queued.
async function answer(values) {
  for (let i = 0; i < 20 && !dialogQueue.length; i++) await Promise.resolve()
  const r = dialogQueue[0]
  const req = { title: r.title, message: r.message, fields: r.fields, danger: r.danger, confirmText: r.confirmText }
  r.resolve(values === null ? null : { ...r.values, ...values })
  return req
}

const ENTRIES = [
  { name: 'a.txt', size: 3 },
  { name: 'dir', type: 'd' },
  { name: 'logs.tar.gz', size: 10 },
]

let session, state, page, changes

beforeEach(async () => {
  toastList.splice(0)
  fileClipboard.value = null
  changes = []
  session = scriptedSession((cmd, sudo) => {
    if (listedFolder(cmd)) return ok(listingOf('/srv', ENTRIES))
    changes.push({ cmd, sudo })
    if (cmd.includes('fail-me')) return failed('mv: cannot move: Permission denied')
    return ok()
  })
  state = createBrowserState(session)
  await loadDirectory(state, session, '/srv')
  page = { session, state }
})
afterEach(() => {
  for (const r of [...dialogQueue]) r.resolve(null)
})

const entry = (name) => state.entries.find((e) => e.name === name)
const toasts = () => toastList.map((t) => [t.kind, t.text])

describe('file operations', () => {
  it('new folder and new file: relative to the folder, or absolute as typed', async () => {
    const a = ops.newFolder(page)
    const asked = await answer({ v: 'new dir' })
    await a
    expect(asked.title).toBe('New folder')
    expect(asked.fields[0].label).toBe('Folder name')
    const b = ops.newFile(page)
    await answer({ v: '/tmp/x' })
    await b
    expect(changes.map((c) => c.cmd)).toEqual([
      "mkdir -p -- '/srv/new dir'",
      `if [ -e '/tmp/x' ] || [ -L '/tmp/x' ]; then echo "File already exists" >&2; exit 1; fi; touch -- '/tmp/x'`,
    ])
    expect(toastList).toHaveLength(0)
  })

  it('rename does nothing for an unchanged name and shows the failure otherwise', async () => {
    const a = ops.rename(page, entry('a.txt'))
    const asked = await answer({})
    await a
    expect(asked).toMatchObject({ title: 'Rename', confirmText: 'Rename' })
    expect(changes).toEqual([])
    const b = ops.rename(page, entry('a.txt'))
    await answer({ v: 'fail-me' })
    await b
    expect(changes[0].cmd).toContain("mv -- '/srv/a.txt' '/srv/fail-me'")
    expect(toasts()).toEqual([['error', 'mv: cannot move: Permission denied']])
  })

  it('delete asks with the name or the count, runs in sudo mode, and says what it deleted', async () => {
    state.sudoMode = true
    const a = ops.remove(page, [entry('a.txt')])
    const asked = await answer({})
    await a
    expect(asked).toMatchObject({
      title: 'Delete permanently?',
      message: 'Delete "a.txt"? This cannot be undone.',
      danger: true,
      confirmText: 'Delete',
    })
    const b = ops.remove(page, [entry('a.txt'), entry('dir')])
    expect((await answer({})).message).toBe('Delete 2 items? This cannot be undone.')
    await b
    expect(changes).toEqual([
      { cmd: deleteCommands(['/srv/a.txt'])[0], sudo: true },
      { cmd: deleteCommands(['/srv/a.txt', '/srv/dir'])[0], sudo: true },
    ])
    expect(toasts()).toEqual([
      ['success', 'Deleted "a.txt"'],
      ['success', 'Deleted 2 items'],
    ])
  })

  it('change owner always runs with sudo and offers the recursive box only for folders', async () => {
    const a = ops.changeOwner(page, [entry('a.txt')])
    const asked = await answer({ owner: 'www-data', group: '' })
    await a
    expect(asked.fields.map((f) => f.key)).toEqual(['owner', 'group'])
    expect(asked.message).toBe('1 item selected')
    const b = ops.changeOwner(page, [entry('a.txt'), entry('dir')])
    const asked2 = await answer({ recursive: true })
    await b
    expect(asked2.fields.map((f) => f.key)).toEqual(['owner', 'group', 'recursive'])
    expect(asked2.message).toBe('2 items selected')
    expect(changes).toEqual([
      { cmd: "chown -- 'www-data' '/srv/a.txt'", sudo: true },
      { cmd: "chown -R -- 'bob:bob' '/srv/a.txt' '/srv/dir'", sudo: true },
    ])
    expect(toasts()).toEqual([
      ['success', 'Owner updated'],
      ['success', 'Owner updated'],
    ])
  })

  it('a bad permission mode is an error toast, and nothing runs', async () => {
    await ops.applyPermissions(page, [entry('a.txt')], '99', false)
    expect(changes).toEqual([])
    expect(toastList[0].kind).toBe('error')
    await ops.applyPermissions(page, [entry('dir')], '0750', true)
    expect(changes).toEqual([{ cmd: chmodCommands('0750', true, ['/srv/dir'])[0], sudo: false }])
  })

  it('copy to and move to, symlink', async () => {
    const a = ops.copyOrMoveTo(page, [entry('a.txt')], true)
    const asked = await answer({ v: 'sub' })
    await a
    expect(asked).toMatchObject({ title: 'Move to', confirmText: 'Move' })
    expect(asked.fields[0]).toMatchObject({ label: 'Destination folder', value: '/srv' })
    const b = ops.createSymlink(page, entry('dir'))
    const asked2 = await answer({})
    await b
    expect(asked2.fields[0].value).toBe('/srv/dir-link')
    expect(changes.map((c) => c.cmd)).toEqual(["mkdir -p -- '/srv/sub' && mv -- '/srv/a.txt' '/srv/sub/'", "ln -s -- '/srv/dir' '/srv/dir-link'"])
    expect(toasts()).toEqual([['success', 'Moved']])
  })
})

describe('clipboard on one server', () => {
  it('copy then paste in the same folder duplicates', async () => {
    ops.toClipboard(page, [entry('a.txt'), entry('dir')], 'copy')
    expect(fileClipboard.value).toMatchObject({ mode: 'copy', paths: ['/srv/a.txt', '/srv/dir'], serverId: 'srv1', serverName: 'web', sudo: false })
    expect(toasts()).toEqual([['info', '2 items copied. Paste them in another folder, or in another server\'s Files tab.']])
    await ops.pasteHere(page)
    expect(changes[0].cmd).toContain("cp -a -- '/srv/a.txt' '/srv/a.txt (copy)'")
    expect(toasts()[1]).toEqual(['success', 'Duplicated'])
  })

  it('cut then paste elsewhere moves and empties the clipboard first', async () => {
    ops.toClipboard(page, [entry('a.txt')], 'cut')
    expect(toasts()).toEqual([['info', '1 item cut. Paste them in another folder, or in another server\'s Files tab.']])
    state.cwd = '/other'
    const p = ops.pasteHere(page)
    expect(fileClipboard.value).toBeNull()
    await p
    expect(changes[0].cmd).toBe("mv -- '/srv/a.txt' '/other/'")
  })
})

describe('archives', () => {
  const jobAnswer = (out) => {
    session.api.execStream = async (c, id, cmd, sudo, onChunk) => {
      changes.push({ cmd, sudo, job: true })
      onChunk(new TextEncoder().encode(out.text))
      return out.code
    }
  }

  it.each([
    ['/bin/sh: 1: unrar: not found\n', '"unrar" is not installed on the server.'],
    ['bash: line 1: 7z: command not found\n', '"7z" is not installed on the server.'],
    ['', 'Extraction failed'],
    ['x'.repeat(500) + 'END\n', 'x'.repeat(397) + 'END'],
  ])('a failed extraction with %j', async (text, toast) => {
    jobAnswer({ text, code: 1 })
    await ops.extract(page, entry('logs.tar.gz'), '/srv')
    expect(toasts()).toEqual([['error', toast]])
    expect(session.jobs[0]).toMatchObject({ title: 'Extract logs.tar.gz' })
    expect(session.activeJobId).toBeNull()
  })

  it('compress proposes the entry, the folder or "archive" and reports the created name', async () => {
    expect(ops.defaultArchiveName([entry('dir')], '/srv')).toBe('dir')
    expect(ops.defaultArchiveName([entry('dir'), entry('a.txt')], '/srv/www')).toBe('www')
    expect(ops.defaultArchiveName([entry('dir'), entry('a.txt')], '/')).toBe('archive')
    jobAnswer({ text: '', code: 0 })
    const a = ops.compress(page, [entry('dir'), entry('a.txt')])
    const asked = await answer({ format: 'zip' })
    await a
    expect(asked.fields[1].options.map((o) => o.label)).toEqual(['.tar.gz', '.zip', '.tar.xz', '.tar'])
    expect(changes[0].cmd).toMatch(/zip -r -q '\.\/srv\.zip' '\.\/dir' '\.\/a\.txt'$/)
    expect(toasts()).toEqual([['success', 'Created srv.zip']])
  })

  it('compress without zip says so', async () => {
    jobAnswer({ text: '/bin/sh: 3: zip: not found\n', code: 127 })
    const a = ops.compress(page, [entry('dir')])
    await answer({ format: 'zip' })
    await a
    expect(toasts()).toEqual([['error', '"zip" is not installed on the server.']])
  })
})
