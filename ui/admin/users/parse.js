import { splitSections, section } from '../common/sections.js'

export const ACCOUNT_TOOLS = ['useradd', 'usermod', 'userdel', 'groupadd', 'groupdel', 'gpasswd', 'chpasswd', 'chage', 'passwd', 'pkill']
const EXTRA_SHELLS = ['/usr/sbin/nologin', '/bin/false']
const NOBODY = 65534

function numberOrNull(text) {
  const t = String(text ?? '').trim()
  return /^\d+$/.test(t) ? Number(t) : null
}

function readUidMin(lines) {
  if (!lines.length) return 1000
  const n = numberOrNull(lines[0].trim().split(/\s+/)[1])
  return n === null ? 1000 : n
}

function readGroups(lines, uidMin) {
  const groups = []
  for (const line of lines) {
    const f = line.split(':')
    const gid = numberOrNull(f[2])
    if (f.length < 4 || !f[0] || gid === null) continue
    groups.push({
      name: f[0],
      gid,
      members: f[3].split(',').map((m) => m.trim()).filter(Boolean),
      system: gid < uidMin || gid === NOBODY,
    })
  }
  return groups
}

function readShadow(lines) {
  const byName = new Map()
  for (const line of lines) {
    const f = line.split(':')
    if (f.length < 2 || !f[0]) continue
    byName.set(f[0], { pw: f[1], lastChange: numberOrNull(f[2]), expire: numberOrNull(f[3]) })
  }
  return byName
}

// The lastlog date form, as in "Mon Jan  5 14:03:22 +0100 2026".
const LASTLOG_DATE = /([A-Z][a-z]{2} [A-Z][a-z]{2} +\d{1,2} \d{2}:\d{2}:\d{2} [+-]\d{4} \d{4})\s*$/

function readLastlog(lines) {
  const byName = new Map()
  for (const line of lines) {
    const name = line.trim().split(/\s+/)[0]
    if (!name) continue
    if (/never logged in/i.test(line)) {
      byName.set(name, '')
      continue
    }
    const m = LASTLOG_DATE.exec(line)
    byName.set(name, m ? m[1] : '')
  }
  return byName
}

function readShells(lines) {
  const out = []
  for (const raw of [...lines, ...EXTRA_SHELLS]) {
    const s = raw.trim()
    if (!s || s.startsWith('#') || out.includes(s)) continue
    out.push(s)
  }
  return out
}

// AccountData from the output of accountProbe.
export function parseAccounts(text) {
  const sections = splitSections(text)
  const uidMin = readUidMin(section(sections, 'defs'))
  const groups = readGroups(section(sections, 'group'), uidMin)
  const shadowLines = section(sections, 'shadow')
  const shadow = readShadow(shadowLines)
  const lastlog = readLastlog(section(sections, 'lastlog'))
  const groupByGid = new Map()
  for (const g of groups) if (!groupByGid.has(g.gid)) groupByGid.set(g.gid, g.name)

  const users = []
  for (const line of section(sections, 'passwd')) {
    const f = line.split(':')
    const uid = numberOrNull(f[2])
    const gid = numberOrNull(f[3])
    if (f.length < 7 || !f[0] || uid === null || gid === null) continue
    const name = f[0]
    const sh = shadow.get(name)
    users.push({
      name,
      uid,
      gid,
      gecos: f[4].split(',')[0],
      home: f[5],
      shell: f[6],
      group: groupByGid.has(gid) ? groupByGid.get(gid) : String(gid),
      groups: groups.filter((g) => g.members.includes(name)).map((g) => g.name),
      pw: sh ? sh.pw : '?',
      lastChange: sh ? sh.lastChange : null,
      expire: sh ? sh.expire : null,
      lastLogin: lastlog.get(name) || '',
      system: !(uid === 0 || (uid >= uidMin && uid !== NOBODY)),
    })
  }

  const names = new Set(groups.map((g) => g.name))
  const found = new Set(section(sections, 'tools').map((t) => t.trim()))
  return {
    users,
    groups,
    shells: readShells(section(sections, 'shells')),
    uidMin,
    adminGroup: names.has('sudo') ? 'sudo' : names.has('wheel') ? 'wheel' : 'sudo',
    shadow: shadowLines.length > 0,
    tools: new Set(ACCOUNT_TOOLS.filter((t) => found.has(t))),
  }
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

// The moment of a lastlog date text, or null for anything else.
export function parseLastLogin(text) {
  const m = /^[A-Z][a-z]{2} ([A-Z][a-z]{2}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2}) (\d{4})$/.exec(
    String(text ?? '').trim(),
  )
  if (!m) return null
  const month = MONTHS.indexOf(m[1])
  if (month < 0) return null
  const local = Date.UTC(Number(m[9]), month, Number(m[2]), Number(m[3]), Number(m[4]), Number(m[5]))
  const offset = (m[6] === '-' ? -1 : 1) * (Number(m[7]) * 60 + Number(m[8])) * 60000
  return new Date(local - offset)
}

// "never", the moment in the viewer's locale, or the text as it came.
export function lastLoginText(text) {
  if (!text) return 'never'
  const when = parseLastLogin(text)
  return when ? when.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }) : text
}

// who prints "2026-12-17 10:46" in most locales and "Dec 17 10:46" in C.
const WHO_LINE =
  /^(\S+)\s+(\S+)\s+(\d{4}-\d{2}-\d{2} \d{2}:\d{2}|[A-Z][a-z]{2} +\d{1,2} \d{2}:\d{2})(?:\s+(\.|old|\d{2}:\d{2}))?(?:\s+(\d+))?(?:\s+\((.*)\))?\s*$/

// The output of sessionsScript: who's lines, each session marked `own` when its
// terminal belongs to the connection the script ran through.
export function parseSessions(text) {
  const [who, mine = ''] = String(text).split(/^==this-connection\r?$/m)
  const own = new Set(mine.split('\n').map((l) => l.trim()).filter(Boolean))
  return parseWho(who).map((s) => ({ ...s, own: own.has(s.tty) }))
}

export function parseWho(text) {
  const sessions = []
  for (const line of String(text).split('\n')) {
    const m = WHO_LINE.exec(line.replace(/\r$/, ''))
    if (!m) continue
    sessions.push({ user: m[1], tty: m[2], since: m[3], idle: m[4] || '', pid: m[5] || '', from: m[6] || '' })
  }
  return sessions
}
