import { describe, it, expect, afterEach, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import FileEditor from './FileEditor.vue'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { toBase64, fromBase64 } from '../kit/bytes.js'
import { scriptedSession, ok, failed } from './testSession.js'

let w
beforeEach(() => toastList.splice(0))
afterEach(() => {
  w?.unmount()
  w = null
  for (const r of [...dialogQueue]) r.resolve(null)
})

const enc = (t) => new TextEncoder().encode(t)
const area = () => document.body.querySelector('textarea.editor-text')
const body = () => document.body.querySelector('.editor-body')
const saveBtn = () => [...document.body.querySelectorAll('.modal-footer button')].find((b) => b.textContent.trim() === 'Save')

// An SFTP session holding one file's bytes; writes are recorded.
function sftpServer(bytes, { truncated = false } = {}) {
  const writes = []
  const s = scriptedSession(() => ok(), {
    api: {
      sftpRead: async (connId, path, max) => {
        expect(max).toBe(2097152)
        if (bytes instanceof Error) throw bytes.message
        return { data: toBase64(bytes), size: bytes.length, truncated }
      },
      sftpWrite: async (connId, path, data) => {
        writes.push({ path, bytes: fromBase64(data) })
        return null
      },
    },
  })
  s.writes = writes
  return s
}

async function open(session, props) {
  w = mount(FileEditor, { props: { session, path: '/etc/app.conf', size: 10, sudo: false, ...props }, attachTo: document.body })
  await flushPromises()
  await nextTick()
}

async function edit(text) {
  area().value = text
  area().dispatchEvent(new Event('input'))
  await nextTick()
}

function key(k, opts = {}) {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts })
  area().dispatchEvent(e)
  return e
}

// Generous limits: two megabytes through base64 and a text area take a while on a loaded machine.
describe('FileEditor', { timeout: 30000 }, () => {
  it('edits and saves over SFTP, keeping CR LF; Save is enabled only when modified', async () => {
    const s = sftpServer(enc('a\r\nb\r\n'))
    await open(s)
    expect(area().value).toBe('a\nb\n')
    expect(saveBtn().disabled).toBe(true)
    expect(document.body.textContent).toContain('Ctrl+S to save')
    expect(document.body.textContent).not.toContain('⌘')
    await edit('a\nb\nc\n')
    expect(document.body.querySelector('.badge.info').textContent).toBe('Modified')
    saveBtn().click()
    await flushPromises()
    expect(new TextDecoder().decode(s.writes[0].bytes)).toBe('a\r\nb\r\nc\r\n')
    expect(toastList.map((t) => t.text)).toEqual(['Saved app.conf'])
    expect(w.emitted('saved')).toHaveLength(1)
    expect(saveBtn().disabled).toBe(true)
  })

  it('Ctrl+S saves even without changes; Tab inserts a tab', async () => {
    const s = sftpServer(enc('x'))
    await open(s)
    const e = key('s', { ctrlKey: true })
    expect(e.defaultPrevented).toBe(true)
    await flushPromises()
    expect(s.writes).toHaveLength(1)
    area().selectionStart = area().selectionEnd = 1
    key('Tab')
    await nextTick()
    expect(area().value).toBe('x\t')
  })

  it('a file over the limit opens read-only and cannot be saved', async () => {
    const s = sftpServer(enc('log line\n'), { truncated: true })
    await open(s, { size: 3000000 })
    expect(body().textContent).toContain('File is larger than 2.0 MB; showing the first part only (read-only).')
    expect(area().readOnly).toBe(true)
    key('s', { ctrlKey: true })
    await flushPromises()
    expect(s.writes).toHaveLength(0)
    expect(saveBtn().disabled).toBe(true)
  })

  it('a byte order mark and Latin-1: the first saves back whole, the second opens read-only', async () => {
    const bom = new Uint8Array([0xef, 0xbb, 0xbf, 0x61])
    const s = sftpServer(bom)
    await open(s)
    key('s', { ctrlKey: true })
    await flushPromises()
    expect(s.writes[0].bytes).toEqual(bom)
    w.unmount()
    const latin = sftpServer(new Uint8Array([0x63, 0x61, 0x66, 0xe9]))
    await open(latin)
    expect(area().readOnly).toBe(true)
    expect(body().textContent).toContain('not valid UTF-8')
  })

  it('images show from a data URL, binaries are refused, failures show in the body', async () => {
    await open(sftpServer(enc('<svg xmlns="http://www.w3.org/2000/svg"/>')), { path: '/srv/logo.svg' })
    expect(document.body.querySelector('.editor-image img').getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,/)
    expect(saveBtn()).toBeUndefined()
    w.unmount()
    await open(sftpServer(new Uint8Array([1, 0, 2])), { path: '/srv/blob' })
    expect(body().textContent).toContain('Binary file')
    expect(body().textContent).toContain("This file can't be previewed. Download it to open it locally.")
    w.unmount()
    await open(sftpServer(new Error('No such file')))
    expect(body().querySelector('.alert.danger').textContent).toBe('No such file')
  })

  it('with sudo: reads through the checked command and saves through a private file', async () => {
    const cmds = []
    const s = scriptedSession((cmd, sudo) => {
      cmds.push({ cmd, sudo })
      if (cmd.startsWith('[ -f ')) return ok(toBase64(enc('root: yes\n')) + '\n')
      return ok()
    })
    await open(s, { sudo: true, path: '/etc/secret.conf' })
    expect(cmds[0]).toEqual({
      cmd: `[ -f '/etc/secret.conf' ] || { echo "Not a regular file" >&2; exit 1; }; exec 3< '/etc/secret.conf' || exit 1; head -c 2097153 <&3 | base64 | tr -d '\\n'`,
      sudo: true,
    })
    expect(document.body.querySelector('.badge.warn').textContent).toBe('sudo')
    await edit('root: no\n')
    saveBtn().click()
    await flushPromises()
    const write = s.calls.find((c) => c.sftpWrite)
    expect(new TextDecoder().decode(fromBase64(write.data))).toBe('root: no\n')
    const copy = cmds.find((c) => c.cmd.startsWith('cat -- '))
    expect(copy).toEqual({
      cmd: "cat -- '" + write.sftpWrite + "' > '/etc/secret.conf'; r=$?; rm -f -- '" + write.sftpWrite + "'; exit $r",
      sudo: true,
    })
    expect(cmds.some((c) => c.cmd === "rm -f -- '" + write.sftpWrite + "'")).toBe(true)
  })

  it('with sudo: more than the limit reads as truncated whatever the listed size said', async () => {
    const big = new Uint8Array(2097153).fill(97)
    const s = scriptedSession(() => ok(toBase64(big)))
    await open(s, { sudo: true, size: 10 })
    expect(area().value.length).toBe(2097152)
    expect(area().readOnly).toBe(true)
  })

  it('a failed sudo read shows the error', async () => {
    const s = scriptedSession(() => failed('Not a regular file'))
    await open(s, { sudo: true })
    expect(body().querySelector('.alert.danger').textContent).toBe('Not a regular file')
  })

  it('closing with changes asks first; cancelling keeps the text', async () => {
    await open(sftpServer(enc('a')))
    await edit('b')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({ title: 'Discard changes?', message: 'You have unsaved changes in app.conf.', danger: true, confirmText: 'Discard' })
    dialogQueue[0].resolve(null)
    await flushPromises()
    expect(w.emitted('close')).toBeUndefined()
    expect(area().value).toBe('b')
    const closeBtn = [...document.body.querySelectorAll('.modal-footer button')].find((b) => b.textContent.trim() === 'Close')
    closeBtn.click()
    await flushPromises()
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(w.emitted('close')).toHaveLength(1)
  })
})
