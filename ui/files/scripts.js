import { shellQuote, shellQuoteAll } from '../kit/quote.js'
import { joinPath, baseName } from '../kit/paths.js'
import { newId } from '../kit/ids.js'
import { archiveFormat, archiveStem } from './parse.js'

// ---- listing ----

// Names are bytes and a command's output reaches the page as text, so
// commands that print names send their output base64-encoded. The status of
// `cmd` is handed past the pipe on fd 4 (dash has no pipefail).
function base64Output(cmd) {
  return 'exec 3>&1 && s=$( { { ' + cmd + '; echo $? >&4; } | base64 -w 0 >&3; } 4>&1 ) && exit "$s"'
}

// dash's cd says only "can't cd to X", never why; ls then names the reason
// (Permission denied, No such file or directory, Not a directory).
export function listDirCommand(folder) {
  const q = shellQuote(folder)
  const dot = shellQuote(withSlash(folder) + '.')
  return (
    '{ cd -- ' + q + ' 2>/dev/null || { ls -d -- ' + dot + ' >/dev/null && cd -- ' + q + '; exit 1; }; } && ' +
    base64Output(
      'printf \'%s\\0\' "$(pwd)" && ' +
        "find . -mindepth 1 -maxdepth 1 -printf '%f\\0%y\\0%s\\0%m\\0%u\\0%g\\0%T@\\0%l\\0%Y\\0'",
    )
  )
}

// FIFOs, sockets and devices under `path` (the path itself included, as ""):
// a copy to another server has nothing to send for them. Absolute paths
// only, so find never reads one as an option.
export function specialEntriesCommand(path) {
  if (!path.startsWith('/')) throw new Error('Not an absolute path: ' + path)
  return base64Output('find ' + shellQuote(path) + " ! -type f ! -type d ! -type l -printf '%P\\0'")
}

// ---- bulk commands and the argument limit ----

// A command reaches the server as one argument of the login shell, quoted
// once more ("/bin/sh -c '...'"), and Linux refuses a single argument over
// 128 KiB (E2BIG: nothing runs). Long path lists are cut into several
// commands that each stay well below it, with room for the sudo wrapper.
export const COMMAND_BYTES = 100000

const encoder = new TextEncoder()

// Bytes of the text once quoted again for the remote shell.
export function wireBytes(text) {
  return encoder.encode(shellQuote(text)).length
}

function quotes(text) {
  let n = 0
  for (const c of text) if (c === "'") n++
  return n
}

// Cuts `items` (already shell text) into groups, each group's command
// `build(group, index)` staying within the limit; every item lands in a group
// in order.
function chunks(items, build, limit = COMMAND_BYTES) {
  const out = []
  let group = []
  let size = wireBytes(build([], 0))
  for (const item of items) {
    const cost = encoder.encode(item).length + 1 + 3 * quotes(item)
    if (group.length && size + cost > limit) {
      out.push(build(group, out.length))
      group = []
      size = wireBytes(build([], out.length))
    }
    group.push(item)
    size += cost
  }
  if (group.length) out.push(build(group, out.length))
  return out
}

function withSlash(dir) {
  return dir.replace(/\/+$/, '') + '/'
}

// ---- single-entry operations ----

// [ -e ] follows links, so a dangling link would count as free and the
// command would then write through it; -L catches it.
function refuseExisting(path, message) {
  const q = shellQuote(path)
  return 'if [ -e ' + q + ' ] || [ -L ' + q + ' ]; then echo "' + message + '" >&2; exit 1; fi'
}

export function mkdirCommand(path) {
  return 'mkdir -p -- ' + shellQuote(path)
}

export function newFileCommand(path) {
  return refuseExisting(path, 'File already exists') + '; touch -- ' + shellQuote(path)
}

export function renameCommand(path, newPath) {
  return refuseExisting(newPath, 'A file with that name already exists') + '; mv -- ' + shellQuoteAll([path, newPath])
}

export function symlinkCommand(target, link) {
  return 'ln -s -- ' + shellQuoteAll([target, link])
}

// ---- operations on several entries: lists of commands run in order ----

// rm -f says nothing about a path that is not there, and rm -r may leave part
// of a folder behind: every path is checked before and after, and the
// command fails naming each one that was missing or is still there.
const DELETE_CHECKED = [
  'm=',
  'for p in "$@"; do [ -e "$p" ] || [ -L "$p" ] || { printf \'No such file: %s\\n\' "$p" >&2; m=1; }; done',
  'rm -rf -- "$@"',
  'for p in "$@"; do if [ -e "$p" ] || [ -L "$p" ]; then printf \'Could not delete: %s\\n\' "$p" >&2; m=1; fi; done',
  '[ -z "$m" ]',
].join('\n')

export function deleteCommands(paths) {
  return chunks(paths.map(shellQuote), (g) => 'set -- ' + g.join(' ') + '\n' + DELETE_CHECKED)
}

// Copy to… / Move to…: the destination folder is made first.
export function copyToCommands(paths, dest, move) {
  const d = shellQuote(dest)
  const verb = move ? 'mv -- ' : 'cp -a -- '
  return chunks(paths.map(shellQuote), (g) => 'mkdir -p -- ' + d + ' && ' + verb + g.join(' ') + ' ' + shellQuote(withSlash(dest)))
}

// Paste on the same server into `cwd`.
export function pasteCommands(paths, cwd, move) {
  const verb = move ? 'mv -- ' : 'cp -a -- '
  return chunks(paths.map(shellQuote), (g) => verb + g.join(' ') + ' ' + shellQuote(withSlash(cwd)))
}

export function copyName(cwd, path) {
  return joinPath(cwd, baseName(path) + ' (copy)')
}

// Copy and paste into the same folder. cp onto an existing "x (copy)" would
// nest a folder inside it or overwrite a file, so an existing name stops it.
export function duplicateCommands(paths, cwd) {
  const steps = paths.map((p) => {
    const copy = copyName(cwd, p)
    return refuseExisting(copy, 'A file with that name already exists') + '\ncp -a -- ' + shellQuoteAll([p, copy]) + ' || exit 1'
  })
  return chunks(steps, (g) => g.join('\n'))
}

export function validMode(mode) {
  return typeof mode === 'string' && /^[0-7]{3,4}$/.test(mode)
}

// GNU chmod keeps a folder's set-user-id and set-group-id bits for a mode of
// 3 or 4 digits; with 5 digits it applies exactly the mode given. Then every
// path (and, recursively, everything under it but links, which have no mode
// of their own) is checked: find lists what does not have the mode.
export function chmodCommands(mode, recursive, paths) {
  if (!validMode(mode)) throw new Error('Invalid permission mode: ' + mode)
  const exact = '0' + mode.padStart(4, '0')
  const depth = recursive ? '' : ' -maxdepth 0'
  return chunks(paths.map(shellQuote), (g) =>
    [
      'set -- ' + g.join(' '),
      'chmod ' + (recursive ? '-R ' : '') + exact + ' -- "$@" || exit 1',
      'bad=$(find -H "$@"' + depth + " ! -type l ! -perm " + exact + " -printf '%p has mode %m\\n') || exit 1",
      '[ -z "$bad" ] || { printf \'The mode was not applied: %s\\n\' "$bad" >&2; exit 1; }',
    ].join('\n'),
  )
}

export function ownerSpec(owner, group) {
  const o = String(owner || '').trim()
  const g = String(group || '').trim()
  if (!o) throw new Error('An owner is required')
  return g ? o + ':' + g : o
}

// "--" first: an owner like "--reference=f" must not be read as an option.
export function chownCommands(owner, group, recursive, paths) {
  const spec = shellQuote(ownerSpec(owner, group))
  return chunks(paths.map(shellQuote), (g) => 'chown ' + (recursive ? '-R ' : '') + '-- ' + spec + ' ' + g.join(' '))
}

// ---- archives ----

const EXTRACT = {
  'tar.gz': (a, d) => 'tar -xzf ' + a + ' -C ' + d,
  'tar.bz2': (a, d) => 'tar -xjf ' + a + ' -C ' + d,
  'tar.xz': (a, d) => 'tar -xJf ' + a + ' -C ' + d,
  'tar.zst': (a, d) => 'tar --zstd -xf ' + a + ' -C ' + d,
  tar: (a, d) => 'tar -xf ' + a + ' -C ' + d,
  // unzip reads its archive argument as a pattern ("[ab].zip" would open
  // a.zip); opened by the shell and named through /dev/fd it is taken as it is
  zip: (a, d) => 'unzip -o -q /dev/fd/3 -d ' + d + ' 3< ' + a,
  '7z': (a, d, dest) => '7z x -y ' + shellQuote('-o' + dest) + ' ' + a,
  rar: (a, d, dest) => 'unrar x -o+ ' + a + ' ' + shellQuote(withSlash(dest)),
}

const DECOMPRESS = { gz: 'gzip', bz2: 'bzip2', xz: 'xz', zst: 'zstd' }

export const UNSUPPORTED_ARCHIVE = 'echo "Unsupported archive format" >&2; exit 1'

// A single compressed file is written under a temporary name and renamed
// once it is whole: a broken archive must not empty an existing file of the
// same name. `tmpId` names the temporary file.
export function extractCommand(archive, dest, tmpId = newId()) {
  const format = archiveFormat(baseName(archive))
  if (!format) return UNSUPPORTED_ARCHIVE
  const a = shellQuote(archive)
  const d = shellQuote(dest)
  const prefix = 'mkdir -p -- ' + d + ' && '
  if (EXTRACT[format]) return prefix + EXTRACT[format](a, d, dest)
  const out = joinPath(dest, archiveStem(baseName(archive)))
  const tmp = joinPath(dest, '.' + archiveStem(baseName(archive)) + '.' + tmpId + '.part')
  const t = shellQuote(tmp)
  return (
    prefix +
    '{ ' + DECOMPRESS[format] + ' -dc -- ' + a + ' > ' + t +
    ' && mv -f -- ' + t + ' ' + shellQuote(out) +
    ' || { r=$?; rm -f -- ' + t + '; exit $r; }; }'
  )
}

export const COMPRESS_FORMATS = ['tar.gz', 'zip', 'tar.xz', 'tar']

const TAR_FLAGS = { 'tar.gz': '-czf', 'tar.xz': '-cJf', tar: '-cf' }

// zip would add to an existing archive and tar would replace it: both are
// refused. The archive is named "./name" because zip reads a leading "-" as
// an option.
function compressPrefix(folder, archive) {
  return 'cd -- ' + shellQuote(folder) + ' || exit 1\n' + refuseExisting('./' + archive, 'A file with that name already exists')
}

// The commands that make the archive, run in order. A long zip is built by
// adding to it group by group; a tar archive cannot grow once compressed, so
// a long tar list returns null and goes through compressListCommand.
export function compressCommands(folder, names, archive, format) {
  if (!COMPRESS_FORMATS.includes(format)) throw new Error('Unsupported archive format')
  if (!archive || archive.includes('/')) throw new Error('Invalid archive name: ' + archive)
  const a = shellQuote('./' + archive)
  const items = names.map((n) => shellQuote('./' + n))
  const prefix = compressPrefix(folder, archive)
  if (format === 'zip') {
    // the first command checks and creates; the others add to what it made
    const cd = 'cd -- ' + shellQuote(folder) + ' && '
    return chunks(items, (g, i) => (i === 0 ? prefix + '\n' : cd) + 'zip -r -q ' + a + ' ' + g.join(' '))
  }
  const one = prefix + '\n' + 'tar ' + TAR_FLAGS[format] + ' ' + a + ' ' + items.join(' ')
  return wireBytes(one) <= COMMAND_BYTES ? [one] : null
}

// The names as tar reads them from a file: NUL after each.
export function compressListText(names) {
  return names.map((n) => './' + n + '\0').join('')
}

export function compressListCommand(folder, listPath, archive, format) {
  if (!TAR_FLAGS[format]) throw new Error('Unsupported archive format')
  return (
    compressPrefix(folder, archive) +
    '\n' + 'tar --null --verbatim-files-from -T ' + shellQuote(listPath) + ' ' + TAR_FLAGS[format] + ' ' + shellQuote('./' + archive)
  )
}

// ---- sudo staging ----

export function stagingMakeCommand(staging) {
  return 'mkdir -p ' + shellQuote(staging)
}

export function stagingRemoveCommand(staging) {
  return 'rm -rf -- ' + shellQuote(staging)
}

// Root copies the item into the staging folder and hands it to the login
// user, who can then read it over SFTP.
export function stagingCopyCommand(path, staging, user) {
  return (
    'mkdir -p ' + shellQuote(staging) +
    ' && cp -a -- ' + shellQuoteAll([path, withSlash(staging)]) +
    ' && chown -R -- ' + shellQuoteAll([user, staging])
  )
}

// An upload lands in the staging folder; root moves it into place.
export function stagingMoveCommand(staging, name, dest) {
  return (
    'mv -f -- ' + shellQuoteAll([joinPath(staging, name), withSlash(dest)]) +
    '; r=$?; rm -rf -- ' + shellQuote(staging) + '; exit $r'
  )
}

export function stagingPlaceCommand(staging, name, dest) {
  return 'cp -a -- ' + shellQuoteAll([joinPath(staging, name), withSlash(dest)])
}

// ---- the editor ----

export const EDIT_LIMIT = 2097152

// Read as root: a FIFO would block head for good and a device would be read
// as root, so only a regular file is opened; dash has no pipefail, so the
// open is checked on its own before the pipeline. One byte past the limit
// tells whether the file is longer.
export function sudoReadCommand(path) {
  const q = shellQuote(path)
  return (
    '[ -f ' + q + ' ] || { echo "Not a regular file" >&2; exit 1; }; ' +
    'exec 3< ' + q + ' || exit 1; ' +
    'head -c ' + (EDIT_LIMIT + 1) + " <&3 | base64 | tr -d '\\n'"
  )
}

export function sudoSaveCommand(temp, path) {
  return 'cat -- ' + shellQuote(temp) + ' > ' + shellQuote(path) + '; r=$?; rm -f -- ' + shellQuote(temp) + '; exit $r'
}

export const MACHINE_ID_COMMAND = 'cat /etc/machine-id 2>/dev/null || true'
