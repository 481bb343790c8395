import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, nextTick } from 'vue'
import App from './App.vue'
import Workspace from './Workspace.vue'
import TabBar from './TabBar.vue'
import { appState, openLocalTab } from '../session/appState.js'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { ServerSession } from '../session/ServerSession.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'

const PROFILE = { id: 's1', name: 'Edge', host: 'edge.example', port: 22, username: 'ops', authMethod: 'agent', color: '#5cb88a' }

function sessionWith(api, status, extra = {}) {
  const s = reactive(new ServerSession(PROFILE, api))
  s.status = status
  Object.assign(s, extra)
  return s
}

let core
beforeEach(() => {
  core = installFakeCore((cmd) => {
    if (cmd === 'servers_list') return [PROFILE]
    return null
  })
  Object.assign(appState, { servers: [], tabs: [], activeId: null, loaded: false })
})
afterEach(() => {
  for (const r of [...dialogQueue]) r.resolve(null)
  removeFakeCore()
  toastList.splice(0)
  document.body.innerHTML = ''
})

describe('Workspace', () => {
  const moduleButtons = (w) => w.findAll('.modules .module')

  it('disables every page but Overview until connected and covers the area', async () => {
    const s = sessionWith({}, 'connecting')
    const w = mount(Workspace, { props: { session: s, active: true } })
    expect(moduleButtons(w).map((b) => b.text())).toEqual([
      'Overview', 'Terminal', 'Files', 'Docker', 'Web server', 'Databases', 'Cron jobs', 'Processes', 'Users', 'Firewall',
    ])
    expect(moduleButtons(w).map((b) => b.element.disabled)).toEqual([false, true, true, true, true, true, true, true, true, true])
    expect(w.find('.conn').text()).toBe('Connecting to edge.example…')
    expect(w.find('.addr').text()).toBe('ops@edge.example')
  })

  it('shows the failure and reconnects; pages stay mounted across a disconnect', async () => {
    let connects = 0
    const api = {
      connect: async () => { connects++; return { isRoot: false, home: '/home/ops', fingerprint: 'f' } },
      exec: async () => ({ code: 0, stdout: 'debian\n\nDebian 12\n', stderr: '' }),
    }
    const s = sessionWith(api, 'error', { error: 'Authentication failed\n<b>raw</b>' })
    const w = mount(Workspace, { props: { session: s, active: true } })
    expect(w.find('.conn h2').text()).toBe('Connection failed')
    expect(w.find('.conn-error').text()).toBe('Authentication failed\n<b>raw</b>')
    expect(w.find('.conn-error b').exists()).toBe(false)

    await w.find('.conn .btn-primary').trigger('click')
    await flushPromises()
    expect(connects).toBe(1)
    expect(s.status).toBe('connected')
    expect(w.find('.conn').exists()).toBe(false)
    // the sidebar cuts long texts: each says all of itself in a tooltip
    for (const [css, text] of [['.os', 'Debian 12'], ['.addr', `${s.profile.username}@${s.profile.host}`], ['.server-name .ellipsis', s.profile.name]]) {
      expect(w.find(css).text()).toBe(text)
      expect(w.find(css).attributes('title')).toBe(text)
    }
    expect(w.find('.module.current').text()).toBe('Overview')
    expect(w.find('.module.current').attributes('aria-current')).toBe('page')

    await moduleButtons(w)[3].trigger('click')
    expect(s.module).toBe('docker')
    const pages = () => w.findAll('.module-page')
    expect(pages()).toHaveLength(2)
    expect(pages()[1].find('h1').text()).toBe('Docker')
    const shown = () => pages().map((p) => p.element.style.display !== 'none')
    expect(shown()).toEqual([false, true])

    s.status = 'disconnected'
    s.error = 'Connection lost'
    await nextTick()
    expect(w.find('.conn h2').text()).toBe('Disconnected')
    expect(pages()).toHaveLength(2)
    expect(shown()).toEqual([false, false])
    s.status = 'connected'
    await nextTick()
    expect(shown()).toEqual([false, true])
  })

  it('counts every job in the badge and lists the newest 30', async () => {
    const s = sessionWith({}, 'connected')
    for (let i = 0; i < 35; i++) s.jobs.unshift({ id: `j${i}`, title: `Job ${i}`, status: i < 2 ? 'running' : 'success', startedAt: 0 })
    const w = mount(Workspace, { props: { session: s, active: true } })
    const badge = w.find('.tasks .badge')
    expect(badge.text()).toBe('2')
    expect(badge.classes()).toContain('warn')
    await w.find('.tasks .module').trigger('click')
    const rows = w.findAll('.popover .job')
    expect(rows).toHaveLength(30)
    expect(rows[0].text()).toContain('Job 34')
    await rows[3].trigger('click')
    expect(s.activeJobId).toBe('j31')
    expect(w.find('.popover').exists()).toBe(false)

    for (const j of s.jobs) j.status = 'error'
    await nextTick()
    expect(w.find('.tasks .badge').text()).toBe('35')
    expect(w.find('.tasks .badge').classes()).not.toContain('warn')
  })

  it('opens the chosen task in the log window, only while the tab is shown', async () => {
    const s = sessionWith({}, 'connected')
    s.jobs.unshift({ id: 'j1', title: 'Upgrade packages', status: 'running', output: 'Fetched 1 MB\n', code: null, startedAt: 0 })
    const w = mount(Workspace, { props: { session: s, active: true } })
    const logTitle = () => document.body.querySelector('[role="dialog"] .modal-title')?.textContent ?? null
    expect(logTitle()).toBeNull()
    await w.find('.tasks .module').trigger('click')
    await w.find('.popover .job').trigger('click')
    expect(logTitle()).toBe('Upgrade packages')
    expect(document.body.querySelector('pre.output.log').textContent).toBe('Fetched 1 MB\n')
    await w.setProps({ active: false })
    expect(logTitle()).toBeNull()
    await w.setProps({ active: true })
    expect(logTitle()).toBe('Upgrade packages')
    w.unmount()
  })

  it('says so when there are no tasks', async () => {
    const w = mount(Workspace, { props: { session: sessionWith({}, 'connected'), active: true } })
    expect(w.find('.tasks .badge').exists()).toBe(false)
    await w.find('.tasks .module').trigger('click')
    expect(w.find('.popover').text()).toBe('Tasks you start on this server appear here.')
  })
})

describe('TabBar', () => {
  it('is a drag region and decorates tabs by state', async () => {
    const s = sessionWith({ disconnect: async () => null }, 'disconnected')
    appState.tabs.push(s)
    const l = openLocalTab()
    const w = mount(TabBar)
    expect(w.attributes('data-drag-region')).toBeDefined()
    expect(w.find('.strip').attributes('data-drag-region')).toBeDefined()
    const tabs = w.findAll('.tab')
    expect(tabs.map((t) => t.attributes('title'))).toEqual(['ops@edge.example', 'Terminal on this computer'])
    expect(tabs[0].find('.tab-dot').attributes('title')).toBe('Not connected')
    expect(tabs[1].classes()).toContain('active')

    s.status = 'connected'
    s.jobs.push({ id: 'j', status: 'running' })
    await nextTick()
    expect(w.findAll('.tab')[0].find('.tab-busy').attributes('title')).toBe('Tasks running')

    // the close button closes without activating; a middle press closes too
    await w.findAll('.tab')[1].find('.tab-close').trigger('click')
    await flushPromises()
    expect(appState.tabs.map((t) => t.id)).toEqual([s.id])
    expect(appState.activeId).toBe(s.id)
    const l2 = openLocalTab()
    await nextTick()
    await w.findAll('.tab')[1].trigger('mousedown', { button: 1 })
    await flushPromises()
    expect(appState.tabs.some((t) => t.id === l2.id)).toBe(false)
    expect(l.kind).toBe('local')
  })
})

describe('App', () => {
  const press = (target, init) => target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }))

  it('loads the servers and follows the shortcuts', async () => {
    const w = mount(App, { attachTo: document.body })
    await flushPromises()
    expect(appState.loaded).toBe(true)
    expect(w.find('.srow .name').text()).toBe('Edge')

    press(window, { key: 'T', ctrlKey: true, shiftKey: true })
    press(window, { key: 'T', ctrlKey: true, shiftKey: true })
    await nextTick()
    expect(appState.tabs.map((t) => t.title)).toEqual(['Local', 'Local 2'])
    const [a, b] = appState.tabs.map((t) => t.id)
    expect(appState.activeId).toBe(b)

    press(window, { key: 'Tab', ctrlKey: true })
    expect(appState.activeId).toBeNull()
    press(window, { key: 'Tab', ctrlKey: true, shiftKey: true })
    expect(appState.activeId).toBe(b)
    press(window, { key: '1', metaKey: true })
    expect(appState.activeId).toBe(a)
    press(window, { key: '5', metaKey: true })
    expect(appState.activeId).toBe(a)
    press(window, { key: '9', metaKey: true })
    expect(appState.activeId).toBe(b)

    // Ctrl+W from inside a terminal belongs to the terminal; Meta+W closes
    const term = document.createElement('div')
    term.className = 'xterm'
    const input = document.createElement('textarea')
    term.appendChild(input)
    document.body.appendChild(term)
    press(input, { key: 'w', ctrlKey: true })
    await flushPromises()
    expect(appState.tabs).toHaveLength(2)
    press(input, { key: 'w', metaKey: true })
    await flushPromises()
    expect(appState.tabs.map((t) => t.id)).toEqual([a])
    expect(appState.activeId).toBe(a)

    press(window, { key: 't', ctrlKey: true })
    expect(appState.activeId).toBeNull()
    press(window, { key: 'w', ctrlKey: true })
    await flushPromises()
    expect(appState.tabs).toHaveLength(1)
    w.unmount()
  })

  it('reports a failed server list as an error toast', async () => {
    core.answer = () => { throw 'I/O error: servers.json' }
    const w = mount(App)
    await flushPromises()
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([['error', 'I/O error: servers.json']])
    expect(appState.loaded).toBe(false)
    w.unmount()
  })
})
