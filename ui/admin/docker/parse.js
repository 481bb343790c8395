import { parseJsonLines } from '../../kit/text.js'
import { USED_MARK } from './scripts.js'

export { parseJsonLines }

// The detection answers: MISSING, OK or NEED (first probe), OK or STOPPED
// (the sudo probe). Anything else counts as the worst case of each.
export function detectAnswer(out) {
  const t = String(out ?? '').trim()
  return t === 'MISSING' || t === 'OK' ? t : 'NEED'
}

// The part before the marker holds one JSON array per "volume inspect" run
// (xargs may split a long list into several runs); after it, the names of the
// volumes that containers mount.
export function parseVolumes(text) {
  const s = String(text ?? '')
  const at = s.search(new RegExp('^' + USED_MARK + '$', 'm'))
  const head = at < 0 ? s : s.slice(0, at)
  const tail = at < 0 ? '' : s.slice(at + USED_MARK.length)
  return { volumes: parseArrays(head), used: new Set(tail.split('\n').map((l) => l.trim()).filter(Boolean)) }
}

// Concatenated JSON arrays ("[...]\n[...]"), found by bracket depth outside
// strings; an empty text is no volumes.
export function parseArrays(text) {
  const out = []
  let depth = 0
  let start = -1
  let inString = false
  let escaped = false
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (inString) {
      if (escaped) escaped = false
      else if (c === '\\') escaped = true
      else if (c === '"') inString = false
      continue
    }
    if (c === '"') inString = true
    else if (c === '[' || c === '{') {
      if (depth === 0) {
        if (c !== '[') throw new Error('Unexpected volume list output')
        start = i
      }
      depth++
    } else if (c === ']' || c === '}') {
      depth--
      if (depth === 0) out.push(...JSON.parse(text.slice(start, i + 1)))
    } else if (depth === 0 && !/\s/.test(c)) {
      throw new Error('Unexpected volume list output')
    }
  }
  if (depth !== 0) throw new Error('Unexpected volume list output')
  return out
}

// An image's reference: its ID when it has no repository.
export function imageRef(img) {
  return img.Repository === '<none>' ? img.ID : `${img.Repository}:${img.Tag}`
}

export function shortId(id) {
  return String(id ?? '')
    .replace(/^sha256:/, '')
    .slice(0, 12)
}

// The stats object of a container: same name, or an ID that begins the full
// container ID (stats prints 12 characters). An empty ID matches nothing.
export function statsFor(container, stats) {
  return (
    stats.find(
      (s) => (s.Name && s.Name === container.Names) || (s.ID && String(container.ID).startsWith(s.ID)),
    ) || null
  )
}

export function withStats(containers, stats) {
  return containers.map((c) => ({ ...c, stats: statsFor(c, stats) }))
}

export function cpuMem(c) {
  if (!c.stats) return '—'
  return `${c.stats.CPUPerc} / ${String(c.stats.MemUsage ?? '').split('/')[0].trim()}`
}

// "0.0.0.0:8080->80/tcp, :::8080->80/tcp" → "8080→80/tcp": the host side of a
// published port is whatever follows its address's last colon.
export function portsText(ports) {
  const seen = []
  for (const raw of String(ports ?? '').split(',')) {
    const part = raw.trim()
    if (!part) continue
    const m = /^(.*):([0-9]+(?:-[0-9]+)?)->(.+)$/.exec(part)
    const shown = m ? `${m[2]}→${m[3]}` : part
    if (!seen.includes(shown)) seen.push(shown)
  }
  return seen.length ? seen.join(', ') : '—'
}

export function composeProject(c) {
  for (const label of String(c.Labels ?? '').split(',')) {
    const eq = label.indexOf('=')
    if (eq > 0 && label.slice(0, eq) === 'com.docker.compose.project') return label.slice(eq + 1)
  }
  return ''
}

// Remove stopped takes only the states the engine removes without force;
// a paused or restarting container would make `docker rm` fail.
const REMOVABLE = ['exited', 'created', 'dead']
export function stoppedContainers(list) {
  return list.filter((c) => REMOVABLE.includes(c.State))
}

export function runningCount(list) {
  return list.filter((c) => c.State === 'running').length
}

const FILTER_KEYS = {
  containers: ['Names', 'Image', 'ID'],
  images: ['Repository', 'Tag', 'ID'],
  volumes: ['Name', 'Driver'],
  networks: ['Name', 'Driver'],
}

export function filterList(kind, list, filter) {
  const f = String(filter ?? '').trim().toLowerCase()
  if (!f || !FILTER_KEYS[kind]) return list
  return list.filter((item) => FILTER_KEYS[kind].some((k) => String(item[k] ?? '').toLowerCase().includes(f)))
}

export const BUILTIN_NETWORKS = ['bridge', 'host', 'none']

export function stateClass(state) {
  if (state === 'running') return 'success'
  if (state === 'paused' || state === 'restarting') return 'warn'
  if (state === 'exited' || state === 'dead') return 'danger'
  return ''
}
