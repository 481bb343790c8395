import { newId } from '../kit/ids.js'

// The tab list of a terminal page: {tabs, activeId ('' when none), counter}.
export function createTabState() {
  return { tabs: [], activeId: '', counter: 0 }
}

export function openTab(state, title, command) {
  const tab = {
    id: newId(),
    title: title || `Shell ${++state.counter}`,
    command,
    ended: false,
  }
  state.tabs.push(tab)
  state.activeId = tab.id
  return tab
}

export function closeTab(state, id) {
  const at = state.tabs.findIndex((t) => t.id === id)
  if (at < 0) return
  state.tabs.splice(at, 1)
  if (state.activeId !== id) return
  const next = state.tabs[Math.max(0, at - 1)]
  state.activeId = next ? next.id : ''
}

// Opens a tab for each terminal that other pages queued, leaving the queue empty.
export function openQueued(state, queue) {
  while (queue.length) {
    const { title, command } = queue.shift()
    openTab(state, title, command)
  }
}

export const HIGHLIGHT_KEY = 'quorvane.termHighlight'

function storage() {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null
  } catch {
    return null
  }
}

export function readHighlight() {
  try {
    return storage()?.getItem(HIGHLIGHT_KEY) !== '0'
  } catch {
    return true
  }
}

export function storeHighlight(on) {
  try {
    storage()?.setItem(HIGHLIGHT_KEY, on ? '1' : '0')
  } catch {
    // a full or refused storage only loses the preference
  }
}
