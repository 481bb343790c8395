import { shellQuote as q } from '../../kit/quote.js'
import { FAIL_FN, adminScript, scriptLines as lines } from '../common/script.js'
import { checkExistingName, checkNewName } from './names.js'
import { dayNumber, dayText } from './days.js'

// Every builder checks its values and throws on anything else, then quotes
// them. Secrets and key texts arrive as paths of private temp files.

function checkPath(path, what = 'path') {
  if (typeof path !== 'string' || !path.startsWith('/') || /[\x00-\x1f\x7f]/.test(path)) {
    throw new Error(`Invalid ${what}: ${JSON.stringify(String(path))}`)
  }
  return path
}

function checkFile(path) {
  return checkPath(path, 'temporary file')
}

function checkDate(text) {
  if (text === '') return ''
  if (dayNumber(text) === null) throw new Error(`Invalid date: ${JSON.stringify(String(text))}`)
  return text
}

function checkText(text, what) {
  if (typeof text !== 'string' || /[:\x00-\x1f\x7f]/.test(text)) throw new Error(`Invalid ${what}`)
  return text
}

function checkId(value, what) {
  const t = String(value ?? '').trim()
  if (!/^\d{1,10}$/.test(t) || Number(t) > 4294967294) throw new Error(`Invalid ${what}: ${JSON.stringify(String(value))}`)
  return String(Number(t))
}

function checkTty(tty) {
  if (typeof tty !== 'string' || !/^[A-Za-z0-9_.:/-]{1,64}$/.test(tty) || tty.startsWith('-')) {
    throw new Error(`Invalid terminal: ${JSON.stringify(String(tty))}`)
  }
  return tty
}

function trimSlashes(path) {
  return path.replace(/\/+$/, '') || '/'
}

// ---- probe and reads -------------------------------------------------------

// Sections for parseAccounts. The password states are worked out on the
// server so that no hash ever leaves it.
export const accountProbe = lines(
  'echo ==passwd',
  'getent passwd 2>/dev/null || cat /etc/passwd',
  'echo ==group',
  'getent group 2>/dev/null || cat /etc/group',
  'echo ==shells',
  "grep -v '^#' /etc/shells 2>/dev/null",
  'if [ -r /etc/shadow ]; then',
  'echo ==shadow',
  'awk -F: \'{ p = $2; if (p == "") s = "NP"; else if (p ~ /^!+$/ || p == "*" || p == "x" || p == "!*") s = "X"; ' +
    'else if (substr(p, 1, 1) == "!") s = "L"; else s = "P"; print $1 ":" s ":" $3 ":" $8 }\' /etc/shadow',
  'fi',
  'if command -v lastlog >/dev/null 2>&1; then',
  'echo ==lastlog',
  'lastlog 2>/dev/null | tail -n +2',
  'elif command -v lastlog2 >/dev/null 2>&1; then',
  'echo ==lastlog',
  'lastlog2 2>/dev/null | tail -n +2',
  'fi',
  'echo ==defs',
  "grep -E '^[[:space:]]*UID_MIN[[:space:]]' /etc/login.defs 2>/dev/null",
  'echo ==tools',
  'for t in useradd usermod userdel groupadd groupdel gpasswd chpasswd chage passwd pkill; do command -v "$t" >/dev/null 2>&1 && echo "$t"; done',
  'true',
)

// The logged-in sessions, then the terminals of the SSH connection this script
// came through: its nearest sshd ancestor (sshd-session on newer OpenSSH) is
// that connection's own process, and every terminal the connection opened
// belongs to one of its children. A login from the same address over another
// connection is not among them.
export const sessionsScript = lines(
  'who -u 2>/dev/null || who || exit 1',
  'echo ==this-connection',
  'p=$$',
  'while [ "$p" -gt 1 ]; do',
  '  case "$(cat /proc/$p/comm 2>/dev/null)" in',
  '    sshd|sshd-session) ps -o tty= --ppid "$p" 2>/dev/null; break ;;',
  '  esac',
  "  p=$(sed -n 's/^PPid:[[:space:]]*//p' /proc/$p/status 2>/dev/null)",
  '  [ -n "$p" ] || break',
  'done',
  'exit 0',
)

export const recentLoginsCommand = "last -n 100 -w -F 2>/dev/null || last -n 100 2>/dev/null || echo 'last is not available'"

export const failedLoginsScript = lines(
  'if command -v lastb >/dev/null 2>&1 && lastb -n 100 -w -F 2>/dev/null; then :',
  "elif command -v journalctl >/dev/null 2>&1; then journalctl _COMM=sshd --no-pager -q 2>/dev/null | grep -iE 'fail|invalid' | tail -n 200",
  "else grep -ihE 'failed password|invalid user' /var/log/auth.log /var/log/secure 2>/dev/null | tail -n 200",
  'fi',
  'true',
)

export const sudoRulesScript = lines(
  'for f in /etc/sudoers /etc/sudoers.d/*; do',
  '[ -f "$f" ] || continue',
  'printf \'# ── %s\\n\' "$f"',
  "grep -vE '^[[:space:]]*(#|$)|^Defaults' \"$f\"",
  'echo',
  'done',
  'true',
)

export function processesCommand(name) {
  return 'ps -u ' + q(checkExistingName(name, 'user name')) + ' -o pid,ppid,%cpu,%mem,etime,cmd --sort=-%cpu 2>&1 || true'
}

// What is at a home path, for deciding whether removing it can be offered:
// "link", "missing", "other" or "dir:" + the owner's uid.
export function homeFactsScript(home) {
  return lines(
    'h=' + q(checkPath(home, 'home directory')),
    'if [ -L "$h" ]; then echo link',
    'elif [ -d "$h" ]; then stat -c \'dir:%u\' -- "$h"',
    'elif [ -e "$h" ]; then echo other',
    'else echo missing',
    'fi',
  )
}

// ---- account changes ------------------------------------------------------

export function setPasswordScript(file, name, force) {
  const n = checkExistingName(name, 'user name')
  return 'chpasswd < ' + q(checkFile(file)) + (force ? ' && chage -d 0 ' + q(n) : '')
}

export function lockScript(name) {
  return 'usermod -L -e 1 ' + q(checkExistingName(name, 'user name'))
}

// The expiry is cleared even when the password cannot be unlocked (an account
// that never had one).
export function unlockScript(name) {
  const n = q(checkExistingName(name, 'user name'))
  return "usermod -e '' " + n + ' && { usermod -U ' + n + ' 2>/dev/null || true; }'
}

// userdel -r removes whatever the home path names. The page offers it only for
// a home the user owns; right before it runs, the owner and the link are
// checked again on the server.
export function deleteUserScript(user, { home = false, kill = true } = {}) {
  const n = q(checkExistingName(user.name, 'user name'))
  const out = []
  if (kill) out.push('pkill -KILL -u ' + n + ' 2>/dev/null', 'sleep 0.5')
  if (home) {
    const h = checkPath(user.home, 'home directory')
    out.push(
      'h=' + q(h),
      'if [ -L "$h" ]; then fail ' + q('Not deleted: the home directory ' + h + ' is a symbolic link') + '; fi',
      'if [ -e "$h" ] && [ "$(stat -c %u -- "$h")" != "$(id -u ' + n + ')" ]; then fail ' +
        q('Not deleted: the home directory ' + h + ' is not owned by ' + user.name) + '; fi',
      'userdel -r ' + n,
    )
  } else {
    out.push('userdel ' + n)
  }
  return adminScript(out)
}

export function shellAsUserCommand(user, loginIsRoot) {
  const nologin = /(nologin|false)$/.test(user.shell || '')
  return (loginIsRoot ? '' : 'sudo ') + 'su' + (nologin ? ' -s /bin/bash' : '') + ' - ' + q(checkExistingName(user.name, 'user name'))
}

// ---- groups -----------------------------------------------------------------

export function createGroupScript({ name, gid = '', system = false }) {
  const n = checkNewName(String(name).trim(), 'group name')
  const g = String(gid ?? '').trim()
  return 'groupadd ' + (system ? '-r ' : '') + (g ? '-g ' + checkId(g, 'GID') + ' ' : '') + q(n)
}

export function deleteGroupScript(name) {
  return 'groupdel ' + q(checkExistingName(name, 'group name'))
}

// gpasswd sets the whole list at once; without it each change is its own
// command, stopping at the first that fails.
export function membersScript(group, before, after, hasGpasswd) {
  const g = checkExistingName(group, 'group name')
  const next = [...after].map((m) => checkExistingName(m, 'user name'))
  if (hasGpasswd) return 'gpasswd -M ' + q(next.join(',')) + ' ' + q(g)
  const old = new Set(before)
  const now = new Set(next)
  return lines(
    'set -e',
    next.filter((m) => !old.has(m)).map((m) => 'usermod -a -G ' + q(g) + ' ' + q(m)),
    [...old].filter((m) => !now.has(m)).map((m) => 'deluser ' + q(checkExistingName(m, 'user name')) + ' ' + q(g)),
  )
}

// ---- sessions -------------------------------------------------------------

export function endSessionScript({ pid, tty }) {
  if (pid) {
    const p = checkId(pid, 'process id')
    if (p === '0') throw new Error('Invalid process id: "0"')
    return lines('kill -HUP ' + p + ' || exit 1', 'sleep 0.3', 'if kill -0 ' + p + ' 2>/dev/null; then kill -KILL ' + p + '; fi')
  }
  return 'pkill -KILL -t ' + q(checkTty(tty))
}

// ---- authorized keys --------------------------------------------------------

// Run as the account itself, with the home path as $1: root never follows a
// link that the account planted. A linked .ssh or file, or a .ssh that the
// account does not own, is refused rather than worked around.
const KEYS_CHECKS = [
  FAIL_FN,
  'd="$1/.ssh"; f="$d/authorized_keys"',
  'if [ -L "$d" ]; then fail "Refusing to use $d: it is a symbolic link"; fi',
  'if [ -e "$d" ] && { [ ! -d "$d" ] || [ ! -O "$d" ]; }; then fail "Refusing to use $d: it is not a directory owned by $(id -un)"; fi',
  'if [ -L "$f" ]; then fail "Refusing to use $f: it is a symbolic link"; fi',
]

const READ_KEYS = lines(KEYS_CHECKS, 'if [ -e "$f" ]; then cat -- "$f"; fi')

// The new text arrives on standard input and replaces the file by a rename,
// so a failed write leaves the old keys in place.
const WRITE_KEYS_BODY = [
  't="$d/authorized_keys.new"',
  'rm -f -- "$t" || exit 1',
  'cat > "$t" || { rm -f -- "$t"; fail "Could not write $t"; }',
  'chmod 600 -- "$t" && mv -f -- "$t" "$f" || { rm -f -- "$t"; exit 1; }',
]

const WRITE_KEYS = lines(
  'umask 077',
  KEYS_CHECKS,
  'if [ ! -e "$d" ]; then mkdir -- "$d" || exit 1; fi',
  'chmod 700 -- "$d" || exit 1',
  WRITE_KEYS_BODY,
)

// The login user's own file: its own links are its business.
const WRITE_OWN_KEYS = lines('umask 077', FAIL_FN, 'd="$1/.ssh"; f="$d/authorized_keys"', 'mkdir -p -- "$d" || exit 1', WRITE_KEYS_BODY)

function asAccount(user, script, home) {
  return 'runuser -u ' + q(checkExistingName(user, 'user name')) + ' -- sh -c ' + q(script) + ' sh ' + q(trimSlashes(checkPath(home, 'home directory')))
}

export function authorizedKeysPath(home) {
  return trimSlashes(home).replace(/^\/$/, '') + '/.ssh/authorized_keys'
}

export function readKeysCommand(user, home, self) {
  if (self) {
    const f = q(authorizedKeysPath(checkPath(home, 'home directory')))
    return 'if [ -e ' + f + ' ]; then cat -- ' + f + '; fi'
  }
  return asAccount(user, READ_KEYS, home)
}

// Installs the file's text as the account's authorized_keys (sudo).
export function installAuthorizedKeysCommand(user, home, file) {
  return asAccount(user, WRITE_KEYS, home) + ' < ' + q(checkFile(file))
}

// The same for the login user's own file, without sudo.
export function writeOwnKeysCommand(home, file) {
  return 'sh -c ' + q(WRITE_OWN_KEYS) + ' sh ' + q(trimSlashes(checkPath(home, 'home directory'))) + ' < ' + q(checkFile(file))
}

// ---- account form ---------------------------------------------------------

function checkForm(f) {
  checkText(f.gecos || '', 'full name')
  checkPath(f.home, 'home directory')
  if (/:/.test(f.home)) throw new Error('Invalid home directory')
  checkPath(f.shell, 'login shell')
  if (/\s/.test(f.shell)) throw new Error('Invalid login shell')
  if (f.group) checkExistingName(f.group, 'group name')
  for (const g of f.groups) checkExistingName(g, 'group name')
  checkDate(f.expire || '')
}

export function createAccountScript(f, passwordFile = null, keyFile = null) {
  const name = checkNewName(f.name)
  checkForm(f)
  const args = [
    f.createHome ? '-m' : '-M',
    f.systemAccount ? '-r' : '',
    '-s ' + q(f.shell),
    '-d ' + q(f.home),
    f.gecos ? '-c ' + q(f.gecos) : '',
    f.group ? '-g ' + q(f.group) : '-U',
    f.groups.length ? '-G ' + q([...f.groups].join(',')) : '',
    f.expire ? '-e ' + q(f.expire) : '',
    q(name),
  ].filter(Boolean)
  return lines(
    'set -e',
    'useradd ' + args.join(' '),
    passwordFile ? 'chpasswd < ' + q(checkFile(passwordFile)) : '',
    f.forceChange ? 'chage -d 0 ' + q(name) : '',
    keyFile ? installAuthorizedKeysCommand(name, f.home, keyFile) : '',
  )
}

function sameList(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i])
}

// usermod options for what the form changed, then the password, then the
// rename last (the earlier steps name the account by its old name).
export function editAccountScript(f, user, data, passwordFile = null) {
  const old = checkExistingName(user.name, 'user name')
  const renamed = f.name !== old
  if (renamed) checkNewName(f.name)
  checkForm(f)
  const opts = []
  if ((f.gecos || '') !== (user.gecos || '')) opts.push('-c ' + q(f.gecos || ''))
  if (f.shell !== user.shell) opts.push('-s ' + q(f.shell))
  if (f.group && f.group !== user.group) opts.push('-g ' + q(f.group))
  const groups = [...f.groups].sort()
  if (!sameList(groups, [...user.groups].sort())) opts.push('-G ' + q(groups.join(',')))
  if (f.home !== user.home) opts.push('-d ' + q(f.home) + (f.moveHome ? ' -m' : ''))
  const oldExpire = dayText(user.expire)
  if ((f.expire || '') !== oldExpire) opts.push('-e ' + q(f.expire || ''))

  const out = ['set -e']
  if (opts.length) out.push('usermod ' + opts.join(' ') + ' ' + q(old))
  if (passwordFile) out.push('chpasswd < ' + q(checkFile(passwordFile)))
  if (f.forceChange) out.push('chage -d 0 ' + q(old))
  if (renamed) {
    out.push('usermod -l ' + q(f.name) + ' ' + q(old))
    const groupNames = new Set(data.groups.map((g) => g.name))
    if (f.renameGroup && (f.group || user.group) === old && !groupNames.has(f.name)) {
      out.push('groupmod -n ' + q(f.name) + ' ' + q(old))
    }
  }
  return out.length === 1 ? '' : lines(out)
}
