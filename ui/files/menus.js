import {
  FolderOpen, Pencil, Download, Copy, Scissors, FolderUp, Link2, PackageOpen, FileArchive, Lock, UserCog, Trash2,
  ClipboardPaste, FolderPlus, FilePlus, Upload, RefreshCw,
} from 'lucide-vue-next'
import { archiveFormat } from './parse.js'

// `act` maps action names to functions; the menus only decide what shows.
export function entryMenu(entries, act) {
  const one = entries.length === 1
  const first = entries[0]
  const archive = one && archiveFormat(first.name) !== null
  const divider = { divider: true }
  return [
    { label: one && first.isDir ? 'Open' : 'Open / Edit', icon: one && first.isDir ? FolderOpen : Pencil, hidden: !one, action: act.open },
    { label: 'Download', icon: Download, action: act.download },
    divider,
    { label: 'Copy', icon: Copy, action: act.copy },
    { label: 'Cut', icon: Scissors, action: act.cut },
    { label: 'Copy to…', icon: Copy, action: act.copyTo },
    { label: 'Move to…', icon: FolderUp, action: act.moveTo },
    { label: 'Rename', icon: Pencil, hidden: !one, action: act.rename },
    { label: 'Create symlink', icon: Link2, hidden: !one, action: act.symlink },
    divider,
    { label: 'Extract here', icon: PackageOpen, hidden: !archive, action: act.extractHere },
    { label: 'Extract to…', icon: PackageOpen, hidden: !archive, action: act.extractTo },
    { label: 'Compress…', icon: FileArchive, action: act.compress },
    divider,
    { label: 'Permissions…', icon: Lock, action: act.permissions },
    { label: 'Change owner…', icon: UserCog, action: act.chown },
    { label: 'Copy path', icon: Copy, action: act.copyPath },
    divider,
    { label: 'Delete', icon: Trash2, danger: true, action: act.delete },
  ]
}

export function backgroundMenu(clip, serverId, act) {
  const foreign = clip && clip.serverId !== serverId
  return [
    { label: foreign ? 'Paste from ' + clip.serverName : 'Paste', icon: ClipboardPaste, disabled: !clip, action: act.paste },
    { label: 'New folder', icon: FolderPlus, action: act.newFolder },
    { label: 'New file', icon: FilePlus, action: act.newFile },
    { divider: true },
    { label: 'Upload files', icon: Upload, action: act.uploadFiles },
    { label: 'Upload folder', icon: FolderUp, action: act.uploadFolder },
    { divider: true },
    { label: 'Refresh', icon: RefreshCw, action: act.refresh },
  ]
}
