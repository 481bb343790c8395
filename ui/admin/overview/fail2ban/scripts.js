import { shellQuote } from '../../../kit/quote.js'

// The jail file this application owns; the SSH port change keeps its port line in step.
export const JAIL_FILE = '/etc/fail2ban/jail.d/quorvane-sshd.conf'
const LOOPBACK = ['127.0.0.1/8', '::1']
const TIME = /^-?\d+[smhdw]?$/

// The jail's status and our jail file in one read, split at "==conf".
export const fail2banReadCommand = `fail2ban-client status sshd 2>&1; echo ==conf; cat ${JAIL_FILE} 2>/dev/null; true`

export function checkPorts(ports) {
  if (!Array.isArray(ports) || ports.length === 0) throw new Error('No SSH port given')
  for (const p of ports) {
    if (!Number.isInteger(p) || p < 1 || p > 65535) throw new Error(`Invalid port: ${p}`)
  }
  return ports
}

// "Max failed logins": a blank or non-numeric field would otherwise be written as NaN.
export function maxRetryValue(value) {
  const text = String(value ?? '').trim()
  const n = Number(text)
  if (text === '' || !Number.isFinite(n)) throw new Error('Max failed logins must be a number')
  return Math.max(1, Math.floor(n))
}

export function ignoreList(extra) {
  const list = [...LOOPBACK, ...String(extra ?? '').split(/[\s,]+/).filter(Boolean)].join(' ')
  if (!/^[0-9a-fA-F.:/ ]*$/.test(list)) throw new Error('Invalid IP address list')
  return list
}

// Installs fail2ban when missing, writes the jail file whole, (re)starts the service and shows
// the jail. `installCommand` and `enableCommand` come from the session (package manager, init).
export function fail2banJailScript(installCommand, enableCommand, ports, settings) {
  const ignore = ignoreList(settings.ignoreIp)
  const findtime = String(settings.findtime ?? '').trim()
  const bantime = String(settings.bantime ?? '').trim()
  if (!TIME.test(findtime) || !TIME.test(bantime)) throw new Error('Invalid time (use e.g. 10m, 1h, 1d)')
  const maxretry = maxRetryValue(settings.maxretry)
  checkPorts(ports)
  const lines = [
    '[sshd]',
    'enabled  = true',
    `port     = ${ports.join(',')}`,
    `maxretry = ${maxretry}`,
    `findtime = ${findtime}`,
    `bantime  = ${bantime}`,
    `ignoreip = ${ignore}`,
  ]
  return [
    `if ! command -v fail2ban-client >/dev/null 2>&1; then { ${installCommand}; } || exit 1; fi`,
    'mkdir -p /etc/fail2ban/jail.d || exit 1',
    `printf '%s\\n' ${lines.map(shellQuote).join(' ')} > ${JAIL_FILE} || exit 1`,
    // Debian 12 logs sshd only to the journal: without this the stock filter finds no log file
    'if [ ! -e /var/log/auth.log ] && [ ! -e /var/log/secure ] && command -v journalctl >/dev/null 2>&1; then',
    `  echo 'backend  = systemd' >> ${JAIL_FILE} || exit 1`,
    'fi',
    `{ ${enableCommand}; } || exit 1`,
    'sleep 2',
    'fail2ban-client status sshd',
  ].join('\n')
}

// fail2ban from the distribution, or from EPEL where the base repositories lack it.
export function fail2banInstallCommand(session) {
  const base = session.installCmd('fail2ban')
  if (!session.isRhel) return base
  return `{ ${base}; } || { ${session.installCmd('epel-release')} && ${base}; }`
}

export function fail2banEnableCommand(session) {
  return `${session.serviceCmd('fail2ban', 'enable')} >/dev/null 2>&1; ${session.serviceCmd('fail2ban', 'restart')}`
}

// A failed stop must fail the command; only the disable step may fail quietly.
export function fail2banDisableCommand(session) {
  return `${session.serviceCmd('fail2ban', 'stop')} && { ${session.serviceCmd('fail2ban', 'disable')} >/dev/null 2>&1; true; }`
}

export function unbanCommand(ip) {
  return `fail2ban-client set sshd unbanip ${shellQuote(ip)}`
}
