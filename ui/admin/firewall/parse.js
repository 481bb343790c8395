// Parsers of what ufw, firewall-cmd and iptables print. Pure functions over text; the load
// scripts in scripts.js produce that text.

const BACKENDS = [
  ['ufw', 'ufw'],
  ['firewall-cmd', 'firewalld'],
  ['iptables', 'iptables'],
]

// The backends named in the detection output, in the fixed order ufw, firewalld, iptables.
export function parseDetect(out) {
  const names = new Set(String(out).split('\n').map((l) => l.trim()))
  return BACKENDS.filter(([tool]) => names.has(tool)).map(([, id]) => id)
}

// $SSH_CONNECTION is "client-address client-port server-address server-port". Empty when the
// variable was not set; `port` is then null.
export function parseConnection(out) {
  const f = String(out).trim().split(/\s+/)
  if (f.length < 4 || !/^\d+$/.test(f[3]) || !/^\d+$/.test(f[1])) {
    return { client: '', clientPort: null, server: '', port: null }
  }
  return { client: f[0], clientPort: Number(f[1]), server: f[2], port: Number(f[3]) }
}

// Splits text at lines "==NAME" into {'': head, NAME: body, ...}.
export function splitSections(text) {
  const out = { '': '' }
  let name = ''
  for (const line of String(text).split('\n')) {
    const m = /^==(\w+)\s*$/.exec(line)
    if (m) {
      name = m[1]
      out[name] = ''
    } else {
      out[name] += line + '\n'
    }
  }
  return out
}

function fieldAfter(text, name) {
  const m = new RegExp('^' + name + ':\\s*(.*)$', 'm').exec(text)
  return m ? m[1].trim() : ''
}

const UFW_RULE = /^\[\s*(\d+)\]\s+(.+?)\s{2,}(ALLOW|DENY|REJECT|LIMIT)(?:\s+(IN|OUT|FWD))?\s+(.+?)\s*$/

// One line of `ufw status numbered`, or null. `text` is the line after its "[ N] " with trailing
// blanks removed: the form the delete script compares against.
export function parseUfwRuleLine(line) {
  const m = UFW_RULE.exec(line)
  if (!m) return null
  let from = m[5].trim()
  let comment = ''
  const hash = from.indexOf('#')
  if (hash >= 0) {
    comment = from.slice(hash + 1).trim()
    from = from.slice(0, hash).trim()
  }
  return {
    num: Number(m[1]),
    to: m[2].trim(),
    action: m[3],
    dir: m[4] || 'IN',
    from,
    comment,
    text: line.replace(/^\[\s*\d+\] /, '').trimEnd(),
  }
}

// The load output: verbose status, then the sections NUM (numbered status), V4 and V6 (the rule
// tuples of user.rules and user6.rules) and ADDED (`ufw show added`).
export function parseUfw(out) {
  const s = splitSections(out)
  const verbose = s['']
  const tuples = (text) => (text || '').split('\n').map(parseUfwTuple).filter(Boolean)
  return {
    active: /Status:\s+active\b/.test(verbose),
    defaults: fieldAfter(verbose, 'Default'),
    logging: fieldAfter(verbose, 'Logging'),
    rules: (s.NUM || '').split('\n').map(parseUfwRuleLine).filter(Boolean),
    added: (s.ADDED || '')
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l.startsWith('ufw ')),
    tuples: s.V4 === undefined || s.V6 === undefined ? null : { 4: tuples(s.V4), 6: tuples(s.V6) },
  }
}

// A rule as ufw stores it for one address family, e.g.
// "### tuple ### allow tcp 22 0.0.0.0/0 any 0.0.0.0/0 OpenSSH - in comment=...":
// action, protocol, destination port and address, source port and address, optionally the
// destination and source applications, then the direction (with "_IFACE" for an interface).
// `ufw show added` cannot tell a rule whose IPv4 copy was deleted from one that has both.
export function parseUfwTuple(line) {
  const m = /^### tuple ### (.*)$/.exec(String(line).trim())
  if (!m) return null
  const f = m[1].split(' ').filter((w) => w && !w.startsWith('comment='))
  if (f.length !== 7 && f.length !== 9) return null
  return {
    action: f[0],
    proto: f[1],
    dport: f[2],
    dst: f[3],
    sport: f[4],
    src: f[5],
    dapp: f.length === 9 ? decodeURIComponent(f[6]) : '',
    dir: f[f.length - 1],
  }
}

const UFW_POLICIES = ['allow', 'deny', 'reject']

// The current policy per direction from the "Default:" text, e.g.
// "deny (incoming), allow (outgoing), disabled (routed)". A disabled routed policy is offered as deny.
export function parseUfwDefaults(defaults) {
  const out = { incoming: 'deny', outgoing: 'allow', routed: 'deny' }
  for (const m of String(defaults || '').matchAll(/(\w+) \((incoming|outgoing|routed)\)/g)) {
    if (UFW_POLICIES.includes(m[1])) out[m[2]] = m[1]
  }
  return out
}

// The words of a line of `ufw show added`, read as ufw wrote it: words separated by blanks,
// single quotes around words holding blanks. Anything else a shell would interpret (double
// quotes, backslashes, $, backquotes...) makes the line unreadable: null.
export function ufwWords(line) {
  const words = []
  let cur = null
  let quoted = false
  for (const ch of String(line)) {
    if (quoted) {
      if (ch === "'") quoted = false
      else cur += ch
    } else if (ch === "'") {
      quoted = true
      cur = cur ?? ''
    } else if (ch === ' ') {
      if (cur !== null) words.push(cur)
      cur = null
    } else if (/[A-Za-z0-9_.,:/()+@#=-]/.test(ch)) {
      cur = (cur ?? '') + ch
    } else {
      return null
    }
  }
  if (quoted) return null
  if (cur !== null) words.push(cur)
  return words
}

const UFW_ACTIONS = ['allow', 'deny', 'reject', 'limit']

// The parts of an added rule line ("ufw allow from 10.0.0.0/8 to any port 22 proto tcp"), or null
// when it is not in a form read here.
export function parseUfwAdded(line) {
  const w = ufwWords(line)
  if (!w || w[0] !== 'ufw') return null
  let i = 1
  const r = { route: false, action: '', dir: '', iface: '', proto: '', from: '', fromPort: '', to: '', toPort: '', app: '', comment: '' }
  if (w[i] === 'route') {
    // routed traffic never reaches this server's own services: only marked, not read further
    r.route = true
    r.action = w[i + 1] || ''
    return r
  }
  if (!UFW_ACTIONS.includes(w[i])) return null
  r.action = w[i++]
  if (w[i] === 'log' || w[i] === 'log-all') i++
  if (w[i] === 'in' || w[i] === 'out') {
    r.dir = w[i++]
    if (w[i] === 'on') {
      r.iface = w[i + 1] || ''
      i += 2
    }
  }
  // the short form: a port or an application name
  if (i < w.length && !['proto', 'from', 'to', 'comment', 'in', 'out'].includes(w[i])) {
    const m = /^([\d,:]+)(?:\/(tcp|udp))?$/.exec(w[i])
    if (m) {
      r.toPort = m[1]
      r.proto = m[2] || ''
    } else {
      r.app = w[i]
    }
    i++
  }
  let side = ''
  while (i < w.length) {
    const k = w[i]
    const v = w[i + 1]
    if (v === undefined) return null
    if (k === 'proto') r.proto = v
    else if (k === 'from' || k === 'to') {
      side = k
      r[k] = v
    } else if (k === 'port' && side) r[side + 'Port'] = v
    else if (k === 'app' && side === 'to') r.app = v
    else if (k === 'app' && side === 'from') r.fromApp = v
    else if (k === 'comment') r.comment = v
    else return null
    i += 2
  }
  return r
}

// --- firewalld ---

export function parseFirewalldState(out) {
  const lines = String(out).trim().split('\n')
  return {
    running: (lines[0] || '').trim() === 'running',
    enabled: (lines[1] || '').trim(),
  }
}

function words(text) {
  return String(text || '').split(/\s+/).filter(Boolean)
}

// Output of the zones script: zone names, "==DEFAULT", the default zone, "==ACTIVE" and the
// active zones (each name on a line of its own, its details indented below it).
export function parseFirewalldZones(out) {
  const s = splitSections(out)
  return {
    zones: words(s['']),
    defaultZone: (s.DEFAULT || '').trim(),
    active: (s.ACTIVE || '')
      .split('\n')
      .filter((l) => l && !/^\s/.test(l))
      .map((l) => l.trim())
      .join(' '),
  }
}

export function parseFirewalldZone(out) {
  const text = String(out)
  const field = (name) => {
    const m = new RegExp('^\\s*' + name + ':(.*)$', 'm').exec(text)
    return m ? m[1].trim() : ''
  }
  const i = text.indexOf('rich rules:')
  return {
    services: words(field('services')),
    ports: words(field('ports')),
    sources: words(field('sources')),
    interfaces: words(field('interfaces')),
    target: field('target'),
    rich:
      i < 0
        ? []
        : text
            .slice(i + 'rich rules:'.length)
            .split('\n')
            .map((l) => l.trim())
            .filter(Boolean),
  }
}

export function parseFirewalldServices(out) {
  return words(out)
}

// --- iptables ---

// `iptables -S`: policies, rules (chain, spec, raw line) and the chains to show, without
// repeats: those with a policy, then those that occur in rules.
export function parseIptablesS(out) {
  const policies = {}
  const rules = []
  for (const line of String(out).split('\n')) {
    let m = /^-P (\S+) (\S+)\s*$/.exec(line)
    if (m) {
      policies[m[1]] = m[2]
      continue
    }
    m = /^-A (\S+) (.*)$/.exec(line)
    if (m) rules.push({ chain: m[1], spec: m[2], raw: line })
  }
  const chains = [...new Set([...Object.keys(policies), ...rules.map((r) => r.chain)])]
  return { policies, rules, chains }
}

// The words of a rule spec as iptables prints it: double quotes around words with blanks,
// backslash escapes inside them. For reading only; the text never goes back to a shell.
export function iptablesWords(spec) {
  const out = []
  let cur = null
  let quoted = false
  const s = String(spec)
  for (let i = 0; i < s.length; i++) {
    const ch = s[i]
    if (quoted) {
      if (ch === '\\' && i + 1 < s.length) cur += s[++i]
      else if (ch === '"') quoted = false
      else cur += ch
    } else if (ch === '"') {
      quoted = true
      cur = cur ?? ''
    } else if (/\s/.test(ch)) {
      if (cur !== null) out.push(cur)
      cur = null
    } else {
      cur = (cur ?? '') + ch
    }
  }
  if (cur !== null) out.push(cur)
  return out
}

// The rows of one chain with their position in the chain (1-based), which `-D CHAIN N` uses.
export function chainRules(rules, chain) {
  return rules.filter((r) => r.chain === chain).map((r, i) => ({ ...r, pos: i + 1 }))
}
