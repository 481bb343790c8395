import { describe, it, expect, afterEach, beforeEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import Files from './Files.vue'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { fileClipboard } from './fileClipboard.js'
import { fileKeyAction } from './keys.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'
import { scriptedSession, ok, failed, listingOf, fixture, listedFolder, asListingOutput } from './testSession.js'

let w
beforeEach(() => {
  toastList.splice(0)
  fileClipboard.value = null
})
afterEach(() => {
  w?.unmount()
  w = null
  for (const r of [...dialogQueue]) r.resolve(null)
})

const folderOf = listedFolder

function server(listings = {}) {
  return scriptedSession((cmd) => {
    const f = folderOf(cmd)
    if (f === undefined) return ok()
    if (listings[f]) return listings[f]()
    return failed("sh: 1: cd: can't cd to " + f)
  })
}

async function mountFiles(session, active = true) {
  w = mount(Files, { props: { session, active }, attachTo: document.body })
  await flushPromises()
}

const rows = () => w.findAll('tr.file-row')
const names = () => rows().map((r) => r.attributes('data-name'))
const status = () => w.find('.status-bar').text()
const listings = (s) => s.calls.filter((c) => folderOf(c.cmd) !== undefined).map((c) => [folderOf(c.cmd), c.sudo])

function press(key, opts = {}) {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...opts })
  document.body.dispatchEvent(e)
  return e
}

// Generous limits: a loaded machine slows the first mount a lot.
describe('Files page', { timeout: 30000 }, () => {
  it('loads the home folder when first shown and lists it, folders first', async () => {
    const s = server({ '/home/bob': () => ok(asListingOutput(fixture('debian12-listing.txt'))) })
    await mountFiles(s, false)
    expect(listings(s)).toEqual([])
    await w.setProps({ active: true })
    await flushPromises()
    expect(listings(s)).toEqual([['/home/bob', false]])
    expect(names().slice(0, 4)).toEqual(['empty', 'folder', 'link-to-folder', 'sticky'])
    expect(status()).toBe('14 items')
    const link = rows().find((r) => r.attributes('data-name') === 'dangling')
    expect(link.text()).toContain('→ /nonexistent')
    expect(w.findAll('th').map((t) => t.text())).toEqual(['Name ↑', 'Size', 'Modified', 'Permissions', 'Owner'])
  })

  it('selects with clicks, shows the selection in the status bar, and sorts by a column', async () => {
    const s = server({ '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'a', size: 1024 }, { name: 'b', size: 2048 }, { name: 'd', type: 'd' }])) })
    await mountFiles(s)
    await rows()[1].trigger('click')
    await rows()[2].trigger('click', { shiftKey: true })
    expect(status()).toBe('3 items, 2 selected (3.0 KB)')
    await w.findAll('th')[1].trigger('click')
    await w.findAll('th')[1].trigger('click')
    expect(names()).toEqual(['d', 'b', 'a'])
    await w.find('.blank').trigger('click')
    expect(status()).toBe('3 items')
  })

  it('an empty folder, and a filter that matches nothing', async () => {
    const s = server({ '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'x' }])), '/e': () => ok(listingOf('/e', [])) })
    await mountFiles(s)
    await w.find('input.filter').setValue('zzz')
    expect(w.find('.empty').text()).toBe('No matching files')
    s.navigate('files', { path: '/e' })
    await flushPromises()
    await w.find('input.filter').setValue('')
    expect(w.find('.empty').text()).toBe('This folder is empty')
  })

  it('a navigation request with sudo lists that folder as root, and only it', async () => {
    const s = server({ '/etc/nginx': () => ok(listingOf('/etc/nginx', [{ name: 'nginx.conf' }])) })
    s.navigate('files', { path: '/etc/nginx', sudo: true })
    await mountFiles(s)
    expect(listings(s)).toEqual([['/etc/nginx', true]])
    expect(s.navParams).toBeNull()
    expect(w.find('.sudo-switch input').element.checked).toBe(true)
  })

  it('the sudo switch reloads the folder; a refusal shows the tip above the old listing', async () => {
    const s = server({
      '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'x' }])),
      '/root': () => failed("ls: cannot access '/root/.': Permission denied", 2),
    })
    await mountFiles(s)
    await w.find('.path-bar').trigger('click')
    const input = w.find('.path-input')
    await input.setValue(' /root ')
    await input.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(w.find('.list-error').text()).toBe("ls: cannot access '/root/.': Permission denied\nTip: enable \"sudo\" mode to browse as root.")
    expect(names()).toEqual(['x'])
    await w.find('.sudo-switch input').setValue(true)
    await flushPromises()
    expect(listings(s).at(-1)).toEqual(['/home/bob', true])
  })

  it('keys: Backspace goes up, Ctrl+A selects all, Delete asks, F2 renames; not from the filter field', async () => {
    const s = server({
      '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'a' }, { name: 'b' }])),
      '/home': () => ok(listingOf('/home', [{ name: 'bob', type: 'd' }])),
    })
    await mountFiles(s)
    expect(press('a', { ctrlKey: true }).defaultPrevented).toBe(true)
    await nextTick()
    expect(status()).toBe('2 items, 2 selected (0 B)')
    press('Delete')
    await flushPromises()
    expect(dialogQueue[0].message).toBe('Delete 2 items? This cannot be undone.')
    dialogQueue[0].resolve(null)
    await flushPromises()
    const filter = w.find('input.filter').element
    filter.dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true }))
    await flushPromises()
    expect(listings(s).map((l) => l[0])).toEqual(['/home/bob'])
    press('Backspace')
    await flushPromises()
    expect(listings(s).map((l) => l[0])).toEqual(['/home/bob', '/home'])
    await rows()[0].trigger('click')
    press('F2')
    await flushPromises()
    expect(dialogQueue[0].title).toBe('Rename')
  })

  it('context menus: the entry menu for the row, the background menu for the blank area', async () => {
    const s = server({ '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'logs.tar.gz' }, { name: 'd', type: 'd' }])) })
    await mountFiles(s)
    await rows()[1].trigger('contextmenu')
    const labels = () => [...document.body.querySelectorAll('.ctx-menu button')].map((b) => b.textContent.trim())
    expect(labels()).toEqual([
      'Open / Edit', 'Download', 'Copy', 'Cut', 'Copy to…', 'Move to…', 'Rename', 'Create symlink', 'Extract here',
      'Extract to…', 'Compress…', 'Permissions…', 'Change owner…', 'Copy path', 'Delete',
    ])
    expect(status()).toContain('1 selected')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    await w.find('.blank').trigger('contextmenu')
    expect(labels()).toEqual(['Paste', 'New folder', 'New file', 'Upload files', 'Upload folder', 'Refresh'])
    expect(document.body.querySelector('.ctx-menu button').disabled).toBe(true)
    expect(status()).toBe('2 items')
  })

  it('opening: folders load, regular files open the editor, anything else is refused', async () => {
    const s = server({
      '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'pipe', type: 'p' }, { name: 'sub', type: 'd' }, { name: 'f.txt' }])),
      '/home/bob/sub': () => ok(listingOf('/home/bob/sub', [])),
    })
    s.api.sftpRead = async () => ({ data: '', size: 0, truncated: false })
    await mountFiles(s)
    await rows().find((r) => r.attributes('data-name') === 'pipe').trigger('dblclick')
    expect(toastList.map((t) => t.text)).toEqual(['Only regular files can be opened in the editor.'])
    await rows().find((r) => r.attributes('data-name') === 'f.txt').trigger('dblclick')
    await flushPromises()
    expect(document.body.querySelector('.modal-title').textContent).toBe('/home/bob/f.txt')
    w.findComponent({ name: 'FileEditor' }).vm.$emit('close')
    await nextTick()
    await rows().find((r) => r.attributes('data-name') === 'sub').trigger('dblclick')
    await flushPromises()
    expect(listings(s).at(-1)[0]).toBe('/home/bob/sub')
    expect(w.find('.empty').text()).toBe('This folder is empty')
  })

  it('cut items of this server are drawn faded; Paste shows the count', async () => {
    const s = server({ '/home/bob': () => ok(listingOf('/home/bob', [{ name: 'a' }, { name: 'b' }])) })
    await mountFiles(s)
    await rows()[0].trigger('click')
    press('x', { ctrlKey: true })
    await nextTick()
    expect(rows().map((r) => r.classes('cut'))).toEqual([true, false])
    const paste = w.findAll('.actions button').find((b) => b.text().startsWith('Paste'))
    expect(paste.attributes('title')).toBe('1 item(s) to move')
    expect(paste.find('.badge').text()).toBe('1')
  })
})

describe('drops from the desktop', () => {
  afterEach(() => removeFakeCore())

  it('the window event uploads into the listed folder, only while the page is shown', async () => {
    const core = installFakeCore(() => null)
    const s = server({ '/home/bob': () => ok(listingOf('/home/bob', [])) })
    const uploads = []
    s.api.upload = async (connId, jobId, local, dir) => {
      uploads.push([local, dir])
      return null
    }
    await mountFiles(s, false)
    const listen = core.calls.find((c) => c.cmd === 'plugin:event|listen')
    expect(listen.args.event).toBe('file-drop')
    const emit = (payload) => core.handlers.get(listen.args.handler)({ event: 'file-drop', id: listen.args.handler, payload })
    emit({ type: 'drop', paths: ['/tmp/ignored'] })
    await w.setProps({ active: true })
    await flushPromises()
    emit({ type: 'enter', paths: null })
    await nextTick()
    expect(w.find('.drop-overlay').text()).toBe('Drop to upload to /home/bob')
    emit({ type: 'drop', paths: ['/tmp/a b.txt'] })
    await flushPromises()
    expect(w.find('.drop-overlay').exists()).toBe(false)
    expect(uploads).toEqual([['/tmp/a b.txt', '/home/bob']])
    expect(w.find('.transfer').attributes('data-status')).toBe('done')
  })
})

describe('key table', () => {
  const k = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, ...mods })
  it.each([
    [k('Delete'), { selected: 1 }, 'delete'],
    [k('Delete'), { selected: 0 }, null],
    [k('Backspace', { metaKey: true }), { selected: 2 }, 'delete'],
    [k('Backspace', { metaKey: true }), { selected: 0 }, null],
    [k('Backspace'), { selected: 0 }, 'up'],
    [k('Enter'), { selected: 1 }, 'open'],
    [k('Enter'), { selected: 2 }, null],
    [k('A', { ctrlKey: true }), { selected: 0 }, 'selectAll'],
    [k('c', { metaKey: true }), { selected: 1 }, 'copy'],
    [k('c', { ctrlKey: true }), { selected: 0 }, null],
    [k('x', { ctrlKey: true }), { selected: 1 }, 'cut'],
    [k('v', { ctrlKey: true }), { selected: 0, clipboard: true }, 'paste'],
    [k('v', { ctrlKey: true }), { selected: 0, clipboard: false }, null],
    [k('F2'), { selected: 1 }, 'rename'],
    [k('F5'), { selected: 0 }, 'refresh'],
    [k('r', { ctrlKey: true }), { selected: 0 }, 'refresh'],
    [k('r'), { selected: 0 }, null],
  ])('%j %j', (e, ctx, action) => {
    expect(fileKeyAction(e, ctx)).toBe(action)
  })
})
