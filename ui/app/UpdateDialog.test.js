import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises, enableAutoUnmount } from '@vue/test-utils'
import { nextTick } from 'vue'
import UpdateDialog from './UpdateDialog.vue'
import TabBar from './TabBar.vue'
import App from './App.vue'
import { appState } from '../session/appState.js'
import { toastList } from '../kit/toasts.js'
import { updaterState } from './updater.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'

const HANDLE = { rid: 4, version: '0.2.0', currentVersion: '0.1.0', date: '2026-12-01T10:00:00Z', body: 'Faster.\n<b>bold</b>' }

const serverTab = (running) => ({
  kind: 'server', id: `s${Math.random()}`, title: 'S', status: 'connected', profile: { username: 'u', host: 'h' },
  jobs: Array.from({ length: running }, () => ({ status: 'running' })).concat([{ status: 'success' }]),
})
const localTab = () => ({ kind: 'local', id: `l${Math.random()}`, title: 'Local' })

enableAutoUnmount(afterEach)

let core
let warn
beforeEach(() => {
  core = installFakeCore(() => null)
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
  Object.assign(appState, { servers: [], tabs: [], activeId: null, loaded: false })
  Object.assign(updaterState, {
    current: '0.1.0', update: HANDLE, checking: false, open: true, phase: 'idle', downloaded: 0, total: 0, error: '',
  })
})
afterEach(() => {
  warn.mockRestore()
  removeFakeCore()
  toastList.splice(0)
  document.body.innerHTML = ''
})

const dialog = () => document.querySelector('[role="dialog"]')
const buttons = () => [...dialog().querySelectorAll('.modal-footer button')]

describe('UpdateDialog', () => {
  it('shows the version, the release date and the notes as text', () => {
    mount(UpdateDialog)
    expect(dialog().getAttribute('aria-label')).toBe('Update available')
    expect(dialog().style.width).toBe('480px')
    expect(dialog().querySelector('.upd-version').textContent).toBe('Quorvane 0.2.0')
    const released = new Date(HANDLE.date).toLocaleDateString()
    expect(dialog().querySelector('.upd-sub').textContent.trim()).toBe(`You have 0.1.0 · released ${released}`)
    const notes = dialog().querySelector('.upd-notes')
    expect(notes.textContent).toBe('Faster.\n<b>bold</b>')
    expect(notes.querySelector('b')).toBe(null)
    expect(buttons().map((b) => b.textContent.trim())).toEqual(['Later', 'Install and restart'])
    expect(dialog().querySelector('.alert')).toBe(null)
  })

  it('leaves out the date and notes the update does not name', () => {
    updaterState.update = { rid: 4, version: '0.2.0', currentVersion: '0.1.0' }
    mount(UpdateDialog)
    expect(dialog().querySelector('.upd-sub').textContent.trim()).toBe('You have 0.1.0')
    expect(dialog().querySelector('.upd-notes')).toBe(null)
  })

  it('shows progress with and without a length, and the installing step', async () => {
    Object.assign(updaterState, { phase: 'downloading', downloaded: 51200, total: 204800 })
    mount(UpdateDialog)
    const bar = () => dialog().querySelector('.upd-bar')
    const line = () => dialog().querySelector('.upd-progress .upd-line').textContent.replace(/\s+/g, ' ').trim()
    expect(bar().classList.contains('sliding')).toBe(false)
    expect(bar().firstElementChild.style.width).toBe('25%')
    expect(line()).toBe('Downloading… 50.0 KB of 200.0 KB')
    Object.assign(updaterState, { downloaded: 300000 })
    await nextTick()
    expect(bar().firstElementChild.style.width).toBe('100%')
    Object.assign(updaterState, { downloaded: 1024, total: 0 })
    await nextTick()
    expect(bar().classList.contains('sliding')).toBe(true)
    expect(line()).toBe('Downloading… 1.0 KB')
    updaterState.phase = 'installing'
    await nextTick()
    expect(dialog().querySelector('.upd-bar')).toBe(null)
    expect(dialog().querySelector('.spinner')).not.toBe(null)
    expect(dialog().textContent).toContain('Installing and restarting…')
  })

  it('cannot be closed while busy; a download can be cancelled, the installing step cannot', async () => {
    updaterState.phase = 'downloading'
    mount(UpdateDialog)
    expect(buttons().map((b) => [b.textContent.trim(), b.disabled])).toEqual([['Cancel', false], ['Install and restart', true]])
    buttons()[0].click()
    await flushPromises()
    expect(core.calls).toEqual([{ cmd: 'plugin:resources|close', args: { rid: 4 } }])
    expect(dialog().querySelector('.modal-close')).toBe(null)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    await nextTick()
    expect(updaterState.open).toBe(true)
    updaterState.phase = 'installing'
    await nextTick()
    expect(buttons().every((b) => b.disabled)).toBe(true)
  })

  it('shows a failure with Try again, which installs again', async () => {
    Object.assign(updaterState, { phase: 'error', error: 'The update download failed: <i>x</i>' })
    mount(UpdateDialog)
    const alert = dialog().querySelector('.alert.danger')
    expect(alert.textContent).toBe('The update download failed: <i>x</i>')
    expect(buttons()[1].textContent.trim()).toBe('Try again')
    buttons()[1].click()
    await flushPromises()
    expect(core.calls.map((c) => c.cmd)).toContain('plugin:updater|download_and_install')
  })

  it('warns what the restart closes, in singular and plural', async () => {
    const cases = [
      [[], null],
      [[localTab()], 'Quorvane restarts to finish the update. 1 open tab will close.'],
      [[serverTab(1)], 'Quorvane restarts to finish the update. 1 open tab will close, and 1 running task will stop.'],
      [[serverTab(2), serverTab(1), localTab()],
        'Quorvane restarts to finish the update. 3 open tabs will close, and 3 running tasks will stop.'],
      [[serverTab(0), localTab()], 'Quorvane restarts to finish the update. 2 open tabs will close.'],
    ]
    mount(UpdateDialog)
    for (const [tabs, text] of cases) {
      appState.tabs = tabs
      await nextTick()
      const alert = dialog().querySelector('.alert.warn')
      expect(alert ? alert.textContent.trim() : null).toBe(text)
    }
  })

  it('Later closes the dialog', async () => {
    mount(UpdateDialog)
    buttons()[0].click()
    expect(updaterState.open).toBe(false)
  })
})

describe('the Update button', () => {
  it('shows while an update is known and opens the dialog', async () => {
    updaterState.open = false
    const w = mount(TabBar)
    const button = () => w.find('.tb-update')
    expect(button().attributes('title')).toBe('Quorvane 0.2.0 is available. Click to update.')
    expect(button().text()).toBe('Update')
    await button().trigger('click')
    expect(updaterState.open).toBe(true)
    updaterState.update = null
    await nextTick()
    expect(button().exists()).toBe(false)
  })

  it('with no update published, the app shows no button, no dialog and no toast', async () => {
    Object.assign(updaterState, { update: null, open: false, current: '' })
    vi.useFakeTimers()
    core.answer = (cmd) => (cmd === 'plugin:app|version' ? '0.1.0' : cmd === 'servers_list' ? [] : null)
    const w = mount(App, { attachTo: document.body })
    await vi.advanceTimersByTimeAsync(10000)
    expect(core.calls.map((c) => c.cmd)).toContain('plugin:updater|check')
    expect(w.find('.tb-update').exists()).toBe(false)
    expect(dialog()).toBe(null)
    expect(toastList).toEqual([])
    w.unmount()
    vi.useRealTimers()
  })

  it('the app only warns on the console when the checker cannot start', async () => {
    core.answer = (cmd) => {
      if (cmd === 'plugin:app|version') throw 'no version'
      return cmd === 'servers_list' ? [] : null
    }
    const w = mount(App)
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('updater', 'no version')
    expect(toastList).toEqual([])
    w.unmount()
  })
})
