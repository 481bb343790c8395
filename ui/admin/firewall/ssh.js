// Would a firewall change cut the SSH connection the app runs on? `conn` is what
// parseConnection read from $SSH_CONNECTION (client address and port, server address, SSH port).
// Every test errs towards "not allowed": a false "allowed" can lock the user out, a false
// "not allowed" only costs a question.
import { parseUfwAdded } from './parse.js'
import { ipFamily, netCovers } from './net.js'

// "22", "20:30", "20-30", "22,80,443": does the list hold `port`?
export function portSpecCovers(spec, port) {
  if (port === null || port === undefined) return false
  return String(spec)
    .split(',')
    .some((item) => {
      const m = /^(\d+)(?:[:-](\d+))?$/.exec(item.trim())
      if (!m) return false
      const lo = Number(m[1])
      const hi = m[2] === undefined ? lo : Number(m[2])
      return port >= lo && port <= hi
    })
}

// ufw's own application profiles for SSH open port 22 only.
function isSshApp(name, port) {
  return /^(openssh|ssh)$/i.test(name) && port === 22
}

// A source ("Anywhere", "Anywhere (v6)", "any", empty, an address or network) that covers the
// client. An unknown client is covered by "anywhere" alone.
function sourceCovers(source, v6, client) {
  if (/^(anywhere|any|)$/i.test(source)) {
    if (!client) return true
    return ipFamily(client) === (v6 ? 6 : 4)
  }
  return !!client && netCovers(source, client)
}

// A numbered ufw rule that lets the client reach the SSH port.
export function ufwRuleAllowsSsh(rule, conn) {
  if (!['ALLOW', 'LIMIT'].includes(rule.action) || rule.dir !== 'IN') return false
  let to = rule.to
  let v6 = false
  const tail = /^(.*?) \(v6\)$/.exec(to)
  if (tail) {
    to = tail[1]
    v6 = true
  }
  let from = rule.from
  if (/ \(v6\)$/.test(from)) {
    from = from.slice(0, -5)
    v6 = true
  }
  const port = /^([\d,:]+)(?:\/(tcp|udp))?$/.exec(to)
  const toOk = port ? port[2] !== 'udp' && portSpecCovers(port[1], conn.port) : isSshApp(to, conn.port)
  if (!toOk) return false
  if (!/^anywhere$/i.test(from)) v6 = ipFamily(from) === 6
  return sourceCovers(from, v6, conn.client)
}

// A line of `ufw show added` that lets the client reach the SSH port.
export function ufwAddedAllowsSsh(line, conn) {
  const r = parseUfwAdded(line)
  if (!r || r.route || !['allow', 'limit'].includes(r.action)) return false
  if (r.dir === 'out' || r.iface || r.fromPort || r.fromApp) return false
  if (r.proto && r.proto !== 'tcp') return false
  if (r.to && r.to !== 'any') return false
  const toOk = r.app ? isSshApp(r.app, conn.port) : !!r.toPort && portSpecCovers(r.toPort, conn.port)
  if (!toOk) return false
  if (!r.from || r.from === 'any') return true
  return !!conn.client && netCovers(r.from, conn.client)
}

// A stored rule (parseUfwTuple) of the client's address family that lets the client in.
export function ufwTupleAllowsSsh(t, conn) {
  if (!/^(allow|limit)(_log(-all)?)?$/.test(t.action) || t.dir !== 'in') return false
  if (t.proto !== 'tcp' && t.proto !== 'any') return false
  if (t.sport !== 'any' || !/^(0\.0\.0\.0|::)\/0$/.test(t.dst)) return false
  if (!portSpecCovers(t.dport, conn.port)) return false
  if (/^(0\.0\.0\.0|::)\/0$/.test(t.src)) return true
  return !!conn.client && netCovers(t.src, conn.client)
}

// Numbered rules count while ufw runs; otherwise the stored rules of the client's family, or,
// without those, the added lines.
export function ufwSshAllowed(state, conn) {
  if (state.rules.some((r) => ufwRuleAllowsSsh(r, conn))) return true
  if (state.tuples) {
    const fam = ipFamily(conn.client)
    const list = fam ? state.tuples[fam] : [...state.tuples[4], ...state.tuples[6]]
    return list.some((t) => ufwTupleAllowsSsh(t, conn))
  }
  return state.added.some((l) => ufwAddedAllowsSsh(l, conn))
}

// Deleting this numbered rule while ufw is active leaves no rule that lets the client in.
export function ufwDeleteLosesSsh(state, rule, conn) {
  if (!state.active || !ufwRuleAllowsSsh(rule, conn)) return false
  return !state.rules.some((r) => r.num !== rule.num && ufwRuleAllowsSsh(r, conn))
}

// The rule is the one the guard would add (port/tcp allowed from anywhere): adding it first
// cannot keep SSH open.
export function ufwRuleIsGuard(rule, port) {
  return rule.action === 'ALLOW' && rule.dir === 'IN' && rule.to.replace(/ \(v6\)$/, '') === port + '/tcp' &&
    /^anywhere( \(v6\))?$/i.test(rule.from)
}

// The add-rule form's values would drop or reject the live connection (incoming: the SSH port
// from the client; outgoing: the client's port from the server).
export function ufwAddBlocksSsh(v, conn) {
  if (!['deny', 'reject'].includes(v.action)) return false
  if (!['tcp', 'any', ''].includes(v.proto || '')) return false
  const port = String(v.port || '').trim()
  const from = String(v.from || '').trim()
  if (v.dir === 'out') {
    return (!port || portSpecCovers(port, conn.clientPort)) && coversEither(from, conn.server)
  }
  return (!port || portSpecCovers(port, conn.port)) && coversEither(from, conn.client)
}

function coversEither(source, addr) {
  if (/^(any|)$/i.test(source)) return true
  return !addr || netCovers(source, addr)
}

// --- firewalld ---

// The zone's own settings let anyone reach the SSH port (rich rules are not read).
export function zoneAllowsSsh(zone, port) {
  if (zone.target === 'ACCEPT') return true
  if (port === 22 && zone.services.includes('ssh')) return true
  return zone.ports.some((p) => {
    const m = /^([\d-]+)\/tcp$/.exec(p)
    return !!m && portSpecCovers(m[1], port)
  })
}

// Removing the chip (kind service, port or source) takes SSH away from the zone.
export function zoneRemovalLosesSsh(zone, kind, value, port) {
  if (!zoneAllowsSsh(zone, port)) return false
  const after = { ...zone }
  if (kind === 'service') after.services = zone.services.filter((s) => s !== value)
  else if (kind === 'port') after.ports = zone.ports.filter((p) => p !== value)
  else return false
  return !zoneAllowsSsh(after, port)
}
