import { section, splitSections } from '../common/sections.js'

// "+0530 IST" → {offset: 330, label: 'IST'}; without an abbreviation the
// offset text is the label.
export function parseZone(line) {
  const [first, abbr = ''] = String(line).trim().split(' ')
  const text = first || '+0000'
  const m = /^([+-])(\d\d)(\d\d)$/.exec(text)
  const offset = m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0
  return { offset, label: abbr || text }
}

// The probe's sections: whether crontab exists, the server's zone, the
// service state and the accounts that may have crontabs.
export function parseProbe(text) {
  const s = splitSections(text)
  const [active = '', enabled = ''] = (section(s, 'service')[0] || '').split('|')
  return {
    missing: (section(s, 'crontab')[0] || '').trim() !== 'yes',
    ...parseZone(section(s, 'date')[0] || ''),
    active: active.trim() || 'unknown',
    enabled: enabled.trim() || 'unknown',
    users: section(s, 'users').map((l) => l.trim()).filter(Boolean),
  }
}

// The login user first, then the others in locale order, once each; spool
// entries with a "/" are not names.
export function userList(login, probed, spool = '') {
  const set = new Set(probed)
  for (const line of String(spool).split('\n')) {
    const t = line.trim()
    if (t && !t.includes('/')) set.add(t)
  }
  set.delete(login)
  return [login, ...[...set].sort((a, b) => a.localeCompare(b))]
}

// The text of `crontab -l`; an account without a crontab has an empty one.
export function crontabText(out) {
  if (out.code === 0) return out.stdout
  if (/no crontab for/i.test((out.stderr || '') + (out.stdout || ''))) return ''
  const msg = (out.stderr || '').trim() || (out.stdout || '').trim() || 'crontab exited with ' + out.code
  throw new Error(msg)
}

const FOLDERS = {
  '/etc': 'System crontab (has an extra user column)',
  '/etc/cron.d': 'Package / admin cron files (with user column)',
  '/etc/cron.hourly': 'Scripts run every hour',
  '/etc/cron.daily': 'Scripts run daily',
  '/etc/cron.weekly': 'Scripts run weekly',
  '/etc/cron.monthly': 'Scripts run monthly',
}

export function parseSystemFiles(text) {
  return String(text)
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('/'))
    .map((path) => {
      const i = path.lastIndexOf('/')
      return { path, dir: path.slice(0, i) || '/', name: path.slice(i + 1) }
    })
}

// Cards by folder in first-seen order.
export function groupSystemFiles(files) {
  const groups = new Map()
  for (const f of files) {
    if (!groups.has(f.dir)) groups.set(f.dir, { dir: f.dir, description: FOLDERS[f.dir] || '', files: [] })
    groups.get(f.dir).files.push(f)
  }
  return [...groups.values()]
}
