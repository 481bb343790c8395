import { joinPath } from '../kit/paths.js'
import { decodeName } from '../kit/names.js'

// Fields that find prints per entry: name, %y, size, mode, owner, group, %T@, %l, %Y.
const FIELDS = 9

const encoder = new TextEncoder()

function splitAtNul(bytes) {
  const parts = []
  let start = 0
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0) {
      parts.push(bytes.subarray(start, i))
      start = i + 1
    }
  }
  parts.push(bytes.subarray(start))
  return parts
}

// What listDirCommand prints, once its base64 is undone: the folder, then
// nine NUL-ended fields per entry. Names may hold any byte but NUL, line
// breaks, tabs and bytes that are not UTF-8 included; each keeps its bytes
// (names.js), so two names that would look alike stay two entries.
export function parseListing(output) {
  const bytes = typeof output === 'string' ? encoder.encode(output) : output
  const parts = splitAtNul(bytes).map(decodeName)
  const cwd = parts[0] || '/'
  const entries = []
  for (let i = 1; i + FIELDS <= parts.length; i += FIELDS) {
    const [name, type, size, mode, owner, group, time, target, targetType] = parts.slice(i, i + FIELDS)
    entries.push({
      name,
      path: joinPath(cwd, name),
      type,
      size: Number(size) || 0,
      mode,
      owner,
      group,
      mtime: Math.floor(Number(time)) || 0,
      target: type === 'l' ? target : '',
      targetType,
      isDir: type === 'd' || (type === 'l' && targetType === 'd'),
    })
  }
  return { cwd, entries }
}

// Names printed with a NUL after each (base64 undone), bytes kept.
export function parseNulNames(bytes) {
  return splitAtNul(bytes).slice(0, -1).map(decodeName)
}

// find reports an entry that vanished between reading the folder and looking
// at the entry (a busy /proc, a spool folder) and then exits 1. Such a listing
// is still good for the rest. Every message must be of that kind; a name may
// hold line breaks, so a message runs until the next line that starts one.
export function onlyVanishedEntries(stderr) {
  const text = stderr.replace(/\n+$/, '')
  if (!text.startsWith('find: ')) return false
  return text
    .split(/\n(?=find: )/)
    .every((msg) => msg.endsWith(': No such file or directory') && !/\nfind: /.test(msg))
}

// "drwxr-xr-x" as ls -l shows it, from the type letter and the octal mode.
export function permissionString(entry) {
  const lead = entry.type === 'd' ? 'd' : entry.type === 'l' ? 'l' : '-'
  const bits = parseInt(entry.mode, 8) || 0
  const chars = 'rwxrwxrwx'.split('').map((c, i) => (bits & (0o400 >> i) ? c : '-'))
  const special = (mask, at, letter) => {
    if (bits & mask) chars[at] = chars[at] === 'x' ? letter : letter.toUpperCase()
  }
  special(0o4000, 2, 's')
  special(0o2000, 5, 's')
  special(0o1000, 8, 't')
  return lead + chars.join('')
}

// The first matching row decides, so tar.gz is found before gz.
export const archiveFormats = [
  { endings: ['tar.gz', 'tgz'], format: 'tar.gz' },
  { endings: ['tar.bz2', 'tbz', 'tbz2'], format: 'tar.bz2' },
  { endings: ['tar.xz', 'txz'], format: 'tar.xz' },
  { endings: ['tar.zst', 'tzst'], format: 'tar.zst' },
  { endings: ['tar'], format: 'tar' },
  { endings: ['zip'], format: 'zip' },
  { endings: ['7z'], format: '7z' },
  { endings: ['rar'], format: 'rar' },
  { endings: ['gz'], format: 'gz' },
  { endings: ['bz2'], format: 'bz2' },
  { endings: ['xz'], format: 'xz' },
  { endings: ['zst'], format: 'zst' },
]

export function archiveFormat(name) {
  const lower = name.toLowerCase()
  for (const row of archiveFormats) {
    if (row.endings.some((e) => lower.endsWith('.' + e))) return row.format
  }
  return null
}

const STEM_ENDINGS = /\.(tar\.gz|tar\.bz2|tar\.xz|tar\.zst|tgz|tbz2|tbz|txz|tzst|tar|zip|7z|rar|gz|bz2|xz|zst)$/i

export function archiveStem(name) {
  const stem = name.replace(STEM_ENDINGS, '')
  return stem === '' ? name : stem
}

export const imageExtensionPattern = /\.(png|jpe?g|gif|webp|bmp|ico|svg|avif)$/i

export const textExtensionPattern = new RegExp(
  '\\.(' +
    [
      'txt', 'md', 'markdown', 'log', 'conf', 'cfg', 'cnf', 'ini', 'env', 'json', 'yml', 'yaml', 'toml', 'xml',
      'htm', 'html', 'css', 'scss', 'less', 'js', 'mjs', 'cjs', 'ts', 'tsx', 'jsx', 'vue', 'svelte', 'php', 'py',
      'rb', 'go', 'rs', 'java', 'kt', 'c', 'h', 'cpp', 'hpp', 'cs', 'sh', 'bash', 'zsh', 'fish', 'sql', 'csv',
      'tsv', 'service', 'timer', 'socket', 'rules', 'lock', 'gitignore', 'dockerignore', 'htaccess',
      'properties', 'gradle', 'pl', 'lua', 'r', 'swift', 'dart', 'ex', 'exs', 'erl', 'hs', 'tf', 'hcl', 'nginx',
      'vhost', 'pem', 'crt', 'key', 'pub', 'list', 'sources', 'repo',
    ].join('|') +
    ')$',
  'i',
)

export function fileKind(name) {
  if (imageExtensionPattern.test(name)) return 'image'
  if (textExtensionPattern.test(name) || !name.includes('.') || name.startsWith('.')) return 'text'
  return 'unknown'
}

const MIME = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  ico: 'image/x-icon',
  svg: 'image/svg+xml',
  avif: 'image/avif',
}

export function mimeType(name) {
  const dot = name.lastIndexOf('.')
  const ext = name.slice(dot + 1).toLowerCase()
  return Object.hasOwn(MIME, ext) ? MIME[ext] : 'application/octet-stream'
}

export function isBinaryData(bytes) {
  const n = Math.min(bytes.length, 8000)
  for (let i = 0; i < n; i++) if (bytes[i] === 0) return true
  return false
}

// Names ending like key material get their own icon.
export function isKeyFile(name) {
  return /\.(pem|key|crt|pub)$/i.test(name)
}
