// Would an iptables change cut SSH? The live connection's packets are walked through the chain
// as iptables would, before and after the change: a new login (state NEW, any client port) and
// the live connection itself (state ESTABLISHED, the client's own port), in INPUT, and the
// server's answers to both in OUTPUT (conntrack counts those as ESTABLISHED). A rule this cannot
// read (a negation, an unknown match, a jump into another chain) makes the verdict "unknown";
// every test errs towards a question, never towards "allowed".
import { chainRules, iptablesWords } from './parse.js'
import { ipFamily, netCovers } from './net.js'
import { portSpecCovers } from './ssh.js'

const KNOWN_MODULES = ['tcp', 'multiport', 'comment', 'conntrack', 'state']
const PASS_THROUGH = ['LOG', 'NFLOG']

// The two packets that matter in `chain`, or none for a chain the connection does not pass.
export function sshPackets(chain, conn) {
  if (chain === 'INPUT') {
    return [
      { kind: 'new', state: 'NEW', src: conn.client, dst: conn.server, sport: null, dport: conn.port, inbound: true },
      { kind: 'live', state: 'ESTABLISHED', src: conn.client, dst: conn.server, sport: conn.clientPort, dport: conn.port, inbound: true },
    ]
  }
  if (chain === 'OUTPUT') {
    return [
      { kind: 'new', state: 'ESTABLISHED', src: conn.server, dst: conn.client, sport: conn.port, dport: null, inbound: false },
      { kind: 'live', state: 'ESTABLISHED', src: conn.server, dst: conn.client, sport: conn.port, dport: conn.clientPort, inbound: false },
    ]
  }
  return []
}

const isLoopback = (addr) => /^127\./.test(addr || '') || addr === '::1'

function both(a, b) {
  if (a === 'no' || b === 'no') return 'no'
  return a === 'maybe' || b === 'maybe' ? 'maybe' : 'yes'
}
// A client port that is not known is an ephemeral one (1024-65535): a rule for low ports
// (25, 80,443) cannot match it.
function portTest(spec, port) {
  if (port !== null && port !== undefined) return portSpecCovers(spec, port) ? 'yes' : 'no'
  const ranges = String(spec).split(',').map((item) => /^(\d+)(?:[:-](\d+))?$/.exec(item.trim()))
  if (ranges.some((m) => !m)) return 'maybe'
  if (ranges.some((m) => Number(m[1]) <= 1024 && Number(m[2] ?? m[1]) >= 65535)) return 'yes'
  return ranges.some((m) => Number(m[2] ?? m[1]) >= 1024) ? 'maybe' : 'no'
}
const addrTest = (net, addr) => (!addr ? 'maybe' : netCovers(net, addr) ? 'yes' : 'no')

const PORT_KEYS = {
  dport: ['--dport', '--dports', '--destination-port', '--destination-ports'],
  sport: ['--sport', '--sports', '--source-port', '--source-ports'],
}

// Does the rule match the packet ('yes', 'no', 'maybe'), and where does it jump?
export function matchRule(spec, pkt) {
  const w = iptablesWords(spec)
  let j = w.findIndex((x) => x === '-j' || x === '--jump' || x === '-g' || x === '--goto')
  const target = j >= 0 ? w[j + 1] || '' : ''
  if (j < 0) j = w.length
  let m = 'yes'
  for (let i = 0; i < j; i++) {
    const k = w[i]
    const v = w[i + 1]
    if (k === '!' || v === undefined || v.startsWith('-')) {
      m = both(m, 'maybe')
      continue
    }
    i++
    if (k === '-p' || k === '--protocol') m = both(m, ['tcp', '6', 'all', '0'].includes(v) ? 'yes' : 'no')
    else if (k === '-m' || k === '--match') m = both(m, KNOWN_MODULES.includes(v) ? 'yes' : 'maybe')
    else if (PORT_KEYS.dport.includes(k)) m = both(m, portTest(v, pkt.dport))
    else if (PORT_KEYS.sport.includes(k)) m = both(m, portTest(v, pkt.sport))
    else if (k === '-s' || k === '--source') m = both(m, addrTest(v, pkt.src))
    else if (k === '-d' || k === '--destination') m = both(m, addrTest(v, pkt.dst))
    else if (k === '--ctstate' || k === '--state') m = both(m, v.split(',').includes(pkt.state) ? 'yes' : 'no')
    else if (k === '-i' || k === '--in-interface' || k === '-o' || k === '--out-interface') {
      // only the loopback interface is known: the connection uses it exactly when its peer is local
      const applies = (k.startsWith('-i') || k === '--in-interface') === pkt.inbound
      if (!applies) m = both(m, 'no')
      else if (v === 'lo') m = both(m, isLoopback(pkt.inbound ? pkt.src : pkt.dst) ? 'yes' : 'no')
      else m = both(m, 'maybe')
    } else if (k !== '--comment') m = both(m, 'maybe')
  }
  return { match: m, target }
}

// 'accept', 'drop' or 'unknown' for the packet walked through `rules` (one chain, in order).
export function walkChain(rules, policy, pkt) {
  for (const r of rules) {
    const { match, target } = matchRule(r.spec, pkt)
    if (match === 'no' || PASS_THROUGH.includes(target) || target === '') continue
    if (match === 'maybe') return 'unknown'
    if (target === 'ACCEPT') return 'accept'
    if (target === 'DROP' || target === 'REJECT') return 'drop'
    if (target === 'RETURN') break
    return 'unknown'
  }
  if (policy === 'ACCEPT') return 'accept'
  return policy === 'DROP' || policy === 'REJECT' ? 'drop' : 'unknown'
}

// The live connection uses this tool's address family (or it is not known which).
export function iptablesFamilyMatters(v6, conn) {
  return !conn.client || ipFamily(conn.client) === (v6 ? 6 : 4)
}

// The packets ('new', 'live') that get through `chain` now and no longer would with `rules`
// and `policy` in its place. A packet whose fate was unknown counts as lost once it is dropped.
export function iptablesLostPackets(state, chain, rules, policy, conn) {
  if (!iptablesFamilyMatters(state.v6, conn)) return []
  const now = chainRules(state.rules, chain)
  return sshPackets(chain, conn)
    .filter((p) => {
      const before = walkChain(now, state.policies[chain], p)
      const after = walkChain(rules, policy, p)
      return after !== 'accept' && (before === 'accept' || (before === 'unknown' && after === 'drop'))
    })
    .map((p) => p.kind)
}

export function iptablesDeleteLoses(state, rule, conn) {
  const rest = chainRules(state.rules, rule.chain).filter((r) => r.pos !== rule.pos)
  return iptablesLostPackets(state, rule.chain, rest, state.policies[rule.chain], conn)
}

export function iptablesPolicyLoses(state, chain, target, conn) {
  return iptablesLostPackets(state, chain, chainRules(state.rules, chain), target, conn)
}

// The add-rule form's values (as iptablesAddRule writes them) placed first or last.
export function iptablesAddLoses(state, v, conn) {
  const parts = []
  if (v.proto !== 'all') parts.push('-p', v.proto)
  const source = String(v.source || '').trim()
  if (source) parts.push('-s', source)
  const port = String(v.port || '').trim()
  if (port && (v.proto === 'tcp' || v.proto === 'udp')) parts.push('--dport', port)
  parts.push('-j', v.target)
  const added = { chain: v.chain, spec: parts.join(' ') }
  const now = chainRules(state.rules, v.chain)
  const rules = v.pos === 'I' ? [added, ...now] : [...now, added]
  return iptablesLostPackets(state, v.chain, rules, state.policies[v.chain], conn)
}

// The rule the guard adds (iptablesSshRule: the SSH port, any state) as a chain row.
export function guardRow(chain, port) {
  return { chain, spec: `-p tcp -m tcp ${chain === 'INPUT' ? '--dport' : '--sport'} ${port} -j ACCEPT` }
}

// In words, for the question: what the change would cut.
export function describeLoss(kinds, port) {
  const parts = []
  if (kinds.includes('live')) parts.push('this connection')
  if (kinds.includes('new')) parts.push(`new logins on port ${port}`)
  return parts.join(' and ')
}
