import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import Home from './Home.vue'
import { groupServers, serverAddress } from './grouping.js'
import { appState } from '../session/appState.js'
import { dialogQueue } from '../kit/dialogs.js'
import { toastList } from '../kit/toasts.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'

const srv = (id, name, group, extra = {}) => ({
  id, name, host: `${id}.example`, port: 22, username: 'root', authMethod: 'password', group, ...extra,
})
const LIST = [
  srv('w1', 'Web one', 'Prod'),
  srv('x1', 'Lab', null, { username: 'tester' }),
  srv('d1', 'Db', 'Databases', { port: 2222 }),
  srv('w2', 'Web two', 'Prod'),
  srv('y1', 'Spare', ''),
]

describe('grouping', () => {
  const view = (groups) => groups.map((g) => [g.name, g.servers.map((s) => s.id)])

  it('groups in store order, named groups sorted, ungrouped last', () => {
    expect(view(groupServers(LIST, ''))).toEqual([
      ['Databases', ['d1']],
      ['Prod', ['w1', 'w2']],
      [null, ['x1', 'y1']],
    ])
  })

  it.each([
    ['pRoD', [['Prod', ['w1', 'w2']]]],
    ['TESTER', [[null, ['x1']]]],
    ['d1.exam', [['Databases', ['d1']]]],
    ['web two', [['Prod', ['w2']]]],
    ['nothing', []],
  ])('filters %j by name, host, username and group', (filter, want) => {
    expect(view(groupServers(LIST, filter))).toEqual(want)
  })

  it('shows the port only when it is not 22', () => {
    expect(serverAddress(LIST[0])).toBe('root@w1.example')
    expect(serverAddress(LIST[2])).toBe('root@d1.example:2222')
  })
})

describe('Home', () => {
  let core
  let stored
  beforeEach(() => {
    stored = [...LIST, srv('bad', 'Broken', null)]
    core = installFakeCore((cmd, args) => {
      if (cmd === 'servers_delete') {
        if (args.id === 'bad') throw 'I/O error: read-only'
        stored = stored.filter((s) => s.id !== args.id)
        return null
      }
      if (cmd === 'servers_list') return stored
      if (cmd === 'ssh_connect') return new Promise(() => {})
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

  const headings = (w) => w.findAll('.group-title').map((h) => h.text().replace(/\s+/g, ' '))

  it('shows nothing before loading and the empty box after', async () => {
    const w = mount(Home)
    expect(w.find('.no-servers').exists()).toBe(false)
    expect(w.find('.summary').exists()).toBe(false)
    appState.loaded = true
    await flushPromises()
    expect(w.find('.no-servers').text()).toContain('No servers saved')
    expect(w.find('.summary').exists()).toBe(false)
    expect(w.find('input[aria-label="Filter servers"]').exists()).toBe(false)
    expect(w.findAll('header button').map((b) => b.text())).toEqual(['Local terminal', 'Add server'])
  })

  it('groups with headings only when needed and filters', async () => {
    Object.assign(appState, { servers: LIST, loaded: true })
    const w = mount(Home)
    await flushPromises()
    expect(headings(w)).toEqual(['Databases 1', 'Prod 2', 'Other servers 2'])
    expect(w.find('.summary').text()).toBe('5 saved. Double-click a server to connect.')

    await w.find('input[aria-label="Filter servers"]').setValue('tester')
    expect(headings(w)).toEqual([])
    expect(w.findAll('.srow').map((r) => r.find('.name').text())).toEqual(['Lab'])

    await w.find('input[aria-label="Filter servers"]').setValue('zzz')
    expect(w.find('.no-match').text()).toBe('No servers match “zzz”.')

    appState.servers = [LIST[1], LIST[4]]
    await w.find('input[aria-label="Filter servers"]').setValue('')
    expect(headings(w)).toEqual([])
    expect(w.findAll('.srow')).toHaveLength(2)
  })

  it('connects by double-click, then shows the open state', async () => {
    Object.assign(appState, { servers: LIST, loaded: true })
    const w = mount(Home)
    const row = () => w.findAll('.srow').find((r) => r.find('.name').text() === 'Db')
    expect(row().find('.addr').text()).toBe('root@d1.example:2222')
    await row().trigger('dblclick')
    expect(appState.tabs).toHaveLength(1)
    expect(appState.activeId).toBe(appState.tabs[0].id)
    expect(row().find('.connect').text()).toBe('Show tab')
    expect(row().find('.state').text()).toBe('Open')
    expect(w.find('.summary').text()).toBe('5 saved, 1 open. Double-click a server to connect.')
    appState.activeId = null
    await row().find('.connect').trigger('click')
    expect(appState.tabs).toHaveLength(1)
    expect(appState.activeId).toBe(appState.tabs[0].id)
  })

  it('deletes after confirming and reports a failure', async () => {
    Object.assign(appState, { servers: [...stored], loaded: true })
    const w = mount(Home)
    const rowOf = (name) => w.findAll('.srow').find((r) => r.find('.name').text() === name)

    await rowOf('Web one').find('button[aria-label="Delete server"]').trigger('click')
    await vi.waitFor(() => expect(dialogQueue).toHaveLength(1))
    expect(dialogQueue[0]).toMatchObject({ title: 'Delete server?', message: 'Remove "Web one" and its saved credentials?', danger: true, confirmText: 'Delete' })
    dialogQueue[0].resolve(null)
    await flushPromises()
    expect(core.calls.some((c) => c.cmd === 'servers_delete')).toBe(false)

    await rowOf('Web one').find('button[aria-label="Delete server"]').trigger('click')
    await vi.waitFor(() => expect(dialogQueue).toHaveLength(1))
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(core.calls.filter((c) => c.cmd === 'servers_delete').map((c) => c.args)).toEqual([{ id: 'w1' }])
    expect(appState.servers.some((s) => s.id === 'w1')).toBe(false)

    const before = appState.servers.length
    await rowOf('Broken').find('button[aria-label="Delete server"]').trigger('click')
    await vi.waitFor(() => expect(dialogQueue).toHaveLength(1))
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([['error', 'I/O error: read-only']])
    expect(appState.servers).toHaveLength(before)
  })

  it('opens the form to add and to edit', async () => {
    Object.assign(appState, { servers: LIST, loaded: true })
    const w = mount(Home, { attachTo: document.body })
    await w.find('header .btn-primary').trigger('click')
    expect(document.body.querySelector('[role="dialog"]').getAttribute('aria-label')).toBe('Add server')
    document.body.querySelector('[role="dialog"] button[aria-label="Close"]').click()
    await flushPromises()
    expect(document.body.querySelector('[role="dialog"]')).toBeNull()
    await w.findAll('.srow')[0].find('button[aria-label="Edit server"]').trigger('click')
    expect(document.body.querySelector('[role="dialog"]').getAttribute('aria-label')).toBe('Edit Db')
    w.unmount()
  })

  it('renders server names as text', async () => {
    Object.assign(appState, { servers: [srv('h', '<img src=x onerror=alert(1)>', '<b>g</b>')], loaded: true })
    const w = mount(Home)
    expect(w.find('img').exists()).toBe(false)
    expect(w.find('.name').text()).toBe('<img src=x onerror=alert(1)>')
    expect(w.find('.group-title').text()).toContain('<b>g</b>')
  })
})
