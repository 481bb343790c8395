// Parsers of the Web server page's probes.
import { section, splitSections } from '../common/sections.js'

// The port of one listen value: "80", "[::]:443", "127.0.0.1:8080" or an
// address alone (nginx then listens on 80); null for a unix socket.
function listenPort(value) {
  const v = value.replace(/;$/, '')
  if (v.startsWith('unix:')) return null
  const m = /(?:^|:)(\d+)$/.exec(v)
  if (m) return Number(m[1])
  return 80
}

// nginx: "listen 80 default_server;" lines.
function nginxPorts(lines) {
  return lines
    .map((l) => l.replace(/^[\s;{]+/, '').split(/\s+/))
    .filter((w) => w[0] === 'listen' && w[1])
    .map((w) => listenPort(w[1]))
}

// Apache: Listen lines inside <IfModule> sections; a section counts when its
// module is loaded ("ssl_module" or "mod_ssl.c"), or not loaded after "!".
function apachePorts(lines, moduleLines) {
  const loaded = new Set(moduleLines.map((l) => /^\s*(\S+_module)\s/.exec(l)?.[1]).filter(Boolean))
  const moduleName = (m) => (/^mod_(.+)\.c$/.exec(m) ? /^mod_(.+)\.c$/.exec(m)[1] + '_module' : m)
  const open = []
  const ports = []
  for (const raw of lines) {
    const l = raw.trim()
    const start = /^<IfModule\s+(!?)([^>\s]+)\s*>/i.exec(l)
    if (start) {
      open.push(loaded.has(moduleName(start[2])) !== (start[1] === '!'))
      continue
    }
    if (/^<\/IfModule/i.test(l)) {
      open.pop()
      continue
    }
    const listen = /^Listen\s+(\S+)/i.exec(l)
    if (listen && open.every(Boolean)) ports.push(listenPort(listen[1]))
  }
  return ports
}

// The listening sockets of "ss -tlnpH" (or netstat -tlnp): port and the
// names of the programs holding it.
export function parseSockets(lines) {
  const out = []
  for (const line of lines) {
    const w = line.trim().split(/\s+/)
    const port = /:(\d+)$/.exec(w[3] || '')
    if (!port) continue
    const names = [...line.matchAll(/\("([^"]+)",pid=/g)].map((m) => m[1])
    const netstat = /\s\d+\/([^\s:]+)/.exec(line)
    if (!names.length && netstat) names.push(netstat[1])
    out.push({ port: Number(port[1]), names })
  }
  return out
}

// The ports the server's configuration listens on that another program
// holds: [{port, holders}]. A port held by the server itself is its own.
export function busyPorts(kind, text, own) {
  const sec = splitSections(text)
  if (!sec.has('listen') || !sec.has('sockets')) throw new Error('Unexpected port check output')
  const listen = section(sec, 'listen')
  const ports = kind === 'apache' ? apachePorts(listen, section(sec, 'modules')) : nginxPorts(listen)
  const sockets = parseSockets(section(sec, 'sockets'))
  const busy = []
  for (const port of [...new Set(ports.filter((p) => p !== null))].sort((a, b) => a - b)) {
    const holders = [...new Set(sockets.filter((s) => s.port === port).flatMap((s) => s.names))]
    const others = holders.filter((n) => !own.includes(n))
    const foreign = sockets.some((s) => s.port === port && !s.names.some((n) => own.includes(n)))
    if (foreign) busy.push({ port, holders: others.length ? others : ['another program'] })
  }
  return busy
}
