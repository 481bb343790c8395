// Shell text for the Processes page. Pure builders: every value is checked
// (they throw on anything else) and then single-quoted.
import { shellQuote } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'

const PS_FIELDS = 'pid=,ppid=,user:32=,pcpu=,pmem=,rss=,stat=,etimes=,args='
// for ps versions without the user:N and etimes forms
const PS_FIELDS_OLD = 'pid=,ppid=,user=,pcpu=,pmem=,rss=,stat=,etime=,args='

export const PROCESSES_CMD =
  `cat /proc/loadavg; ps -eo ${PS_FIELDS} 2>/dev/null || ps -eo ${PS_FIELDS_OLD} 2>/dev/null`

export const SERVICES_CMD =
  'systemctl list-units --type=service --all --no-legend --no-pager --plain 2>/dev/null; echo ==FILES; ' +
  'systemctl list-unit-files --type=service --no-legend --no-pager 2>/dev/null'

// netstat's status is kept, so a server with neither tool shows an error
// instead of an empty list.
export const PORTS_CMD =
  "ss -tulpnH 2>/dev/null || { out=$(netstat -tulpn) && printf '%s\\n' \"$out\" | tail -n +3; }"

export const SIGNALS = [
  { value: 'TERM', label: 'TERM (15) – graceful stop' },
  { value: 'KILL', label: 'KILL (9) – force kill' },
  { value: 'HUP', label: 'HUP (1) – reload' },
  { value: 'INT', label: 'INT (2) – interrupt' },
  { value: 'STOP', label: 'STOP (19) – pause' },
  { value: 'CONT', label: 'CONT (18) – resume' },
  { value: 'USR1', label: 'USR1 (10)' },
  { value: 'USR2', label: 'USR2 (12)' },
]

export const SERVICE_ACTIONS = ['start', 'stop', 'restart', 'enable', 'disable', 'mask', 'unmask']

function checkPid(pid) {
  const s = String(pid)
  if (!/^\d+$/.test(s)) throw new Error(`Invalid process id: ${s}`)
  return s
}

// systemd's unit name characters; a leading "-" would read as an option.
function checkUnit(unit) {
  const s = String(unit)
  if (!/^[A-Za-z0-9:_.@\\][A-Za-z0-9:_.@\\-]*$/.test(s)) throw new Error(`Invalid unit name: ${s}`)
  return shellQuote(s)
}

export function killCmd(pid, signal) {
  const p = checkPid(pid)
  if (!SIGNALS.some((s) => s.value === signal)) throw new Error(`Unknown signal: ${signal}`)
  return `kill -s ${signal} ${shellQuote(p)}`
}

// An action on a process needs sudo when the login is not root and the
// process belongs to someone else.
export function needsSudo(session, proc) {
  return !session.isRoot && proc.user !== session.profile.username
}

// An environ file (NUL-separated) one variable per line, without the variables
// whose name or value mentions a secret. They are left out as whole entries,
// so a multi-line value (a key, a certificate) does not show its other lines.
// `file` is shell text: a quoted path or a variable.
export function environmentCmd(file) {
  return [
    `env=$(grep -zviE 'pass|secret|token|key' 2>/dev/null <${file} | tr '\\000' '\\n')`,
    `if [ -n "$env" ]; then printf '%s\\n' "$env"; else echo '(not readable)'; fi`,
  ].join('\n')
}

// Everything /proc tells about one process, in sections.
export function detailsCmd(pid) {
  const p = checkPid(pid)
  const q = shellQuote(p)
  return [
    `p=/proc/${q}`,
    "echo '== Command'",
    `tr '\\000' ' ' 2>/dev/null <"$p/cmdline"; echo`,
    'echo',
    "echo '== Executable'",
    'readlink "$p/exe" 2>/dev/null',
    'echo',
    "echo '== Working directory'",
    'readlink "$p/cwd" 2>/dev/null',
    'echo',
    "echo '== Status'",
    'cat "$p/status" 2>/dev/null',
    'echo',
    'echo "== Open files: $(ls -A "$p/fd" 2>/dev/null | wc -l)"',
    'echo',
    "echo '== Network sockets'",
    `ss -tunap 2>/dev/null | grep -F ${shellQuote('pid=' + p + ',')} || echo none`,
    'echo',
    "echo '== Children'",
    `ps --ppid ${q} -o pid=,args= 2>/dev/null`,
    'echo',
    "echo '== Environment'",
    environmentCmd('"$p/environ"'),
  ].join('\n')
}

const SSH_UNITS = ['ssh.service', 'sshd.service', 'ssh', 'sshd']

// Starting or restarting the SSH server with a configuration it rejects leaves no SSH server:
// sshd checks the configuration first, and a failed check stops the action with its output.
function sshConfigCheck(unit, action) {
  if (!SSH_UNITS.includes(unit) || !['start', 'restart'].includes(action)) return null
  return [
    'sshd=$(command -v sshd || echo /usr/sbin/sshd)',
    'if ! out=$("$sshd" -t 2>&1); then',
    `  printf '%s\n' "$out" >&2`,
    `  fail ${shellQuote(`The SSH server's configuration test (sshd -t) failed; ${unit} was not ${action}ed.`)}`,
    'fi',
  ]
}

// `systemctl start` returns 0 for a simple unit whose program exits at once or is missing, so
// the unit's state is read once it settles: active, or a oneshot that ran to success. Anything
// else fails with the unit's last log lines.
function settledCheck(u, unit, action) {
  if (!['start', 'restart'].includes(action)) return null
  return [
    `type=$(systemctl show -p Type --value ${u})`,
    'n=0',
    'while :; do',
    '  sleep 1',
    `  state=$(systemctl is-active ${u})`,
    '  case $state in activating|deactivating|reloading) ;; *) break ;; esac',
    '  n=$((n + 1))',
    '  [ "$n" -lt 5 ] || break',
    'done',
    '[ "$state" = active ] && exit 0',
    `if [ "$type" = oneshot ] && [ "$(systemctl show -p Result --value ${u})" = success ]; then exit 0; fi`,
    `printf '%s\n' ${shellQuote(`${unit} is not running after ${action}:`)} "state: $state" >&2`,
    `journalctl -u ${u} -n 10 --no-pager -o short-iso >&2`,
    'exit 1',
  ]
}

export function serviceActionCmd(unit, action) {
  if (!SERVICE_ACTIONS.includes(action)) throw new Error(`Unknown service action: ${action}`)
  const u = checkUnit(unit)
  const check = sshConfigCheck(unit, action)
  const settle = settledCheck(u, unit, action)
  if (!check && !settle) return `systemctl ${action} ${u}`
  return adminScript([check, `systemctl ${action} ${u} || exit $?`, settle])
}

export function serviceStatusCmd(unit) {
  return `systemctl status ${checkUnit(unit)} --no-pager -l -n 30`
}

export function serviceLogsCmd(unit) {
  return `journalctl -u ${checkUnit(unit)} -n 500 --no-pager -o short-iso`
}

export function serviceFollowCmd(unit, isRoot) {
  return `${isRoot ? '' : 'sudo '}journalctl -u ${checkUnit(unit)} -f -n 100`
}

export function unitFileCmd(unit) {
  return `systemctl cat ${checkUnit(unit)} --no-pager`
}

// Stopping, disabling or masking the SSH server can cut the connection.
export function isSshGuarded(unit, action) {
  return ['stop', 'disable', 'mask'].includes(action) && ['ssh.service', 'sshd.service'].includes(unit)
}

// The processes the live connection runs through: the command's own shell and its ancestors up
// to (not including) PID 1, one PID a line. Run without sudo, so that sudo is not among them.
export const CONNECTION_PIDS_CMD =
  'p=$$; while [ "$p" -gt 1 ] 2>/dev/null; do echo "$p"; p=$(ps -o ppid= -p "$p") || break; p=${p##* }; done'
