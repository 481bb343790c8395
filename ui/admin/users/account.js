import { dayText, isExpired, todayNumber } from './days.js'

const REQUIRED_TOOLS = ['useradd', 'usermod', 'userdel', 'chpasswd']
const AVATAR_COLOURS = ['#5b8def', '#22a06b', '#c77d1a', '#b05cc4', '#d0545c', '#2b9fb3', '#7a6ff0']

export function missingTools(data) {
  return REQUIRED_TOOLS.filter((t) => !data.tools.has(t))
}

export function hasNoLoginShell(user) {
  return /(nologin|false)$/.test(user.shell || '')
}

export function isAdmin(user, adminGroup) {
  return user.uid === 0 || user.groups.includes(adminGroup)
}

export function adminBadge(user, adminGroup) {
  if (user.uid === 0) return { text: 'root', title: 'Superuser' }
  if (user.groups.includes(adminGroup)) return { text: 'admin', title: 'Member of ' + adminGroup }
  return null
}

export function isLocked(user, today = todayNumber()) {
  return user.pw === 'L' || isExpired(user, today)
}

export function accountStatusBadge(user, today = todayNumber()) {
  if (user.pw === '?') return null
  if (isExpired(user, today)) {
    return { text: 'expired', kind: 'danger', title: 'Account expired on ' + dayText(user.expire) }
  }
  if (user.pw === 'L') return { text: 'locked', kind: 'danger', title: 'Password is locked' }
  if (user.pw === 'NP') {
    return { text: 'No password', kind: 'danger', title: 'Empty password. Anyone can log in without a password.' }
  }
  if (user.pw === 'X') return { text: 'key only', kind: '', title: 'No password set: only SSH keys can log in' }
  if (user.lastChange === 0) return { text: 'must change pw', kind: 'warn', title: 'Password must be changed at next login' }
  return null
}

// "expires YYYY-MM-DD" while an expiry lies ahead; soon when under 14 days.
export function expiryNote(user, today = todayNumber()) {
  if (user.expire === null || user.expire === undefined || user.expire <= today) return null
  return { text: 'expires ' + dayText(user.expire), soon: user.expire - today < 14 }
}

export function avatarOf(user) {
  const letter = (user.gecos || user.name || '?').charAt(0).toUpperCase()
  let sum = 0
  for (const ch of user.name) sum += ch.charCodeAt(0)
  return { letter, color: AVATAR_COLOURS[sum % AVATAR_COLOURS.length] }
}

function systemLast(a, b, id) {
  if (a.system !== b.system) return a.system ? 1 : -1
  return a[id] - b[id]
}

export function visibleUsers(data, filter, showSystem) {
  const f = filter.trim().toLowerCase()
  return data.users
    .filter((u) => showSystem || !u.system)
    .filter((u) => {
      if (!f) return true
      return [u.name, u.gecos, String(u.uid), u.home, ...u.groups].some((t) => t.toLowerCase().includes(f))
    })
    .sort((a, b) => systemLast(a, b, 'uid'))
}

export function visibleGroups(data, filter, showSystem) {
  const f = filter.trim().toLowerCase()
  return data.groups
    .filter((g) => showSystem || !g.system)
    .filter((g) => !f || g.name.toLowerCase().includes(f) || g.members.some((m) => m.toLowerCase().includes(f)))
    .sort((a, b) => systemLast(a, b, 'gid'))
}

export function primaryUsers(data, group) {
  return data.users.filter((u) => u.gid === group.gid).map((u) => u.name)
}

// The members editor's chips: members first, then people before system
// accounts, then by name.
export function memberChoices(data, members, filter) {
  const f = filter.trim().toLowerCase()
  return data.users
    .filter((u) => u.name.toLowerCase().includes(f))
    .sort((a, b) => {
      const ma = members.has(a.name)
      const mb = members.has(b.name)
      if (ma !== mb) return ma ? -1 : 1
      if (a.system !== b.system) return a.system ? 1 : -1
      return a.name.localeCompare(b.name)
    })
}

// The row menu, in order; `act(id)` runs an entry.
export function userMenuEntries(user, { self, locked }) {
  const lockLabel = self ? 'Lock account (it\'s you)' : 'Lock account…'
  const deleteLabel = self ? 'Delete (it\'s you)' : user.uid === 0 ? 'Delete (root)' : 'Delete…'
  return [
    { id: 'edit', label: 'Edit…' },
    { id: 'password', label: 'Set password…' },
    { id: 'keys', label: 'SSH keys…' },
    { divider: true },
    { id: 'files', label: 'Open home in Files' },
    { id: 'shell', label: 'Open shell as user' },
    { id: 'processes', label: 'Show processes' },
    { divider: true },
    locked
      ? { id: 'unlock', label: 'Unlock account' }
      : { id: 'lock', label: lockLabel, disabled: self || user.uid === 0 },
    { id: 'delete', label: deleteLabel, danger: true, disabled: self || user.uid === 0 },
  ]
}

// Top-level folders that hold the system, not a person's files: a home at or
// under one of them (/var/www, /usr/local) is never removed with its account.
const SYSTEM_ROOTS = ['bin', 'boot', 'dev', 'etc', 'lib', 'lib32', 'lib64', 'libx32', 'proc', 'run', 'sbin', 'sys', 'usr', 'var']

function normalise(path) {
  const parts = []
  for (const p of path.split('/')) {
    if (!p || p === '.') continue
    if (p === '..') parts.pop()
    else parts.push(p)
  }
  return parts
}

// Why "Delete home directory" is not offered, or null when it may be.
// `facts` is the output of homeFactsScript.
export function homeRemovalRefusal(user, data, facts) {
  if (user.system || user.uid === 0) return 'it belongs to a system account'
  const parts = normalise(user.home || '')
  if (!user.home.startsWith('/') || parts.length < 2 || SYSTEM_ROOTS.includes(parts[0])) return 'it is a system path'
  const home = '/' + parts.join('/')
  const inside = data.users.find((u) => {
    if (u.name === user.name || !u.home) return false
    const other = '/' + normalise(u.home).join('/')
    return other === home || other.startsWith(home + '/')
  })
  if (inside) return 'it holds the home of ' + inside.name
  const f = String(facts || '').trim()
  if (f === 'link') return 'it is a symbolic link'
  // userdel -r then removes only the mail spool
  if (f === 'missing') return null
  const m = /^dir:(\d+)$/.exec(f)
  if (!m) return 'it is not a directory'
  if (Number(m[1]) !== user.uid) return 'it is not owned by ' + user.name
  return null
}
