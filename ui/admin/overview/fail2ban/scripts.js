import { shellQuote } from '../../../kit/quote.js'

// The jail file this application owns; the SSH port change keeps its port line in step.
export const JAIL_FILE = '/etc/fail2ban/jail.d/quorvane-sshd.conf'
const LOOPBACK = ['127.0.0.1/8', '::1']
const TIME = /^-?\d+[smhdw]?$/
// an address of TEST-NET-1 that no client has: the setup bans it once to see the firewall take it
export const TEST_BAN_IP = '192.0.2.254'

// fail2ban's default ban action calls iptables, which a Debian 12 server with only nftables does
// not have: the bans then fail while the jail looks active. The action follows the firewall in
// use (ufw, firewalld), else the tool that is there, iptables before nft.
const BAN_ACTION = [
  'if command -v ufw >/dev/null 2>&1 && ufw status 2>/dev/null | grep -q "^Status: active"; then ba=ufw',
  'elif command -v firewall-cmd >/dev/null 2>&1 && firewall-cmd --state >/dev/null 2>&1; then ba=firewallcmd-rich-rules',
  'elif command -v iptables >/dev/null 2>&1; then ba=iptables-multiport',
  'elif command -v nft >/dev/null 2>&1; then ba=nftables-multiport',
  "else echo 'Neither iptables nor nft is installed: fail2ban would have no way to ban.' >&2; exit 1",
  'fi',
]

// A jail that runs proves nothing about its bans: one test ban must show in the ruleset (ufw,
// firewalld and iptables-nft all end there, or in iptables-save), and is lifted again.
const TEST_BAN = [
  `fail2ban-client set sshd banip ${TEST_BAN_IP} >/dev/null || exit 1`,
  'seen=',
  'for i in 1 2 3 4 5 6 7 8 9 10; do',
  `  if { nft list ruleset 2>/dev/null; iptables-save 2>/dev/null; } | grep -qF ${TEST_BAN_IP}; then seen=1; break; fi`,
  '  sleep 1',
  'done',
  `fail2ban-client set sshd unbanip ${TEST_BAN_IP} >/dev/null`,
  'if [ -z "$seen" ]; then',
  `  echo "fail2ban runs, but its test ban of ${TEST_BAN_IP} (action $ba) never reached the firewall: SSH is not protected." >&2`,
  '  { journalctl -u fail2ban -n 15 --no-pager -o cat 2>/dev/null || tail -n 15 /var/log/fail2ban.log; } >&2',
  '  exit 1',
  'fi',
  'echo "Test ban of ' + TEST_BAN_IP + ' seen in the firewall (action $ba)."',
]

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
    ...BAN_ACTION,
    `printf '%s\\n' ${lines.map(shellQuote).join(' ')} "banaction = $ba" > ${JAIL_FILE} || exit 1`,
    // Debian 12 logs sshd only to the journal: without this the stock filter finds no log file
    'if [ ! -e /var/log/auth.log ] && [ ! -e /var/log/secure ] && command -v journalctl >/dev/null 2>&1; then',
    `  echo 'backend  = systemd' >> ${JAIL_FILE} || exit 1`,
    'fi',
    `{ ${enableCommand}; } || exit 1`,
    'sleep 2',
    'fail2ban-client status sshd || exit 1',
    ...TEST_BAN,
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
