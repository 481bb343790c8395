import { reactive } from 'vue'
import { openDialog } from '../kit/bridge.js'
import { newId } from '../kit/ids.js'
import { errorText } from '../kit/text.js'
import { isCancelled, mentionsPermission } from '../kit/errors.js'
import { joinPath, baseName } from '../kit/paths.js'
import { toaster } from '../kit/toasts.js'
import { confirmDialog } from '../kit/dialogs.js'
import { appState } from '../session/appState.js'
import { refresh } from './browser.js'
import { fileClipboard } from './fileClipboard.js'
import { parseNulNames } from './parse.js'
import { fromBase64 } from '../kit/bytes.js'
import { displayName } from '../kit/names.js'
import {
  stagingMakeCommand,
  stagingRemoveCommand,
  stagingCopyCommand,
  stagingMoveCommand,
  stagingPlaceCommand,
  deleteCommands,
  specialEntriesCommand,
  MACHINE_ID_COMMAND,
} from './scripts.js'

export const SUDO_HINT = '. Try turning on sudo mode.'
export const PANEL_ROWS = 8

// `page` below is {session, state, transfers}: the tab's session, the
// browser state and the page's list of TransferRecords (newest first).

export function newTransfer(page, kind, name) {
  const rec = reactive({ id: newId(), kind, name, transferred: 0, total: 0, status: 'running' })
  page.transfers.unshift(rec)
  return rec
}

export function trackProgress(rec) {
  return (p) => {
    if (!p || typeof p !== 'object') return
    if (typeof p.transferred === 'number') rec.transferred = p.transferred
    if (typeof p.total === 'number') rec.total = p.total
  }
}

function fail(rec, e, hint) {
  const text = errorText(e)
  rec.status = isCancelled(e) ? 'cancelled' : 'error'
  rec.error = hint && mentionsPermission(e) ? text + SUDO_HINT : text
}

export function percent(rec) {
  return rec.total > 0 ? Math.round((rec.transferred / rec.total) * 100) : 0
}

export function clearFinished(page) {
  const keep = page.transfers.filter((t) => t.status === 'running')
  page.transfers.splice(0, page.transfers.length, ...keep)
}

// The last part of a local path, which may come from either kind of system;
// a trailing separator does not count, as the upload itself ignores it.
export function localName(path) {
  const name = path.replace(/[/\\]+$/, '').split(/[/\\]/).pop()
  return name || path
}

// The staged item is moved as root: its name must stay inside the staging
// folder.
function stagedName(name) {
  if (name === '' || name === '.' || name === '..' || name.includes('/')) throw new Error('Cannot upload ' + name)
  return name
}

function forget(session, cmd, sudo = false) {
  session.run(cmd, { sudo }).catch(() => {})
}

function refreshIfStill(page, dest) {
  if (page.state.cwd === dest) return refresh(page.state, page.session)
}

// ---- upload ----

export async function uploadPaths(page, paths) {
  const { session, state } = page
  const api = session.api
  const dest = state.cwd
  const viaSudo = state.sudoMode && !session.isRoot
  for (const path of paths) {
    const name = localName(path)
    const rec = newTransfer(page, 'up', name)
    let staging = null
    try {
      if (!viaSudo) {
        await api.upload(session.connId, rec.id, path, dest, trackProgress(rec))
      } else {
        const item = stagedName(name)
        staging = await session.privateTemp()
        await session.run(stagingMakeCommand(staging))
        await api.upload(session.connId, rec.id, path, staging, trackProgress(rec))
        // from here the move command removes the staging folder itself
        const s = staging
        staging = null
        await session.run(stagingMoveCommand(s, item, dest), { sudo: true })
      }
      rec.status = 'done'
    } catch (e) {
      if (staging) forget(session, stagingRemoveCommand(staging))
      fail(rec, e, !session.isRoot)
    }
  }
  await refreshIfStill(page, dest)
}

export async function pickUploads(page, folders) {
  let picked
  try {
    picked = await openDialog({ multiple: true, directory: !!folders, title: folders ? 'Upload folders' : 'Upload files' })
  } catch (e) {
    toaster.err(e)
    return
  }
  const paths = Array.isArray(picked) ? picked : typeof picked === 'string' ? [picked] : []
  if (paths.length) await uploadPaths(page, paths)
}

// A drop event of the window: {type, paths}.
export function handleDrop(page, active, event) {
  if (!active || !event) return
  const type = event.type
  if (type === 'enter' || type === 'over') page.drag.value = true
  else if (type === 'leave') page.drag.value = false
  else if (type === 'drop') {
    page.drag.value = false
    const paths = Array.isArray(event.paths) ? event.paths.filter((p) => typeof p === 'string' && p) : []
    if (paths.length) return uploadPaths(page, paths)
  }
}

// ---- download ----

export async function downloadEntries(page, entries) {
  if (!entries.length) return
  const { session, state } = page
  let picked
  try {
    picked = await openDialog({ directory: true, title: 'Download to…' })
  } catch (e) {
    toaster.err(e)
    return
  }
  if (Array.isArray(picked)) picked = picked.length === 1 ? picked[0] : null
  if (typeof picked !== 'string' || !picked) return
  const api = session.api
  const viaSudo = state.sudoMode && !session.isRoot
  for (const entry of entries) {
    const rec = newTransfer(page, 'down', displayName(entry.name))
    try {
      if (!viaSudo) {
        rec.result = await api.download(session.connId, rec.id, entry.path, picked, trackProgress(rec))
      } else {
        const staging = await session.privateTemp()
        try {
          await session.run(stagingCopyCommand(entry.path, staging, session.profile.username), { sudo: true })
          rec.result = await api.download(session.connId, rec.id, joinPath(staging, entry.name), picked, trackProgress(rec))
        } finally {
          forget(session, stagingRemoveCommand(staging), true)
        }
      }
      rec.status = 'done'
    } catch (e) {
      fail(rec, e, false)
    }
  }
}

// ---- paste from another server ----

export function sourceSession(clip, tabs = appState.tabs) {
  const servers = tabs.filter((t) => t.kind === 'server' && t.status === 'connected')
  return servers.find((t) => t.id === clip.sessionId) || servers.find((t) => t.profile.id === clip.serverId) || null
}

export function conflictMessage(names, dest) {
  const head = names.length === 1 ? '"' + names[0] + '" already exists' : names.length + ' items already exist'
  return head + ' in ' + dest + '. Folders are merged and files with the same name are replaced.'
}

async function machineId(session) {
  try {
    return (await session.run(MACHINE_ID_COMMAND)).trim()
  } catch {
    return ''
  }
}

// Two profiles may reach one machine. Copying an item onto itself there
// truncates it while it is read, and a cut would then delete it.
export function pastesIntoItself(src, dest) {
  const s = src.replace(/\/+$/, '') || '/'
  const d = dest.replace(/\/+$/, '') || '/'
  return joinPath(d, baseName(s)) === s || d === s || d.startsWith(s === '/' ? '/' : s + '/')
}

export const INTO_ITSELF = 'An item cannot be pasted into itself'

// The FIFOs, sockets and devices the copy will pass over, as paths inside
// the item ("" for the item itself).
async function specialEntries(src, path, sudo) {
  return parseNulNames(fromBase64((await src.run(specialEntriesCommand(path), { sudo })).trim()))
}

export function skippedNote(skipped, name, kept) {
  const list = skipped.map((p) => displayName(p || name)).join(', ')
  const head = 'Skipped ' + skipped.length + (skipped.length === 1 ? ' FIFO, socket or device: ' : ' FIFOs, sockets or devices: ')
  return head + list + (kept ? '. The original on ' + kept + ' was kept.' : '')
}

export async function pasteFromServer(page, clip) {
  const { session, state } = page
  const src = sourceSession(clip)
  if (!src) {
    toaster.err('Connect to ' + clip.serverName + ' in a tab to paste files from it.')
    return
  }
  const dest = state.cwd
  const listed = new Set(state.entries.map((e) => e.name))
  const conflicts = clip.paths.map((p) => baseName(p)).filter((n) => listed.has(n))
  if (conflicts.length) {
    const ok = await confirmDialog('Replace existing items?', conflictMessage(conflicts, dest), {
      danger: true,
      confirmText: 'Replace',
    })
    if (!ok) return
  }
  const srcSudo = !!clip.sudo && !src.isRoot
  const dstSudo = state.sudoMode && !session.isRoot
  const [srcId, dstId] = await Promise.all([machineId(src), machineId(session)])
  const sameMachine = srcId !== '' && srcId === dstId
  const failed = []
  for (const path of clip.paths) {
    const name = baseName(path)
    const rec = newTransfer(page, 'copy', displayName(name) + ' from ' + src.profile.name)
    if (sameMachine && pastesIntoItself(path, dest)) {
      rec.status = 'error'
      rec.error = INTO_ITSELF
      failed.push(path)
      continue
    }
    let srcStaging = null
    let dstStaging = null
    let skipped = []
    try {
      skipped = await specialEntries(src, path, srcSudo)
      let from = path
      if (srcSudo) {
        srcStaging = await src.privateTemp()
        await src.run(stagingCopyCommand(path, srcStaging, src.profile.username), { sudo: true })
        from = joinPath(srcStaging, name)
      }
      let into = dest
      if (dstSudo) {
        dstStaging = await session.privateTemp()
        await session.run(stagingMakeCommand(dstStaging))
        into = dstStaging
      }
      rec.result = await session.api.copyBetween(src.connId, from, session.connId, into, rec.id, trackProgress(rec))
      if (dstSudo) {
        await session.run(stagingPlaceCommand(dstStaging, name, dest), { sudo: true })
        rec.result = joinPath(dest, name)
      }
      rec.status = 'done'
    } catch (e) {
      fail(rec, e, true)
      failed.push(path)
    } finally {
      if (srcStaging) forget(src, stagingRemoveCommand(srcStaging), true)
      if (dstStaging) forget(session, stagingRemoveCommand(dstStaging))
    }
    // A cut source goes only once everything in it has arrived.
    if (rec.status === 'done' && skipped.length) {
      rec.status = 'partial'
      rec.note = skippedNote(skipped, name, clip.mode === 'cut' ? src.profile.name : '')
      failed.push(path)
    }
    if (rec.status === 'done' && clip.mode === 'cut') {
      try {
        await src.run(deleteCommands([path])[0], { sudo: srcSudo })
      } catch (e) {
        rec.status = 'error'
        rec.error = 'Copied, but the original on ' + src.profile.name + ' could not be deleted: ' + errorText(e)
      }
    }
  }
  if (clip.mode === 'cut' && fileClipboard.value === clip) {
    fileClipboard.value = failed.length ? { ...clip, paths: failed } : null
  }
  await refreshIfStill(page, dest)
}
