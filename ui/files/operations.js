import { joinPath, parentDir, baseName } from '../kit/paths.js'
import { toaster } from '../kit/toasts.js'
import { promptDialog, formDialog, confirmDialog } from '../kit/dialogs.js'
import { refresh } from './browser.js'
import { fileClipboard, clipboardToast } from './fileClipboard.js'
import { archiveStem } from './parse.js'
import { displayName } from '../kit/names.js'
import {
  mkdirCommand,
  newFileCommand,
  renameCommand,
  symlinkCommand,
  deleteCommands,
  copyToCommands,
  pasteCommands,
  duplicateCommands,
  chmodCommands,
  chownCommands,
  extractCommand,
  compressCommands,
  compressListText,
  compressListCommand,
} from './scripts.js'

// Runs the commands in order and stops at the first failure; shows the
// outcome and refreshes the listing in every case. Builders that throw on a
// bad value end here too.
export async function runFileOperation(page, commands, successText, forceSudo = false) {
  const { session, state } = page
  try {
    const list = typeof commands === 'function' ? commands() : Array.isArray(commands) ? commands : [commands]
    for (const cmd of list) await session.run(cmd, { sudo: state.sudoMode || forceSudo })
    if (successText) toaster.ok(successText)
  } catch (e) {
    toaster.err(e)
  }
  await refresh(state, session)
}

// A name typed in a prompt: relative to `dir`, or absolute as it stands.
function target(dir, name) {
  return joinPath(dir, name.trim())
}

export async function newFolder(page) {
  const name = await promptDialog('New folder', 'Folder name')
  if (!name || !name.trim()) return
  await runFileOperation(page, mkdirCommand(target(page.state.cwd, name)))
}

export async function newFile(page) {
  const name = await promptDialog('New file', 'File name')
  if (!name || !name.trim()) return
  await runFileOperation(page, newFileCommand(target(page.state.cwd, name)))
}

export async function rename(page, entry) {
  // a name with raw bytes is offered as shown (\xHH); what comes back is text
  const shown = displayName(entry.name)
  const name = await promptDialog('Rename', 'New name', shown, { confirmText: 'Rename' })
  if (!name || !name.trim() || name.trim() === shown) return
  await runFileOperation(page, renameCommand(entry.path, target(parentDir(entry.path), name)))
}

function what(entries) {
  return entries.length === 1 ? '"' + displayName(entries[0].name) + '"' : entries.length + ' items'
}

export async function remove(page, entries) {
  if (!entries.length) return
  const w = what(entries)
  const ok = await confirmDialog('Delete permanently?', 'Delete ' + w + '? This cannot be undone.', {
    danger: true,
    confirmText: 'Delete',
  })
  if (!ok) return
  await runFileOperation(page, () => deleteCommands(entries.map((e) => e.path)), 'Deleted ' + w)
}

export async function copyOrMoveTo(page, entries, move) {
  if (!entries.length) return
  const dest = await promptDialog(move ? 'Move to' : 'Copy to', 'Destination folder', page.state.cwd, {
    confirmText: move ? 'Move' : 'Copy',
  })
  if (!dest || !dest.trim()) return
  const d = target(page.state.cwd, dest)
  await runFileOperation(page, () => copyToCommands(entries.map((e) => e.path), d, move), move ? 'Moved' : 'Copied')
}

export function applyPermissions(page, entries, mode, recursive) {
  return runFileOperation(page, () => chmodCommands(mode, recursive, entries.map((e) => e.path)), 'Permissions updated')
}

export async function changeOwner(page, entries) {
  if (!entries.length) return
  const first = entries[0]
  const fields = [
    { key: 'owner', label: 'Owner', value: first.owner, required: true },
    { key: 'group', label: 'Group', value: first.group },
  ]
  if (entries.some((e) => e.isDir)) fields.push({ key: 'recursive', label: 'Apply recursively', type: 'checkbox', value: false })
  const v = await formDialog('Change owner', fields, {
    message: entries.length + (entries.length === 1 ? ' item selected' : ' items selected'),
    confirmText: 'Apply',
  })
  if (!v) return
  await runFileOperation(
    page,
    () => chownCommands(v.owner, v.group, !!v.recursive, entries.map((e) => e.path)),
    'Owner updated',
    true,
  )
}

export async function createSymlink(page, entry) {
  const link = await promptDialog('Create symlink', 'Link path', joinPath(page.state.cwd, entry.name + '-link'), {
    confirmText: 'Create',
  })
  if (!link || !link.trim()) return
  await runFileOperation(page, symlinkCommand(entry.path, target(page.state.cwd, link)))
}

// ---- clipboard ----

export function toClipboard(page, entries, mode) {
  if (!entries.length) return
  const { session, state } = page
  fileClipboard.value = {
    mode,
    paths: entries.map((e) => e.path),
    sessionId: session.id,
    serverId: session.profile.id,
    serverName: session.profile.name,
    sudo: state.sudoMode,
  }
  toaster.info(clipboardToast(mode, entries.length))
}

// Paste on this server (another server's items go through pasteFromServer).
export async function pasteHere(page) {
  const clip = fileClipboard.value
  if (!clip) return
  const cwd = page.state.cwd
  const inPlace = clip.mode === 'copy' && clip.paths.every((p) => parentDir(p) === cwd)
  if (inPlace) {
    await runFileOperation(page, () => duplicateCommands(clip.paths, cwd), 'Duplicated')
    return
  }
  const move = clip.mode === 'cut'
  if (move) fileClipboard.value = null
  await runFileOperation(page, () => pasteCommands(clip.paths, cwd, move), move ? 'Moved' : 'Copied')
}

// ---- archives ----

const MISSING_TOOL = /\b(unzip|7z|unrar|zstd|xz|bzip2): (command )?not found/

function lastPart(output, fallback) {
  const t = output.trim()
  return t ? t.slice(-400) : fallback
}

export async function extract(page, entry, dest) {
  const { session, state } = page
  const job = await session.job('Extract ' + displayName(entry.name), extractCommand(entry.path, dest), {
    sudo: state.sudoMode,
    show: false,
  })
  if (job.status === 'success') toaster.ok('Extracted ' + displayName(entry.name))
  else {
    const m = MISSING_TOOL.exec(job.output)
    toaster.err(m ? '"' + m[1] + '" is not installed on the server.' : lastPart(job.output, 'Extraction failed'))
  }
  await refresh(state, session)
}

export async function extractTo(page, entry) {
  const dest = await promptDialog('Extract to', 'Destination folder', joinPath(page.state.cwd, archiveStem(entry.name)), {
    confirmText: 'Extract',
  })
  if (!dest || !dest.trim()) return
  await extract(page, entry, target(page.state.cwd, dest))
}

export function defaultArchiveName(entries, cwd) {
  if (entries.length === 1) return entries[0].name
  return cwd === '/' ? 'archive' : baseName(cwd)
}

export async function compress(page, entries) {
  if (!entries.length) return
  const { session, state } = page
  const v = await formDialog(
    'Compress',
    [
      { key: 'name', label: 'Archive name', value: defaultArchiveName(entries, state.cwd), required: true },
      {
        key: 'format',
        label: 'Format',
        type: 'select',
        value: 'tar.gz',
        options: [
          { value: 'tar.gz', label: '.tar.gz' },
          { value: 'zip', label: '.zip' },
          { value: 'tar.xz', label: '.tar.xz' },
          { value: 'tar', label: '.tar' },
        ],
      },
    ],
    { confirmText: 'Compress' },
  )
  if (!v) return
  const archive = v.name.trim() + '.' + v.format
  const names = entries.map((e) => e.name)
  const title = 'Compress ' + archive
  const opts = { sudo: state.sudoMode, show: false }
  let job
  try {
    const cmds = compressCommands(state.cwd, names, archive, v.format)
    if (cmds) {
      for (const cmd of cmds) {
        job = await session.job(title, cmd, opts)
        if (job.status !== 'success') break
      }
    } else {
      job = await session.withTempFiles([compressListText(names)], ([list]) =>
        session.job(title, compressListCommand(state.cwd, list, archive, v.format), opts),
      )
    }
  } catch (e) {
    toaster.err(e)
    await refresh(state, session)
    return
  }
  if (job.status === 'success') toaster.ok('Created ' + archive)
  else if (/zip: (command )?not found/.test(job.output)) toaster.err('"zip" is not installed on the server.')
  else toaster.err(lastPart(job.output, 'Compression failed'))
  await refresh(state, session)
}
