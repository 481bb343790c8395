// Shell text and texts of the Web server page. Pure functions of the resolved
// catalogue (catalogue.js) and the session's command builders.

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

export function testReport(out) {
  const text = (out.stdout || '') + (out.stderr || '')
  const body = text && !text.endsWith('\n') ? text + '\n' : text
  return `${body}\nExit code: ${out.code} ${out.code === 0 ? '(OK)' : '(FAILED)'}`
}
