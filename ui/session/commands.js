import { shellQuote } from '../kit/quote.js'

const NO_PKG = 'echo "No supported package manager found" >&2; exit 1'

// Callers pass fixed package names; they are joined unquoted.
function joinNames(names) {
  return Array.isArray(names) ? names.join(' ') : String(names)
}

export function installCmd(pkg, names) {
  const n = joinNames(names)
  switch (pkg) {
    case 'apt': return 'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get install -y ' + n
    case 'dnf': return 'dnf install -y ' + n
    case 'yum': return 'yum install -y ' + n
    case 'zypper': return 'zypper --non-interactive install ' + n
    case 'apk': return 'apk add ' + n
    case 'pacman': return 'pacman -Sy --noconfirm ' + n
    default: return NO_PKG
  }
}

// apt's autoremove is left out: it would also take every other package that
// nothing needs any more, unasked and unlisted.
export function removeCmd(pkg, names) {
  const n = joinNames(names)
  switch (pkg) {
    case 'apt': return 'export DEBIAN_FRONTEND=noninteractive; apt-get purge -y ' + n
    case 'dnf': return 'dnf remove -y ' + n
    case 'yum': return 'yum remove -y ' + n
    case 'zypper': return 'zypper --non-interactive remove ' + n
    case 'apk': return 'apk del ' + n
    case 'pacman': return 'pacman -Rns --noconfirm ' + n
    default: return NO_PKG
  }
}

export function serviceCmd(systemd, service, action) {
  const q = shellQuote(service)
  if (systemd) return 'systemctl ' + action + ' ' + q
  if (action === 'enable' || action === 'disable') {
    const on = action === 'enable'
    return (
      'if command -v update-rc.d >/dev/null; then update-rc.d ' + q + ' ' + (on ? 'defaults' : 'remove') +
      '; elif command -v chkconfig >/dev/null; then chkconfig ' + q + ' ' + (on ? 'on' : 'off') +
      '; elif command -v rc-update >/dev/null; then rc-update ' + (on ? 'add' : 'del') + ' ' + q + '; fi'
    )
  }
  return 'service ' + q + ' ' + action
}

export function serviceStatusSnippet(systemd, service) {
  const q = shellQuote(service)
  if (systemd) {
    return "printf '%s|%s' \"$(systemctl is-active " + q + ' 2>/dev/null)" "$(systemctl is-enabled ' + q + ' 2>/dev/null)"'
  }
  return 'if service ' + q + " status >/dev/null 2>&1; then printf '%s' 'active|unknown'; else printf '%s' 'inactive|unknown'; fi"
}
