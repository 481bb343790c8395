import { dayNumber, dayText, todayNumber } from './days.js'
import { isAccountName } from './names.js'
import { hasNoLoginShell } from './account.js'

export const commonGroups = ['sudo', 'wheel', 'adm', 'docker', 'www-data', 'nginx', 'apache', 'systemd-journal', 'lxd', 'video', 'audio', 'plugdev', 'users']

export const NAME_RULE = 'Lowercase letters, digits, _ . - only; must start with a letter or _ (max 32).'

function defaultShell(shells) {
  return shells.find((s) => s.endsWith('/bash')) || shells[0] || '/bin/sh'
}

export function initialForm(data, user) {
  if (user) {
    return {
      name: user.name,
      gecos: user.gecos,
      password: '',
      shell: user.shell,
      home: user.home,
      createHome: true,
      moveHome: true,
      group: user.group,
      renameGroup: true,
      groups: [...user.groups],
      expire: dayText(user.expire),
      forceChange: false,
      systemAccount: false,
      sshKey: '',
    }
  }
  return {
    name: '',
    gecos: '',
    password: '',
    shell: defaultShell(data.shells),
    home: '',
    createHome: true,
    moveHome: true,
    group: '',
    renameGroup: true,
    groups: [],
    expire: '',
    forceChange: false,
    systemAccount: false,
    sshKey: '',
  }
}

// A new account's home follows its name until the field is typed into.
export function homeForName(name) {
  return name ? '/home/' + name : ''
}

// The line under the name: a refusal (blocks saving) or the rename note.
export function nameCheck(name, data, user) {
  if (!name) return { error: '', note: '' }
  if (!isAccountName(name)) return { error: NAME_RULE, note: '' }
  const changed = !user || name !== user.name
  if (changed && data.users.some((u) => u.name === name)) return { error: 'A user with this name already exists.', note: '' }
  if (user && changed) return { error: '', note: 'Renames the account (UID and files stay the same).' }
  return { error: '', note: '' }
}

export function validateAccountForm(f, data, user) {
  if (!f.name) return 'Enter a user name'
  const check = nameCheck(f.name, data, user)
  if (check.error) return check.error
  if (/[:\r\n]/.test(f.gecos)) return "Full name cannot contain ':' or line breaks"
  if (!f.home.startsWith('/')) return 'Home directory must be an absolute path'
  if (/[\r\n:]/.test(f.home)) return 'Invalid home directory'
  if (/[\r\n]/.test(f.password)) return 'Password cannot contain line breaks'
  return ''
}

export function selfRefusal(name, what) {
  return 'You are connected as ' + name + ': ' + what
}

export const FORCED_CHANGE_LOCKOUT = 'a forced password change would lock you out of new connections and sudo.'

export function leavingAdmin(group) {
  return 'leaving the ' + group + ' group could take away your sudo access.'
}

// Changes that would shut the connected account out: a shell without login,
// an expiry that has come, leaving the administrators (no more sudo), or an
// expired password (new logins and sudo then fail without a terminal).
export function selfEditRefusal(f, user, data, self, today = todayNumber()) {
  if (!user || !self) return ''
  if (f.shell !== user.shell && hasNoLoginShell({ shell: f.shell })) {
    return selfRefusal(user.name, 'a shell without login would lock you out.')
  }
  const day = dayNumber(f.expire)
  if (f.expire !== dayText(user.expire) && day !== null && day <= today) {
    return selfRefusal(user.name, 'an expiry on or before today would lock you out.')
  }
  if (user.uid !== 0 && user.groups.includes(data.adminGroup) && !f.groups.includes(data.adminGroup) && f.group !== data.adminGroup) {
    return selfRefusal(user.name, leavingAdmin(data.adminGroup))
  }
  if (f.forceChange) return selfRefusal(user.name, FORCED_CHANGE_LOCKOUT)
  return ''
}

export function isPastDate(text, today = todayNumber()) {
  const day = dayNumber(text)
  return day !== null && day <= today
}

// The supplementary group chips: chosen ones first, then the usual groups,
// then other people's groups, then system groups.
export function groupChips(data, f, filter, isNew) {
  const primary = f.group || (isNew ? f.name : '')
  const q = filter.trim().toLowerCase()
  const rank = (g) => {
    if (f.groups.includes(g.name)) return 0
    if (commonGroups.includes(g.name)) return 1
    return g.system ? 3 : 2
  }
  return data.groups
    .filter((g) => g.name !== primary && g.name.toLowerCase().includes(q))
    .map((g) => ({ name: g.name, selected: f.groups.includes(g.name), rank: rank(g), dim: g.system && !f.groups.includes(g.name) }))
    .sort((a, b) => a.rank - b.rank || a.name.localeCompare(b.name))
}

export function toggleGroup(f, name, on) {
  const has = f.groups.includes(name)
  if (on && !has) f.groups.push(name)
  if (!on && has) f.groups.splice(f.groups.indexOf(name), 1)
}

export function shellOptions(data, current) {
  const list = data.shells.map((s) => ({ value: s, label: s + (/(nologin|false)$/.test(s) ? ' (no shell login)' : '') }))
  if (current && !data.shells.includes(current)) list.push({ value: current, label: current })
  return list
}

// The texts of the private temp files, in order, and which is which. The
// password line names the old account: the rename runs last.
export function tempTexts(f, user) {
  const texts = []
  let password = -1
  let key = -1
  if (f.password) {
    password = texts.length
    texts.push((user ? user.name : f.name) + ':' + f.password + '\n')
  }
  if (!user && f.sshKey.trim()) {
    key = texts.length
    texts.push(f.sshKey + '\n')
  }
  return { texts, password, key }
}
