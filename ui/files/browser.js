import { reactive, markRaw } from 'vue'
import { parentDir } from '../kit/paths.js'
import { errorText } from '../kit/text.js'
import { fromBase64 } from '../kit/bytes.js'
import { mentionsPermission } from '../kit/errors.js'
import { CommandError } from '../session/CommandError.js'
import { listDirCommand } from './scripts.js'
import { parseListing, onlyVanishedEntries } from './parse.js'

export const SUDO_TIP = 'Tip: enable "sudo" mode to browse as root.'

// The state of one Files page; it lives as long as the tab.
export function createBrowserState(session) {
  return reactive({
    cwd: '',
    entries: [],
    loading: false,
    error: '',
    sudoMode: session.isRoot,
    showHidden: true,
    filter: '',
    selection: new Set(),
    anchor: null,
    sortKey: 'name',
    sortDir: 1,
    back: [],
    forward: [],
    loadSeq: 0,
  })
}

export function homeOf(session) {
  return (session.info && session.info.home) || '/'
}

export function expandHome(folder, session) {
  if (folder === '~' || folder.startsWith('~/')) return homeOf(session).replace(/\/+$/, '') + folder.slice(1) || '/'
  return folder
}

// Runs the listing. A folder whose entries vanish while find reads them
// still lists the others.
export async function listFolder(session, folder, sudo) {
  const cmd = listDirCommand(folder)
  const out = await session.exec(cmd, { sudo })
  let bytes = null
  try {
    bytes = fromBase64(out.stdout.trim())
  } catch {
    // not base64: the command failed before it printed the listing
  }
  if (!bytes || (out.code !== 0 && !(bytes.includes(0) && onlyVanishedEntries(out.stderr)))) {
    throw new CommandError(out, cmd)
  }
  return parseListing(bytes)
}

// Loads a folder into the state. Only the load asked for last is applied:
// an older answer that arrives late is dropped.
export async function loadDirectory(state, session, folder, remember = true) {
  const target = expandHome(folder, session) || '/'
  const seq = ++state.loadSeq
  state.loading = true
  state.error = ''
  try {
    const listing = await listFolder(session, target, state.sudoMode)
    if (seq !== state.loadSeq) return
    if (remember && state.cwd && state.cwd !== listing.cwd) {
      state.back.push(state.cwd)
      state.forward = []
    }
    state.cwd = listing.cwd
    // entries are replaced whole, never changed: no deep proxies over thousands of them
    state.entries = markRaw(listing.entries)
    state.selection = new Set()
  } catch (e) {
    if (seq !== state.loadSeq) return
    let text = errorText(e)
    if (mentionsPermission(e) && !state.sudoMode && !session.isRoot) text += '\n' + SUDO_TIP
    state.error = text
    if (!state.cwd) {
      state.cwd = target
    }
  } finally {
    if (seq === state.loadSeq) state.loading = false
  }
}

export function refresh(state, session) {
  return loadDirectory(state, session, state.cwd || homeOf(session), false)
}

export function goBack(state, session) {
  if (!state.back.length) return Promise.resolve()
  const to = state.back.pop()
  if (state.cwd) state.forward.push(state.cwd)
  return loadDirectory(state, session, to, false)
}

export function goForward(state, session) {
  if (!state.forward.length) return Promise.resolve()
  const to = state.forward.pop()
  if (state.cwd) state.back.push(state.cwd)
  return loadDirectory(state, session, to, false)
}

export function goUp(state, session) {
  return loadDirectory(state, session, parentDir(state.cwd))
}

export function goHome(state, session) {
  return loadDirectory(state, session, homeOf(session))
}

// ---- what the list shows ----

// Made at the first sort: building a collator loads locale data, which start-up need not wait for.
let collator = null
const collate = (a, b) =>
  (collator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })).compare(a, b)

function plainCompare(a, b) {
  return a < b ? -1 : a > b ? 1 : 0
}

const BY = {
  name: (a, b) => collate(a.name, b.name),
  size: (a, b) => a.size - b.size,
  mtime: (a, b) => a.mtime - b.mtime,
  owner: (a, b) => plainCompare(a.owner, b.owner),
  mode: (a, b) => plainCompare(a.mode, b.mode),
}

export function sortEntries(entries, key, dir) {
  const by = BY[key] || BY.name
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1
    return by(a, b) * dir || plainCompare(a.name, b.name)
  })
}

export function visibleEntries(state) {
  const f = state.filter.toLowerCase()
  const shown = state.entries.filter(
    (e) => (state.showHidden || !e.name.startsWith('.')) && (!f || e.name.toLowerCase().includes(f)),
  )
  return sortEntries(shown, state.sortKey, state.sortDir)
}

export function setSort(state, key) {
  if (state.sortKey === key) state.sortDir = -state.sortDir
  else {
    state.sortKey = key
    state.sortDir = 1
  }
}

// ---- selection ----

// A click on a row of `visible`: plain, with Ctrl/Meta (toggle) or Shift
// (range from the anchor).
export function clickSelect(state, visible, entry, mods = {}) {
  if (mods.shift && state.anchor !== null) {
    const a = visible.findIndex((e) => e.path === state.anchor)
    const b = visible.findIndex((e) => e.path === entry.path)
    if (a >= 0 && b >= 0) {
      const next = new Set(state.selection)
      for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(visible[i].path)
      state.selection = next
      return
    }
  }
  if (mods.toggle) {
    const next = new Set(state.selection)
    if (next.has(entry.path)) next.delete(entry.path)
    else next.add(entry.path)
    state.selection = next
  } else {
    state.selection = new Set([entry.path])
  }
  state.anchor = entry.path
}

export function clearSelection(state) {
  state.selection = new Set()
}

export function selectAll(state, visible) {
  state.selection = new Set(visible.map((e) => e.path))
}

export function selectedEntries(state) {
  return state.entries.filter((e) => state.selection.has(e.path))
}

// ---- path bar ----

export function crumbs(cwd) {
  const out = [{ label: '/', path: '/' }]
  let path = ''
  for (const seg of cwd.split('/').filter(Boolean)) {
    path += '/' + seg
    out.push({ label: seg, path })
  }
  return out
}
