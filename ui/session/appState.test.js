import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { appState, loadServers, saveServer, deleteServer, openLocalTab, openServer, closeTab, showHome } from './appState.js'
import { dialogQueue } from '../kit/dialogs.js'
import { installFakeCore, removeFakeCore } from '../kit/testing.js'

const A = { id: 'a', name: 'A', host: 'a.example', port: 22, username: 'root', authMethod: 'agent' }
const B = { id: 'b', name: 'B', host: 'b.example', port: 22, username: 'root', authMethod: 'agent' }

let core
let servers
beforeEach(() => {
  servers = [A, B]
  core = installFakeCore((cmd, args) => {
    switch (cmd) {
      case 'servers_list': return servers
      case 'servers_save': {
        const saved = { ...args.input, id: args.input.id || 'new' }
        servers = servers.map((s) => (s.id === saved.id ? saved : s))
        return saved
      }
      case 'servers_delete': servers = servers.filter((s) => s.id !== args.id); return null
      case 'ssh_connect': return { isRoot: true, home: '/root', fingerprint: 'SHA256:x' }
      case 'ssh_exec': return { code: 0, stdout: '', stderr: '' }
      default: return null
    }
  })
  Object.assign(appState, { servers: [], tabs: [], activeId: null, loaded: false })
})
afterEach(() => {
  for (const r of [...dialogQueue]) r.resolve(null)
  removeFakeCore()
})

const titles = () => appState.tabs.map((t) => t.title)
const settle = () => new Promise((r) => setTimeout(r, 0))

describe('application store', () => {
  it('loads, saves and deletes servers, updating open tabs', async () => {
    await loadServers()
    expect(appState.loaded).toBe(true)
    expect(appState.servers.map((s) => s.id)).toEqual(['a', 'b'])
    const tab = openServer(A)
    await settle()
    const saved = await saveServer({ ...A, name: 'Renamed' })
    expect(saved.name).toBe('Renamed')
    expect(tab.profile.name).toBe('Renamed')
    expect(tab.title).toBe('Renamed')
    await deleteServer('a')
    expect(appState.servers.map((s) => s.id)).toEqual(['b'])
    expect(appState.tabs).toHaveLength(1)
  })

  it('opens a server once and connects it', async () => {
    const t1 = openServer(A)
    const t2 = openServer(A)
    expect(t2).toBe(t1)
    expect(appState.tabs).toHaveLength(1)
    expect(appState.activeId).toBe(t1.id)
    await vi.waitFor(() => expect(t1.status).toBe('connected'))
    expect(core.calls.filter((c) => c.cmd === 'ssh_connect')).toHaveLength(1)
  })

  it('numbers local tabs and places them after the active tab', () => {
    const l1 = openLocalTab()
    const l2 = openLocalTab()
    expect(titles()).toEqual(['Local', 'Local 2'])
    appState.activeId = l1.id
    openLocalTab()
    expect(titles()).toEqual(['Local', 'Local 3', 'Local 2'])
    closeTab(l1.id)
    showHome()
    openLocalTab()
    expect(titles()).toEqual(['Local 3', 'Local 2', 'Local 3'])
    expect(l2.kind).toBe('local')
  })

  it('activates the right-hand neighbour, else the left one, else the server list', async () => {
    const [x, y, z] = [openLocalTab(), openLocalTab(), openLocalTab()]
    appState.activeId = y.id
    await closeTab(y.id)
    expect(appState.activeId).toBe(z.id)
    await closeTab(z.id)
    expect(appState.activeId).toBe(x.id)
    const w = openLocalTab()
    appState.activeId = x.id
    await closeTab(w.id)
    expect(appState.activeId).toBe(x.id)
    await closeTab(x.id)
    expect(appState.activeId).toBeNull()
    await closeTab('not-open')
  })

  it('asks before closing a server tab with running tasks and disconnects it', async () => {
    const tab = openServer(A)
    await vi.waitFor(() => expect(tab.status).toBe('connected'))
    tab.jobs.unshift({ id: 'j', status: 'running' })
    const first = closeTab(tab.id)
    await vi.waitFor(() => expect(dialogQueue).toHaveLength(1))
    expect(dialogQueue[0]).toMatchObject({ title: 'Close tab?', danger: true, confirmText: 'Close' })
    expect(dialogQueue[0].message).toBe('There are still running tasks on this server. Closing the tab will cancel them.')
    dialogQueue[0].resolve(null)
    await first
    expect(appState.tabs).toHaveLength(1)

    const second = closeTab(tab.id)
    await vi.waitFor(() => expect(dialogQueue).toHaveLength(1))
    dialogQueue[0].resolve({})
    await second
    expect(appState.tabs).toHaveLength(0)
    await settle()
    expect(core.calls.filter((c) => c.cmd === 'ssh_disconnect')).toEqual([{ cmd: 'ssh_disconnect', args: { connId: tab.connId } }])
    expect(tab.status).toBe('disconnected')
  })
})
