// Shell text for the firewall page. Every value is checked first (a bad one throws with a text
// for the user) and then single-quoted; nothing a server printed is ever run as shell text.
import { shellQuote, shellQuoteAll } from '../../kit/quote.js'
import { adminScript, scriptLines } from '../common/script.js'
import { parseNet } from './net.js'
import { ufwWords } from './parse.js'

export const SSH_COMMENT = 'SSH (added by Quorvane)'

// --- values ---

function oneOf(value, allowed, what) {
  if (!allowed.includes(value)) throw new Error(`Invalid ${what}: ${value}`)
  return value
}

// A port or a range of two ports joined by `sep`.
export function checkPort(text, sep = ':') {
  const s = String(text ?? '').trim()
  const m = new RegExp(`^(\\d{1,5})(?:${sep}(\\d{1,5}))?$`).exec(s)
  const ok = (n) => Number(n) >= 1 && Number(n) <= 65535
  if (!m || !ok(m[1]) || (m[2] !== undefined && (!ok(m[2]) || Number(m[2]) <= Number(m[1])))) {
    throw new Error(`Invalid port: ${s || '(empty)'}. Use a number from 1 to 65535 or a range like 8000${sep}8100.`)
  }
  return s
}

export function isPortRange(port) {
  return /[:-]/.test(port)
}

// An IPv4 or IPv6 address, optionally with a prefix length.
export function checkAddress(text) {
  const s = String(text ?? '').trim()
  if (!parseNet(s)) throw new Error(`Invalid address: ${s || '(empty)'}. Use an address like 203.0.113.5 or a network like 10.0.0.0/8.`)
  return s
}

// Comments are kept to characters that every tool prints back unchanged and unquoted.
export function checkComment(text) {
  const s = String(text ?? '').trim()
  if (s.length > 256) throw new Error('The comment is longer than 256 characters.')
  if (!/^[A-Za-z0-9 _.,:/()+@#=-]*$/.test(s)) {
    throw new Error('The comment may hold only letters, digits, spaces and - _ . , : / ( ) + @ # =')
  }
  return s
}

// Names of chains, zones and services, as the tools print them.
export function checkName(text, what) {
  const s = String(text ?? '')
  if (!/^[A-Za-z0-9_][A-Za-z0-9_.+-]{0,63}$/.test(s)) throw new Error(`Invalid ${what}: ${s || '(empty)'}`)
  return s
}

// A one-line text (a rich rule, a value read from the server) passed as one quoted argument.
export function checkLine(text, what) {
  const s = String(text ?? '').trim()
  if (!s || s.length > 2000 || /[\x00-\x1f\x7f]/.test(s)) throw new Error(`Invalid ${what}: one line of text is expected`)
  return s
}

function sshPort(port) {
  return checkPort(port)
}

// --- detection and the connection ---

export const DETECT = scriptLines(
  'for t in ufw firewall-cmd iptables; do',
  '  if command -v "$t" >/dev/null 2>&1 || [ -x "/usr/sbin/$t" ] || [ -x "/sbin/$t" ]; then echo "$t"; fi',
  'done',
  'true',
)

// Run without sudo: sudo clears the variable.
export const CONNECTION = 'printf \'%s\\n\' "$SSH_CONNECTION"'

// --- ufw ---

// The rule tuples tell which address family each rule covers, also while ufw is inactive.
export const UFW_LOAD = [
  'ufw status verbose; echo ==NUM; ufw status numbered',
  "echo ==V4; grep '^### tuple' /etc/ufw/user.rules; echo ==V6; grep '^### tuple' /etc/ufw/user6.rules",
  'echo ==ADDED; ufw show added 2>/dev/null',
].join('; ')
export const UFW_ENABLE = 'ufw --force enable'
export const UFW_DISABLE = 'ufw disable'

export function ufwAllowSsh(port) {
  return `ufw allow ${sshPort(port)}/tcp comment ${shellQuote(SSH_COMMENT)}`
}

const UFW_POLICIES = ['allow', 'deny', 'reject']

export function ufwDefaults({ incoming, outgoing, routed }) {
  return [
    `ufw default ${oneOf(incoming, UFW_POLICIES, 'policy')} incoming`,
    `ufw default ${oneOf(outgoing, UFW_POLICIES, 'policy')} outgoing`,
    `ufw default ${oneOf(routed, UFW_POLICIES, 'policy')} routed`,
  ].join(' && ')
}

export function ufwAddRule(v) {
  const action = oneOf(v.action, ['allow', 'deny', 'reject', 'limit'], 'action')
  const dir = oneOf(v.dir, ['in', 'out'], 'direction')
  const proto = oneOf(v.proto, ['tcp', 'udp', 'any'], 'protocol')
  const fromText = String(v.from ?? '').trim()
  const from = !fromText || fromText === 'any' ? 'any' : checkAddress(fromText)
  const portText = String(v.port ?? '').trim()
  const port = portText ? checkPort(portText) : ''
  if (port && isPortRange(port) && proto === 'any') throw new Error('A port range needs a protocol (TCP or UDP).')
  const comment = checkComment(v.comment)
  const parts = ['ufw', action, dir, 'from', shellQuote(from), 'to any']
  if (port) parts.push('port', shellQuote(port))
  if (proto !== 'any') parts.push('proto', proto)
  if (comment) parts.push('comment', shellQuote(comment))
  return parts.join(' ')
}

// Deletes rule `num` only while it is still the rule shown (`text`, the line after "[ N] "):
// a number from an older list may name another rule by now.
export function ufwDeleteNumbered(num, text) {
  const n = Number(num)
  if (!Number.isInteger(n) || n < 1) throw new Error(`Invalid rule number: ${num}`)
  return adminScript([
    `want=${shellQuote(String(text).trimEnd())}`,
    "list=$(ufw status numbered) || fail 'Could not read the ufw rules.'",
    `got=$(printf '%s\\n' "$list" | awk -v n=${n} 'match($0, /^\\[ *[0-9]+\\]/) && substr($0, 2, RLENGTH - 2) + 0 == n { sub(/^\\[ *[0-9]+\\] /, ""); sub(/ +$/, ""); print; exit }')`,
    `[ "$got" = "$want" ] || fail 'The rules changed since they were loaded: rule ${n} is no longer the rule shown. Nothing was deleted.'`,
    `ufw --force delete ${n}`,
  ])
}

// Deletes an added rule by its words, each passed as one quoted argument.
export function ufwDeleteAdded(line) {
  const words = ufwWords(line)
  if (!words || words[0] !== 'ufw' || words.length < 2) throw new Error(`Unexpected rule text: ${line}`)
  return 'ufw --force delete ' + shellQuoteAll(words.slice(1))
}

// --- firewalld ---

// `exec`, not `run`: a stopped firewalld answers --state with a non-zero status.
export const FIREWALLD_STATE = 'firewall-cmd --state 2>&1; systemctl is-enabled firewalld 2>/dev/null'
export const FIREWALLD_ZONES =
  'firewall-cmd --get-zones && echo ==DEFAULT && firewall-cmd --get-default-zone && echo ==ACTIVE && firewall-cmd --get-active-zones'
export const FIREWALLD_SERVICES = 'firewall-cmd --get-services'

export function firewalldListAll(zone) {
  return `firewall-cmd --zone=${shellQuote(checkName(zone, 'zone'))} --list-all`
}

// A permanent change of the zone, applied at once.
function zoneChange(zone, change) {
  return `firewall-cmd --permanent --zone=${shellQuote(checkName(zone, 'zone'))} ${change} && firewall-cmd --reload`
}

export function firewalldAddPort(zone, port, proto) {
  return zoneChange(zone, `--add-port=${shellQuote(checkPort(port, '-'))}/${oneOf(proto, ['tcp', 'udp'], 'protocol')}`)
}

export function firewalldAddService(zone, name) {
  return zoneChange(zone, `--add-service=${shellQuote(checkName(name, 'service'))}`)
}

export function firewalldAddRich(zone, rule) {
  return zoneChange(zone, `--add-rich-rule=${shellQuote(checkLine(rule, 'rich rule'))}`)
}

export const FIREWALLD_KINDS = ['service', 'port', 'source', 'rich-rule']

export function firewalldRemove(zone, kind, value) {
  return zoneChange(zone, `--remove-${oneOf(kind, FIREWALLD_KINDS, 'kind')}=${shellQuote(checkLine(value, kind))}`)
}

export function firewalldSetDefault(zone) {
  return `firewall-cmd --set-default-zone=${shellQuote(checkName(zone, 'zone'))}`
}

export function firewalldService(action) {
  return `systemctl ${oneOf(action, ['enable', 'disable', 'start', 'stop'], 'action')} firewalld`
}

// --- iptables ---

export function iptablesTool(v6) {
  return v6 ? 'ip6tables' : 'iptables'
}

export function iptablesLoad(v6) {
  return iptablesTool(v6) + ' -S'
}

export function iptablesDetail(v6) {
  return iptablesTool(v6) + ' -L -n -v --line-numbers'
}

export const IPTABLES_CHAINS = ['INPUT', 'OUTPUT', 'FORWARD']

export function iptablesAddRule(v, v6) {
  const pos = oneOf(v.pos, ['I', 'A'], 'position')
  const chain = oneOf(v.chain, IPTABLES_CHAINS, 'chain')
  const proto = oneOf(v.proto, ['tcp', 'udp', 'icmp', 'all'], 'protocol')
  const target = oneOf(v.target, ['ACCEPT', 'DROP', 'REJECT'], 'target')
  const sourceText = String(v.source ?? '').trim()
  const portText = String(v.port ?? '').trim()
  // a port means nothing to icmp or to all protocols: it is left out
  const port = portText && (proto === 'tcp' || proto === 'udp') ? checkPort(portText) : ''
  const comment = checkComment(v.comment)
  const parts = [iptablesTool(v6), '-' + pos, chain]
  if (proto !== 'all') parts.push('-p', proto)
  if (sourceText) parts.push('-s', shellQuote(checkAddress(sourceText)))
  if (port) parts.push('--dport', shellQuote(port))
  if (comment) parts.push('-m', 'comment', '--comment', shellQuote(comment))
  parts.push('-j', target)
  return parts.join(' ')
}

// The rule that keeps the live connection: new connections to the SSH port (INPUT) or the
// replies from it (OUTPUT). `pos` I puts it first; A appends, leaving the positions of the
// rules already there as they were.
export function iptablesSshRule(v6, chain, port, pos = 'I') {
  const p = sshPort(port)
  const match = oneOf(chain, ['INPUT', 'OUTPUT'], 'chain') === 'INPUT' ? '--dport' : '--sport'
  return `${iptablesTool(v6)} -${oneOf(pos, ['I', 'A'], 'position')} ${chain} -p tcp ${match} ${p} -m comment --comment ${shellQuote(SSH_COMMENT)} -j ACCEPT`
}

// Deletes the rule at position `pos` of the chain only while that position still holds the
// line shown (`raw`, compared byte for byte); the printed rule is never run as shell text.
export function iptablesDeleteAt(v6, chain, pos, raw) {
  const n = Number(pos)
  if (!Number.isInteger(n) || n < 1) throw new Error(`Invalid rule position: ${pos}`)
  const tool = iptablesTool(v6)
  const c = shellQuote(checkName(chain, 'chain'))
  return adminScript([
    `want=${shellQuote(checkLine(raw, 'rule'))}`,
    `list=$(${tool} -S ${c}) || fail 'Could not read the chain ${chain}.'`,
    `got=$(printf '%s\\n' "$list" | awk -v n=${n} '/^-A / { i++; if (i == n) { print; exit } }')`,
    `[ "$got" = "$want" ] || fail 'The rules changed since they were loaded: position ${n} of ${chain} no longer holds the rule shown. Nothing was deleted.'`,
    `${tool} -D ${c} ${n}`,
  ])
}

export function iptablesPolicy(v6, chain, target) {
  return `${iptablesTool(v6)} -P ${shellQuote(checkName(chain, 'chain'))} ${oneOf(target, ['ACCEPT', 'DROP'], 'policy')}`
}

// What restores saved rules at boot here: "debian" (netfilter-persistent installed and enabled),
// "debian-missing" (a Debian or Ubuntu system without it), "rhel" (the iptables service
// enabled), "rhel-off", or "none".
export function iptablesPersistProbe(v6) {
  const unit = v6 ? 'ip6tables' : 'iptables'
  return [
    'if [ -e /etc/debian_version ]; then',
    '  if command -v netfilter-persistent >/dev/null 2>&1 && systemctl is-enabled netfilter-persistent >/dev/null 2>&1; then echo debian; else echo debian-missing; fi',
    'elif [ -d /etc/sysconfig ]; then',
    `  if systemctl is-enabled ${unit} >/dev/null 2>&1; then echo rhel; else echo rhel-off; fi`,
    'else echo none; fi',
  ].join('\n')
}

// Installs the restore at boot on Debian and Ubuntu. --no-remove: the package conflicts with
// ufw, and apt must not take ufw away to make room for it.
export const IPTABLES_PERSIST_INSTALL = adminScript([
  'export DEBIAN_FRONTEND=noninteractive',
  "e=$(mktemp) || fail 'Could not create a temporary file.'",
  'if ! apt-get install -y -q --no-remove iptables-persistent >/dev/null 2>"$e"; then',
  '  err=$(tail -n 5 "$e"); rm -f "$e"',
  '  fail "Could not install iptables-persistent: $err"',
  'fi',
  'rm -f "$e"',
  "systemctl enable netfilter-persistent >/dev/null 2>&1 || fail 'Could not enable netfilter-persistent.'",
])

// Saves the rules where the system's own restore looks for them. The new file is written beside
// the old one and renamed over it only when the save tool succeeded, so a failure keeps the old
// rules.
export function iptablesSave(v6) {
  const save = v6 ? 'ip6tables-save' : 'iptables-save'
  return adminScript([
    'if command -v netfilter-persistent >/dev/null 2>&1; then',
    "  netfilter-persistent save || fail 'netfilter-persistent could not save the rules.'",
    '  exit 0',
    'fi',
    `if [ -d /etc/sysconfig ]; then f=/etc/sysconfig/${v6 ? 'ip6tables' : 'iptables'}`,
    `else mkdir -p /etc/iptables || fail 'Could not create /etc/iptables.'; f=/etc/iptables/${v6 ? 'rules.v6' : 'rules.v4'}; fi`,
    'tmp=$(mktemp "$f.XXXXXX") || fail "Could not create a file beside $f."',
    `if ! ${save} > "$tmp"; then rm -f "$tmp"; fail "${save} failed; $f was left as it was."; fi`,
    'if [ -e "$f" ]; then chmod --reference="$f" "$tmp"; else chmod 600 "$tmp"; fi',
    'mv -f "$tmp" "$f" || { rm -f "$tmp"; fail "Could not replace $f."; }',
  ])
}
