import { parseJsonLines } from '../../kit/text.js'
import { splitSections } from '../common/sections.js'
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

// --- prune preview ---------------------------------------------------------

const STOPPED = ['exited', 'created', 'dead']
const HEX64 = /^[0-9a-f]{64}$/

function previewSections(text) {
  const sections = splitSections(text)
  for (const want of ['containers', 'images', 'volumes', 'networks', 'usage']) {
    if (!sections.has(want)) throw new Error('Unexpected prune preview output')
  }
  return Object.fromEntries(sections)
}

const major = (version) => Number(/^(\d+)\./.exec(String(version ?? ''))?.[1] ?? 0)

// Engines from 23 on mark the volumes they create for a container; older ones
// mark nothing, and their anonymous volumes are the ones named by 64 hex
// digits, the name the engine makes up for them.
export function anonymousVolume(volume, version) {
  if (volume.Labels && Object.hasOwn(volume.Labels, 'com.docker.volume.anonymous')) return true
  return major(version) < 23 && HEX64.test(volume.Name)
}

// What each part of a prune would remove, from the preview. With
// `removesContainers` (the system prunes remove stopped containers first),
// what only stopped containers use counts as unused too.
export function pruneTargets(text, version, removesContainers = false) {
  const sec = previewSections(text)
  const containers = sec.containers
    .filter((l) => l.trim())
    .map((l) => {
      const [state, name, image, mounts] = l.split('\t')
      return { state, name: String(name ?? '').replace(/^\//, ''), image, mounts: String(mounts ?? '').split(' ').filter(Boolean) }
    })
  const stopped = containers.filter((c) => STOPPED.includes(c.state))
  const staying = removesContainers ? containers.filter((c) => !STOPPED.includes(c.state)) : containers
  const usedImages = new Set(staying.map((c) => c.image))
  const usedVolumes = new Set(staying.flatMap((c) => c.mounts))
  const images = parseJsonLines(sec.images.join('\n'))
  const refOf = (img) => (img.Repository === '<none>' || img.Tag === '<none>' ? shortId(img.ID) : `${img.Repository}:${img.Tag}`)
  const volumes = parseArrays(sec.volumes.join('\n'))
  const usage = parseJsonLines(sec.usage.join('\n')).find((r) => r.Type === 'Build Cache')
  return {
    containers: stopped.map((c) => c.name),
    dangling: images.filter((i) => i.Tag === '<none>' && !usedImages.has(i.ID)).map(refOf),
    images: images.filter((i) => !usedImages.has(i.ID)).map(refOf),
    volumes: volumes.filter((v) => anonymousVolume(v, version) && !usedVolumes.has(v.Name)).map((v) => v.Name),
    networks: sec.networks
      .filter((l) => l.trim())
      .map((l) => l.split('\t'))
      .filter(([, count]) => Number(count) === 0)
      .map(([name]) => name),
    build: usage && Number(usage.TotalCount) > 0 ? [`up to ${usage.Reclaimable} of ${usage.TotalCount} entries`] : [],
  }
}


const PART_WORDS = {
  containers: ['stopped container', 'stopped containers'],
  dangling: ['dangling image', 'dangling images'],
  images: ['unused image', 'unused images'],
  volumes: ['unused anonymous volume', 'unused anonymous volumes'],
  networks: ['unused network', 'unused networks'],
}
const FIRST = 5

// The lines of a prune confirmation naming what goes: per part its count and
// first names. Empty when the prune would remove nothing.
export function pruneList(prune, targets) {
  const lines = []
  for (const part of prune.parts) {
    const items = targets[part] || []
    if (!items.length) continue
    if (part === 'build') {
      lines.push(`Build cache: ${items[0]}`)
      continue
    }
    const more = items.length > FIRST ? `, and ${items.length - FIRST} more` : ''
    lines.push(`${items.length} ${PART_WORDS[part][items.length === 1 ? 0 : 1]}: ${items.slice(0, FIRST).join(', ')}${more}`)
  }
  return lines
}
