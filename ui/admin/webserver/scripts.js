// Shell text and texts of the Web server page. Pure functions of the resolved
// catalogue (catalogue.js) and the session's command builders.
import { shellQuote } from '../../kit/quote.js'
import { adminScript } from '../common/script.js'

const WEB_PORTS = '80|443|8080|7080'

// One part per server: "==id", its version (empty when not installed), and for
// an installed one its "active|enabled" state. The last part lists listeners
// on the usual web ports; awk succeeds with no match, so a server without any
// web server still answers instead of failing the whole probe.
export function detectScript(entries, statusSnippet) {
  const parts = entries.map(
    (e) =>
      `echo '==${e.id}'; v=$(${e.detect}); printf '%s\\n' "$v"; ` +
      `if [ -n "$v" ]; then ${statusSnippet(e.service)}; fi; echo`,
  )
  parts.push(
    "echo '==ports'; { ss -tlpnH 2>/dev/null || netstat -tlpn 2>/dev/null; } | " +
      `awk '$4 ~ /:(${WEB_PORTS})$/'`,
  )
  return parts.join('; ')
}

const word = (s) => (s || '').trim() || 'unknown'

// Sections start at lines beginning with "=="; a section's first line names it.
export function parseDetection(text) {
  const detected = {}
  let ports = ''
  const parts = String(text).split(/\n(?===)/)
  for (const part of parts) {
    if (!part.startsWith('==')) continue
    const [head, ...rest] = part.slice(2).split('\n')
    const id = head.trim()
    if (id === 'ports') {
      ports = rest.join('\n').trim()
      continue
    }
    const version = (rest[0] || '').trim()
    if (!version) continue
    const [active, enabled] = (rest[1] || '').split('|')
    detected[id] = { version, active: word(active), enabled: word(enabled) }
  }
  return { detected, ports }
}

export function installText(entry, running) {
  let t = `${entry.name} will be installed using the system package manager`
  if (entry.install) t += " (adds the vendor's official repository)"
  t += '.'
  if (running.length) {
    t +=
      '\n\n' +
      running.join(', ') +
      ' is currently running and may already use ports 80 and 443, so the new server may fail to start.'
  }
  return t
}

export function installCommand(entry, installCmd) {
  return entry.install || installCmd(entry.pkgs)
}

// The stop may fail (the service is already stopped or broken); the removal
// decides the outcome.
export function uninstallCommand(entry, serviceCmd, removeCmd) {
  return `{ ${serviceCmd(entry.service, 'stop')}; } >/dev/null 2>&1; ${removeCmd(entry.pkgs)}`
}

export const SERVICE_ACTIONS = ['start', 'stop', 'reload', 'restart', 'enable', 'disable']

// Reload and restart go only to a server whose configuration passed its test.
export const needsTest = (action) => action === 'reload' || action === 'restart'

// A restart stops the server before the new one binds its ports, and Apache's
// reload gives up and exits when it cannot bind one: either would take the
// sites down when another program holds a port the configuration asks for,
// something the configuration test does not see. So the ports are checked
// first. nginx's reload keeps the old configuration when a bind fails.
export const portGuarded = (entry, action) =>
  !!entry.listens && (action === 'restart' || (action === 'reload' && entry.id === 'apache'))

export function busyText(entry, action, busy) {
  const ports = busy.map((b) => `${b.port} (held by ${b.holders.join(', ')})`).join(', ')
  const what = busy.length > 1 ? 'ports' : 'port'
  const safe = entry.id === 'nginx' ? ' Reload keeps the running server.' : ''
  return (
    `${action[0].toUpperCase() + action.slice(1)} cancelled: the configuration listens on ${what} ${ports}; ` +
    `${entry.name} would stop and not start again.${safe}`
  )
}

// A reload command only signals the server, which then reads the new
// configuration on its own; the page waits for the server's own answer.
// nginx took it when new workers appear, and refused it when it logs an error
// and keeps the old workers (a busy port it retries for a few seconds, then
// gives up with "still could not bind()").
export function nginxReloadScript(reloadCmd, errorLog) {
  return adminScript([
    ...reloadStart(errorLog, '/run/nginx.pid', 'nginx'),
    'workers() { pgrep -P "$master" | tr \'\\n\' \' \'; }',
    'before=" $(workers)"',
    `${reloadCmd} || fail "The reload command failed"`,
    ...waitFor([
      '  for w in $(workers); do',
      '    case "$before" in *" $w "*) ;; *) echo "nginx took the new configuration"; exit 0 ;; esac',
      '  done',
      '  errors=$(since | grep -E \'\\[(emerg|alert|crit)\\]\' | sed \'s/^[^]]*\\] [0-9]*#[0-9]*: //\')',
      '  last=$(printf \'%s\\n\' "$errors" | tail -n 1)',
      '  case "$last" in',
      '    "" | "bind() to "*) ;;',
      '    *) printf \'%s\\n\' "$errors" | uniq >&2',
      '       fail "nginx refused the new configuration and keeps the old one: $(printf \'%s\\n\' "$errors" | head -n 1)" ;;',
      '  esac',
    ], 'nginx'),
  ])
}

// Apache logs "resuming normal operations" once its graceful restart took
// the new configuration; when it cannot bind a port it exits instead. When it
// exits before the reload command has returned, that command fails too (a busy
// machine): the server's own reason is the better answer then.
export function apacheReloadScript(reloadCmd, errorLog, pidFile) {
  return adminScript([
    ...reloadStart(errorLog, pidFile, 'Apache'),
    `${reloadCmd} || { kill -0 "$master" 2>/dev/null && fail "The reload command failed"; }`,
    ...waitFor([
      '  case "$(since)" in *"resuming normal operations"*) echo "Apache took the new configuration"; exit 0 ;; esac',
      '  if ! kill -0 "$master" 2>/dev/null; then',
      '    since >&2',
      '    fail "Apache stopped on the reload: $(since | grep -m 1 -E \'AH00072|emerg|alert\' | sed \'s/^\\[[^]]*\\] //\')"',
      '  fi',
    ], 'Apache'),
  ])
}

// The server's master process and the end of its error log before the reload.
function reloadStart(errorLog, pidFile, name) {
  return [
    `log=${shellQuote(errorLog)}`,
    `master=$(cat ${shellQuote(pidFile)} 2>/dev/null)`,
    `[ -n "$master" ] && kill -0 "$master" 2>/dev/null || fail "${name} is not running"`,
    'size=$(stat -c %s "$log" 2>/dev/null || echo 0)',
    'since() { tail -c +"$((size + 1))" "$log" 2>/dev/null; }',
  ]
}

// Runs the check every 0.1 s for up to 15 s.
function waitFor(check, name) {
  return [
    'i=0',
    'while [ "$i" -lt 150 ]; do',
    ...check,
    '  sleep 0.1',
    '  i=$((i + 1))',
    'done',
    `fail "${name} did not confirm the new configuration within 15 s; see its error log"`,
  ]
}

// The script of a reload that waits for the server's answer, or null where
// the page knows no such answer.
export function reloadScript(entry, reloadCmd) {
  if (entry.id === 'nginx') return nginxReloadScript(reloadCmd, entry.errorLog)
  if (entry.id === 'apache') return apacheReloadScript(reloadCmd, entry.errorLog, entry.pidFile)
  return null
}

// What the configuration listens on, then what listens now.
export function portCheckScript(entry) {
  return (
    `echo '==listen'; ${entry.listens}; echo '==sockets'; ` +
    "ss -tlnpH 2>/dev/null || netstat -tlnp 2>/dev/null || { echo 'Could not list the listening ports (ss or netstat)' >&2; exit 1; }"
  )
}

export function testReport(out) {
  const text = (out.stdout || '') + (out.stderr || '')
  const body = text && !text.endsWith('\n') ? text + '\n' : text
  return `${body}\nExit code: ${out.code} ${out.code === 0 ? '(OK)' : '(FAILED)'}`
}
