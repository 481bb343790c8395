import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive, nextTick } from 'vue'
import Terminal from './Terminal.vue'
import { terminalKeyAction } from './termKeys.js'
import { createTabState, openTab, closeTab, openQueued, readHighlight, HIGHLIGHT_KEY } from './terminalTabs.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'
import { ServerSession } from '../session/ServerSession.js'

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods })

describe('terminalKeyAction', () => {
  const sel = { hasSelection: true }
  const none = { hasSelection: false }
  it.each([
    ['Ctrl+Shift+C with a selection copies', key('C', { ctrlKey: true, shiftKey: true }), sel, 'copy'],
    ['Ctrl+Shift+C without one goes to the terminal', key('C', { ctrlKey: true, shiftKey: true }), none, 'terminal'],
    ['Meta+c with a selection copies', key('c', { metaKey: true }), sel, 'copy'],
    ['Ctrl+C is the interrupt, selection or not', key('c', { ctrlKey: true }), sel, 'terminal'],
    ['Ctrl+Shift+V pastes', key('V', { ctrlKey: true, shiftKey: true }), none, 'paste'],
    ['Meta+v pastes', key('v', { metaKey: true }), none, 'paste'],
    ['Ctrl+V goes to the terminal', key('v', { ctrlKey: true }), none, 'terminal'],
    ['Meta+t is the app\'s', key('t', { metaKey: true }), none, 'app'],
    ['Meta+Shift+T is the app\'s', key('T', { metaKey: true, shiftKey: true }), none, 'app'],
    ['Meta+w is the app\'s', key('w', { metaKey: true }), none, 'app'],
    ['Meta+1 is the app\'s', key('1', { metaKey: true }), none, 'app'],
    ['Meta+9 is the app\'s', key('9', { metaKey: true }), none, 'app'],
    ['Ctrl+Shift+T is the app\'s', key('T', { ctrlKey: true, shiftKey: true }), none, 'app'],
    ['Ctrl+T goes to the terminal', key('t', { ctrlKey: true }), none, 'terminal'],
    ['Ctrl+W goes to the terminal', key('w', { ctrlKey: true }), none, 'terminal'],
    ['Ctrl+Tab switches tabs', key('Tab', { ctrlKey: true }), none, 'app'],
    ['Ctrl+Shift+Tab switches tabs', key('Tab', { ctrlKey: true, shiftKey: true }), none, 'app'],
    ['Ctrl+Tab on a Mac goes to the terminal', key('Tab', { ctrlKey: true }), { isMac: true }, 'terminal'],
    ['plain Tab completes', key('Tab'), none, 'terminal'],
    ['Ctrl+1 goes to the terminal', key('1', { ctrlKey: true }), none, 'terminal'],
  ])('%s', (_, e, ctx, want) => {
    expect(terminalKeyAction(e, ctx)).toBe(want)
  })
})

describe('terminal tabs', () => {
  it('numbers default titles and keeps given ones', () => {
    const s = createTabState()
    const a = openTab(s)
    const b = openTab(s, 'Logs', 'journalctl -f')
    const c = openTab(s)
    expect(s.tabs.map((t) => [t.title, t.command, t.ended])).toEqual([
      ['Shell 1', undefined, false], ['Logs', 'journalctl -f', false], ['Shell 2', undefined, false],
    ])
    expect(new Set([a.id, b.id, c.id]).size).toBe(3)
    expect(s.activeId).toBe(c.id)
  })

  it('activates the tab before a closed active one, else the new first, else none', () => {
    const s = createTabState()
    const [a, b, c] = [openTab(s), openTab(s), openTab(s)]
    s.activeId = b.id
    closeTab(s, b.id)
    expect(s.activeId).toBe(a.id)
    closeTab(s, a.id)
    expect(s.activeId).toBe(c.id)
    const d = openTab(s)
    closeTab(s, c.id) // not the active one
    expect(s.activeId).toBe(d.id)
    closeTab(s, d.id)
    expect(s.activeId).toBe('')
    expect(s.tabs).toEqual([])
  })

  it('opens queued terminals in order and empties the queue', () => {
    const s = createTabState()
    const queue = [{ title: 'Logs', command: 'journalctl -f' }, { title: 'Top', command: 'top' }]
    openQueued(s, queue)
    expect(queue).toEqual([])
    expect(s.tabs.map((t) => t.title)).toEqual(['Logs', 'Top'])
    expect(s.activeId).toBe(s.tabs[1].id)
  })

  it.each([
    [null, true], ['1', true], ['0', false], ['false', true], ['', true],
  ])('stored highlight %j means %s', (stored, want) => {
    localStorage.clear()
    if (stored !== null) localStorage.setItem(HIGHLIGHT_KEY, stored)
    expect(readHighlight()).toBe(want)
  })
})

describe('Terminal page', () => {
  let core
  beforeEach(() => {
    localStorage.clear()
    core = installFakeCore(() => null)
  })
  afterEach(() => {
    removeFakeCore()
    document.body.innerHTML = ''
  })

  const opens = () => core.calls.filter((c) => c.cmd === 'local_term_open' || c.cmd === 'term_open')
  const tabTitles = (w) => w.findAll('[role="tab"]').map((t) => t.find('.term-title').text())
  const activeTitle = (w) => w.find('[role="tab"][aria-selected="true"] .term-title').text()
  const termExit = (termId) => {
    for (const h of [...core.handlers.values()]) h({ event: 'term-exit', id: 1, payload: termId })
  }

  async function mountPage(props) {
    const w = mount(Terminal, { props, attachTo: document.body })
    await flushPromises()
    await nextTick()
    await flushPromises()
    return w
  }

  it('opens one local shell when shown and manages its tabs', async () => {
    const w = await mountPage({ active: true })
    expect(tabTitles(w)).toEqual(['Shell 1'])
    expect(w.find('[role="tablist"]').attributes('aria-label')).toBe('Terminals')
    expect(opens()).toHaveLength(1)
    const [open] = opens()
    expect(open.cmd).toBe('local_term_open')
    expect(Object.keys(open.args)).toEqual(['termId', 'cols', 'rows', 'onData'])
    expect(core.calls.some((c) => c.cmd === 'plugin:event|listen' && c.args.event === 'term-exit')).toBe(true)

    const newButton = w.findAll('button').find((b) => b.text() === 'New terminal')
    await newButton.trigger('click')
    await newButton.trigger('click')
    await flushPromises()
    expect(tabTitles(w)).toEqual(['Shell 1', 'Shell 2', 'Shell 3'])
    expect(activeTitle(w)).toBe('Shell 3')
    expect(new Set(opens().map((c) => c.args.termId)).size).toBe(3)

    // only the active tab's terminal is shown
    const panes = w.findAll('.term-pane')
    expect(panes.map((p) => p.element.style.display !== 'none')).toEqual([false, false, true])

    await w.findAll('[role="tab"]')[1].trigger('click')
    expect(activeTitle(w)).toBe('Shell 2')
    await w.find('[aria-label="Close Shell 2"]').trigger('click')
    await flushPromises()
    expect(tabTitles(w)).toEqual(['Shell 1', 'Shell 3'])
    expect(activeTitle(w)).toBe('Shell 1')
    // closing a tab ends its terminal in the core
    const closed = core.calls.filter((c) => c.cmd === 'local_term_close').map((c) => c.args.termId)
    expect(closed).toEqual([opens()[1].args.termId])

    // a middle press closes without activating
    await w.findAll('[role="tab"]')[1].trigger('mousedown', { button: 1 })
    await w.find('[aria-label="Close Shell 1"]').trigger('click')
    await flushPromises()
    expect(tabTitles(w)).toEqual([])
    expect(w.find('.term-empty .title').text()).toBe('No terminals open')
    await w.find('.term-empty button').trigger('click')
    await flushPromises()
    expect(tabTitles(w)).toEqual(['Shell 4'])
    w.unmount()
  })

  it('marks a tab ended on term-exit, drops its output channel and restarts on Enter under the same id', async () => {
    const w = await mountPage({ active: true })
    const [open] = opens()
    const channel = open.args.onData.__qvChannel
    expect(core.channels.has(channel)).toBe(true)

    termExit('someone-else')
    await nextTick()
    expect(w.find('[role="tab"]').classes()).not.toContain('ended')

    termExit(open.args.termId)
    await nextTick()
    const tab = w.find('[role="tab"]')
    expect(tab.classes()).toContain('ended')
    expect(tab.attributes('title')).toBe('Shell 1 (ended)')
    expect(core.channels.has(channel)).toBe(false)

    const input = w.find('.xterm-helper-textarea')
    await input.trigger('keydown', { key: 'a', keyCode: 65 })
    expect(opens()).toHaveLength(1)
    expect(core.calls.some((c) => c.cmd === 'local_term_write')).toBe(false)
    await input.trigger('keydown', { key: 'Enter', keyCode: 13 })
    await flushPromises()
    expect(opens()).toHaveLength(2)
    expect(opens()[1].args.termId).toBe(open.args.termId)
    // the tab keeps its ended mark after a restart
    expect(w.find('[role="tab"]').classes()).toContain('ended')

    await input.trigger('keydown', { key: 'a', keyCode: 65 })
    expect(core.calls.filter((c) => c.cmd === 'local_term_write').map((c) => c.args)).toEqual([
      { termId: open.args.termId, data: 'a' },
    ])
    w.unmount()
    await flushPromises()
    expect(core.channels.size).toBe(0)
    expect(core.handlers.size).toBe(0)
  })

  it('keeps the switch in local storage', async () => {
    localStorage.setItem(HIGHLIGHT_KEY, '0')
    const w = await mountPage({ active: true })
    const toggle = w.findAll('button').find((b) => b.text() === 'Highlight output')
    expect(toggle.attributes('aria-pressed')).toBe('false')
    expect(toggle.attributes('title')).toBe('Colour IP addresses, paths, numbers and error words in plain output')
    await toggle.trigger('click')
    expect(toggle.attributes('aria-pressed')).toBe('true')
    expect(localStorage.getItem(HIGHLIGHT_KEY)).toBe('1')
    await toggle.trigger('click')
    expect(localStorage.getItem(HIGHLIGHT_KEY)).toBe('0')
    w.unmount()
  })

  it('opens nothing while hidden, and a default tab when first shown', async () => {
    const w = await mountPage({ active: false })
    expect(tabTitles(w)).toEqual([])
    await w.setProps({ active: true })
    await flushPromises()
    expect(tabTitles(w)).toEqual(['Shell 1'])
    await w.setProps({ active: false })
    await w.setProps({ active: true })
    expect(tabTitles(w)).toEqual(['Shell 1'])
    w.unmount()
  })

  it('on a server opens only the queued terminals, on its connection, and later ones as they come', async () => {
    const session = reactive(new ServerSession({ id: 's1', name: 'Edge', host: 'h', port: 22, username: 'u' }, {}))
    session.openTerminal('Logs', 'journalctl -f')
    const w = await mountPage({ session, active: true })
    expect(tabTitles(w)).toEqual(['Logs'])
    expect(session.pendingTerminals).toEqual([])
    expect(opens().map((c) => [c.cmd, c.args.connId, c.args.command])).toEqual([
      ['term_open', session.connId, 'journalctl -f'],
    ])
    expect(Object.keys(opens()[0].args)).toEqual(['connId', 'termId', 'cols', 'rows', 'command', 'onData'])

    session.openTerminal('Top', 'top')
    await flushPromises()
    await nextTick()
    await flushPromises()
    expect(tabTitles(w)).toEqual(['Logs', 'Top'])
    expect(activeTitle(w)).toBe('Top')

    await w.find('button.btn').trigger('click') // New terminal: a login shell
    await flushPromises()
    expect(opens().map((c) => c.args.command)).toEqual(['journalctl -f', 'top', null])
    w.unmount()
    await flushPromises()
    expect(core.calls.filter((c) => c.cmd === 'term_close')).toHaveLength(3)
  })
})
