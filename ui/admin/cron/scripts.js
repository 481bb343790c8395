import { shellQuote as q } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'

// Builders of the cron page's commands. Every value is checked (throw on
// anything else), then quoted. Crontab texts travel in private temp files.

export const CHANGED_ON_SERVER = 'The crontab was changed on the server since it was loaded'

// Account names as getent and the crontab spool list them.
export function checkUser(name) {
  if (typeof name !== 'string' || !/^[A-Za-z0-9_.][A-Za-z0-9_.@-]{0,63}\$?$/.test(name)) {
    throw new Error(`Invalid user name: ${JSON.stringify(String(name))}`)
  }
  return name
}

function checkPath(path) {
  if (typeof path !== 'string' || !path.startsWith('/') || /[\x00-\x1f\x7f]/.test(path)) {
    throw new Error(`Invalid path: ${JSON.stringify(String(path))}`)
  }
  return path
}

// "crontab" for the login user, "crontab -u 'name'" for another (run with sudo).
export function crontabCmd(user) {
  return user === null ? 'crontab' : 'crontab -u ' + q(checkUser(user))
}

export const USERS_AWK = `getent passwd 2>/dev/null | awk -F: '($3 == 0 || $3 >= 1000) && $7 !~ /(nologin|false)$/ { print $1 }'`

export function probeScript(statusSnippet) {
  return [
    'echo ==crontab',
    'if command -v crontab >/dev/null 2>&1; then echo yes; else echo no; fi',
    'echo ==date',
    "date '+%z %Z'",
    'echo ==service',
    statusSnippet,
    'echo',
    'echo ==users',
    USERS_AWK,
    'true',
  ].join('\n')
}

export const spoolListCmd = 'ls -1 /var/spool/cron/crontabs 2>/dev/null || ls -1 /var/spool/cron 2>/dev/null'

export function readCrontabCmd(user) {
  return crontabCmd(user) + ' -l'
}

// Reads the crontab again into $cur and stops unless it equals the text the
// page last read or wrote ("no crontab for" counts as empty), so a change
// made meanwhile by crontab -e, another admin or a package is never lost.
function compareLines(user, expectFile, curFile) {
  return [
    'if err=$(' + crontabCmd(user) + ' -l 2>&1 >' + q(curFile) + '); then :',
    "elif printf '%s' \"$err\" | grep -qi 'no crontab for'; then : >" + q(curFile),
    'else fail "${err:-crontab -l failed}"; fi',
    'cmp -s ' + q(curFile) + ' ' + q(expectFile) + ' || fail ' + q(CHANGED_ON_SERVER + '. Reload and try again.'),
  ]
}

// Files: [new text, expected text, scratch file for the current one].
export function writeCrontabScript(user, [newFile, expectFile, curFile]) {
  ;[newFile, expectFile, curFile].forEach(checkPath)
  return adminScript([...compareLines(user, expectFile, curFile), crontabCmd(user) + ' ' + q(newFile)])
}

// Files: [expected text, scratch file].
export function removeCrontabScript(user, [expectFile, curFile]) {
  ;[expectFile, curFile].forEach(checkPath)
  return adminScript([
    ...compareLines(user, expectFile, curFile),
    'if err=$(' + crontabCmd(user) + ' -r 2>&1); then :',
    "elif printf '%s' \"$err\" | grep -qi 'no crontab for'; then :",
    'else fail "$err"; fi',
  ])
}

// What "Run now" runs: in the login user's home for self; as the account in
// its home (a login shell) for another, with sudo.
export function runNowScript(user, command) {
  if (typeof command !== 'string' || command.trim() === '') throw new Error('Enter a command')
  if (user === null) return 'cd ~ && ' + command
  const u = q(checkUser(user))
  return [
    'if command -v runuser >/dev/null 2>&1; then',
    'runuser -l ' + u + ' -s /bin/sh -c ' + q(command),
    'else',
    'sudo -H -u ' + u + ' /bin/sh -c ' + q('cd ~ && ' + command),
    'fi',
  ].join('\n')
}

export function runNowTitle(label, runCommand) {
  return 'Cron: ' + (label ? label : runCommand.slice(0, 40))
}

// The package and service by package manager (RHEL family and pacman: cronie
// and crond; apk: dcron).
export function cronFlavour(pkg) {
  if (pkg === 'dnf' || pkg === 'yum' || pkg === 'pacman') return { package: 'cronie', service: 'crond' }
  if (pkg === 'apk') return { package: 'dcron', service: 'cron' }
  return { package: 'cron', service: 'cron' }
}

export function cronService(pkg) {
  return pkg === 'dnf' || pkg === 'yum' ? 'crond' : 'cron'
}

export function installScript(installCmd, enableCmd, startCmd) {
  return installCmd + ' && { ' + enableCmd + ' || true; } && ' + startCmd
}

// Enabling at boot may fail where the init system has no such notion; only a
// failed start is an error.
export function startServiceScript(enableCmd, startCmd) {
  return enableCmd + ' >/dev/null 2>&1 || :\n' + startCmd
}

export function logScript(service) {
  const s = q(service)
  return [
    'if command -v journalctl >/dev/null 2>&1 && journalctl -u ' + s + ' -n 1 --no-pager >/dev/null 2>&1; then',
    'journalctl -u ' + s + ' -n 300 --no-pager',
    'elif [ -f /var/log/cron ]; then tail -n 300 /var/log/cron',
    'else grep -i cron /var/log/syslog | tail -n 300; fi',
  ].join('\n')
}

export const systemFilesScript = [
  'for f in /etc/crontab /etc/anacrontab /etc/cron.d/* /etc/cron.hourly/* /etc/cron.daily/* /etc/cron.weekly/* /etc/cron.monthly/*; do',
  '[ -f "$f" ] && printf \'%s\\n\' "$f"',
  'done',
  'true',
].join('\n')

export function catCmd(path) {
  return 'cat -- ' + q(checkPath(path))
}
