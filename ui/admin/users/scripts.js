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
// Membership changes as the difference the user made: each member added or removed on its own,
// so members that changed on the server meanwhile stay as they are. A removal of someone who is
// no longer a member is nothing to do.
function addMember(user, group, hasGpasswd) {
  return hasGpasswd ? 'gpasswd -a ' + q(user) + ' ' + q(group) + ' >/dev/null' : 'usermod -a -G ' + q(group) + ' ' + q(user)
}

function removeMember(user, group, hasGpasswd) {
  const drop = hasGpasswd ? 'gpasswd -d ' + q(user) + ' ' + q(group) + ' >/dev/null' : 'deluser ' + q(user) + ' ' + q(group)
  return 'if getent group ' + q(group) + " | cut -d: -f4 | tr ',' '\\n' | grep -qxF -- " + q(user) + '; then ' + drop + '; fi'
}

export function membersScript(group, before, after, hasGpasswd) {
  const g = checkExistingName(group, 'group name')
  const old = new Set(before.map((m) => checkExistingName(m, 'user name')))
  const now = new Set(after.map((m) => checkExistingName(m, 'user name')))
  return lines(
    'set -e',
    [...now].filter((m) => !old.has(m)).map((m) => addMember(m, g, hasGpasswd)),
    [...old].filter((m) => !now.has(m)).map((m) => removeMember(m, g, hasGpasswd)),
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

export const KEYS_CHANGED = 'authorized_keys was changed on the server since it was loaded'
export const KEYS_ROOT_OWNED = 'owner=root'

// A .ssh that root owns (as provisioning tools leave it; sshd accepts it) is read and written by
// root, from inside the directory itself: cd -P and the check of the physical path mean no link
// is followed out of the home, and a root-owned directory cannot be changed under root's feet by
// the account. The first line of what the read prints says which way it went.
const ROOT_OWNED_CHECKS = [
  'rootdir() { [ -d "$d" ] && [ ! -L "$d" ] && [ "$(stat -c %u -- "$d")" = 0 ]; }',
  'enter() {',
  '  real=$(cd -P -- "$h" && pwd -P) || fail "Could not enter $h"',
  '  cd -P -- "$d" && [ "$(pwd -P)" = "$real/.ssh" ] || fail "Refusing to use $d: it is not the .ssh directory of $h"',
  '  if [ -L authorized_keys ]; then fail "Refusing to use $f: it is a symbolic link"; fi',
  '}',
]

function keysScript(body) {
  return adminScript(['h=$1; u=$2; d="$h/.ssh"; f="$d/authorized_keys"', ROOT_OWNED_CHECKS, body])
}

const READ_KEYS_ANY = keysScript([
  'if rootdir; then',
  '  enter',
  `  echo ${KEYS_ROOT_OWNED}`,
  '  if [ -e authorized_keys ]; then cat authorized_keys; fi',
  'else',
  '  echo owner=account',
  '  runuser -u "$u" -- sh -c "$3" sh "$h"',
  'fi',
])

// $4: the text the dialog read (the file is written only while it still holds exactly that);
// the new text on standard input. In a root-owned .ssh the new file and then the directory are
// given to the account (600 and 700), as sshd wants them.
const WRITE_KEYS_ANY = keysScript([
  'umask 077',
  'cur=$(mktemp) || fail "Could not create a temporary file"',
  'trap \'rm -f "$cur"\' EXIT',
  'if rootdir; then',
  '  enter',
  '  if [ -e authorized_keys ]; then cat authorized_keys >"$cur" || fail "Could not read $f"; fi',
  'else',
  '  runuser -u "$u" -- sh -c "$3" sh "$h" >"$cur" </dev/null || exit 1',
  'fi',
  `cmp -s "$cur" "$4" || fail ${q(KEYS_CHANGED + '. Nothing was written; the list was reloaded.')}`,
  'if rootdir; then',
  '  g=$(id -g -- "$u") || fail "Unknown user $u"',
  '  rm -f authorized_keys.new || exit 1',
  '  cat >authorized_keys.new || { rm -f authorized_keys.new; fail "Could not write $f.new"; }',
  '  chown -- "$u:$g" authorized_keys.new && chmod 600 authorized_keys.new && mv -f authorized_keys.new authorized_keys ||',
  '    { rm -f authorized_keys.new; fail "Could not replace $f"; }',
  '  chown -- "$u:$g" . && chmod 700 . || fail "Could not give $d to $u"',
  'else',
  '  runuser -u "$u" -- sh -c "$5" sh "$h" || exit 1',
  'fi',
])

function keysArgs(user, home) {
  return q(trimSlashes(checkPath(home, 'home directory'))) + ' ' + q(checkExistingName(user, 'user name'))
}

// Another account's keys (sudo): the owner line, then the file's text.
export function readKeysCommand(user, home, self) {
  if (self) {
    const f = q(authorizedKeysPath(checkPath(home, 'home directory')))
    return 'if [ -e ' + f + ' ]; then cat -- ' + f + '; fi'
  }
  return 'sh -c ' + q(READ_KEYS_ANY) + ' sh ' + keysArgs(user, home) + ' ' + q(READ_KEYS)
}

// Installs the file's text as a new account's authorized_keys (sudo).
export function installAuthorizedKeysCommand(user, home, file) {
  return asAccount(user, WRITE_KEYS, home) + ' < ' + q(checkFile(file))
}

// Replaces another account's authorized_keys (sudo) while it still holds what was read.
// Files: [new text, text as read].
export function writeKeysCommand(user, home, [newFile, expectFile]) {
  const script = 'sh -c ' + q(WRITE_KEYS_ANY) + ' sh ' + keysArgs(user, home) + ' ' + q(READ_KEYS) + ' ' + q(checkFile(expectFile))
  return script + ' ' + q(WRITE_KEYS) + ' < ' + q(checkFile(newFile))
}

// The same for the login user's own file, without sudo.
export function writeOwnKeysCommand(home, [newFile, expectFile]) {
  const script = lines(
    FAIL_FN,
    'f="$1/.ssh/authorized_keys"',
    'if [ -e "$f" ]; then cmp -s -- "$f" "$2"; else [ ! -s "$2" ]; fi ||',
    '  fail ' + q(KEYS_CHANGED + '. Nothing was written; the list was reloaded.'),
    'sh -c "$3" sh "$1"',
  )
  return 'sh -c ' + q(script) + ' sh ' + q(trimSlashes(checkPath(home, 'home directory'))) + ' ' + q(checkFile(expectFile)) + ' ' + q(WRITE_OWN_KEYS) + ' < ' + q(checkFile(newFile))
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

// usermod options for what the form changed, then the password, then the
// rename last (the earlier steps name the account by its old name).
export function editAccountScript(f, user, data, passwordFile = null) {
  const old = checkExistingName(user.name, 'user name')
  const renamed = f.name !== old
  if (renamed) checkNewName(f.name)
  checkForm(f)
  const opts = []
  if (f.shell !== user.shell) opts.push('-s ' + q(f.shell))
  if (f.group && f.group !== user.group) opts.push('-g ' + q(f.group))
  if (f.home !== user.home) opts.push('-d ' + q(f.home) + (f.moveHome ? ' -m' : ''))
  const oldExpire = dayText(user.expire)
  if ((f.expire || '') !== oldExpire) opts.push('-e ' + q(f.expire || ''))

  const out = ['set -e']
  // the full name is the first GECOS field: room, phones and the rest stay as the server has them
  if ((f.gecos || '') !== (user.gecos || '')) {
    out.push(
      'gecos=$(getent passwd ' + q(old) + ' | cut -d: -f5)',
      'case $gecos in *,*) gecos=' + q(f.gecos || '') + ',${gecos#*,} ;; *) gecos=' + q(f.gecos || '') + ' ;; esac',
      'usermod -c "$gecos" ' + q(old),
    )
  }
  if (opts.length) out.push('usermod ' + opts.join(' ') + ' ' + q(old))
  const was = new Set(user.groups)
  const now = new Set(f.groups)
  const hasGpasswd = data.tools.has('gpasswd')
  const added = [...now].filter((g) => !was.has(g)).sort()
  if (added.length) out.push('usermod -a -G ' + q(added.join(',')) + ' ' + q(old))
  for (const g of [...was].filter((g) => !now.has(g)).sort()) out.push(removeMember(old, checkExistingName(g, 'group name'), hasGpasswd))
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
