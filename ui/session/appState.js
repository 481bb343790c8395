import { reactive } from 'vue'
import { api } from '../kit/api.js'
import { newId } from '../kit/ids.js'
import { confirmDialog } from '../kit/dialogs.js'
import { toaster } from '../kit/toasts.js'
import { ServerSession } from './ServerSession.js'
import { connectSession } from './connectSession.js'

export const appState = reactive({
  servers: [],
  tabs: [],
  activeId: null,
  loaded: false,
})

export async function loadServers() {
  const list = await api.serversList()
  appState.servers = list
  appState.loaded = true
}

export async function saveServer(input) {
  const saved = await api.serversSave(input)
  await loadServers()
  for (const tab of appState.tabs) {
    if (tab.kind === 'server' && tab.profile.id === saved.id) tab.profile = saved
  }
  return saved
}

export async function deleteServer(id) {
  await api.serversDelete(id)
  await loadServers()
}

export function openLocalTab() {
  const locals = appState.tabs.filter((t) => t.kind === 'local').length
  const tab = { title: locals === 0 ? 'Local' : `Local ${locals + 1}`, kind: 'local', id: newId() }
  const at = appState.tabs.findIndex((t) => t.id === appState.activeId)
  if (at < 0) appState.tabs.push(tab)
  else appState.tabs.splice(at + 1, 0, tab)
  appState.activeId = tab.id
  return tab
}

export function openServer(profile, sessionApi = api) {
  const open = appState.tabs.find((t) => t.kind === 'server' && t.profile.id === profile.id)
  if (open) {
    appState.activeId = open.id
    return open
  }
  const session = reactive(new ServerSession(profile, sessionApi))
  appState.tabs.push(session)
  appState.activeId = session.id
  // only a failed host_trust gets here; everything else ends in the tab
  connectSession(session).catch((e) => toaster.err(e))
  return session
}

export function showHome() {
  appState.activeId = null
}

export async function closeTab(id) {
  const index = appState.tabs.findIndex((t) => t.id === id)
  if (index < 0) return
  const tab = appState.tabs[index]
  if (tab.kind === 'server' && tab.jobs.some((j) => j.status === 'running')) {
    const ok = await confirmDialog(
      'Close tab?',
      'There are still running tasks on this server. Closing the tab will cancel them.',
      { confirmText: 'Close', danger: true },
    )
    if (!ok) return
  }
  // the tab list may have changed while the question was open
  const now = appState.tabs.findIndex((t) => t.id === id)
  if (now < 0) return
  appState.tabs.splice(now, 1)
  if (tab.kind === 'server') tab.disconnect()
  if (appState.activeId === id) {
    const next = appState.tabs[now] || appState.tabs[appState.tabs.length - 1]
    appState.activeId = next ? next.id : null
  }
}
