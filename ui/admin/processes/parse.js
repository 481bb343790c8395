// Parsers for the output of the commands in scripts.js. Pure functions.

const PS_LINE = /^(\d+)\s+(\d+)\s+(\S+)\s+([\d.]+)\s+([\d.]+)\s+(\d+)\s+(\S+)\s+(\S+)\s+(.*)$/

// The name shown in bold: kernel threads keep their bracketed name, other
// processes show the program's file name.
function processName(args, kernel) {
  if (kernel) return args
  const first = args.split(/\s+/)[0]
  const base = first.slice(first.lastIndexOf('/') + 1)
  return base || first
}

export function parseProcessLine(raw) {
  const m = PS_LINE.exec(raw.trim())
  if (!m) return null
  const pid = Number(m[1])
  const ppid = Number(m[2])
  const args = m[9]
  const kernel = ppid === 2 || pid === 2 || /^\[.*\]$/.test(args)
  return {
    pid,
    ppid,
    user: m[3],
    cpu: Number(m[4]),
    mem: Number(m[5]),
    rss: Number(m[6]) * 1024,
    stat: m[7],
    // the fallback form prints [[dd-]hh:]mm:ss, which counts as unknown
    etime: /^\d+$/.test(m[8]) ? Number(m[8]) : 0,
    args,
    name: processName(args, kernel),
    kernel,
  }
}

// "cat /proc/loadavg" then the ps lines.
export function parseProcesses(text) {
  const lines = String(text).split('\n')
  const load = (lines[0] || '').trim().split(/\s+/).slice(0, 3).join('  ')
  const entries = []
  for (const line of lines.slice(1)) {
    const p = parseProcessLine(line)
    if (p) entries.push(p)
  }
  return { load, entries }
}

const UNIT_LINE = /^(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*(.*)$/

export function parseServices(text) {
  const [unitPart, filePart = ''] = String(text).split('==FILES')
  const fileState = new Map()
  for (const line of filePart.split('\n')) {
    const f = line.trim().split(/\s+/)
    if (f.length >= 2 && f[0]) fileState.set(f[0], f[1])
  }
  const units = new Map()
  for (const raw of unitPart.split('\n')) {
    const line = raw.trim().replace(/^●\s*/, '')
    const m = UNIT_LINE.exec(line)
    if (!m) continue
    units.set(m[1], {
      unit: m[1],
      load: m[2],
      active: m[3],
      sub: m[4],
      description: m[5].trim(),
      enabled: fileState.get(m[1]) || '',
    })
  }
  for (const [unit, state] of fileState) {
    if (units.has(unit) || unit.includes('@')) continue
    units.set(unit, { unit, load: '', active: 'inactive', sub: 'dead', description: '', enabled: state })
  }
  return [...units.values()].sort((a, b) => a.unit.localeCompare(b.unit))
}

// ss -tulpnH, or netstat -tulpn without its header lines.
export function parsePorts(text) {
  const out = []
  for (const raw of String(text).split('\n')) {
    const f = raw.trim().split(/\s+/)
    if (f.length < 5) continue
    const at = /^\d+$/.test(f[1]) ? 3 : 4
    const address = f[at]
    const rest = f.slice(at + 1).join(' ')
    let process = ''
    let pid = ''
    const ss = /users:\(\("([^"]*)",pid=(\d+)/.exec(rest)
    const ns = ss ? null : /(?:^|\s)(\d+)\/(\S+)/.exec(rest)
    if (ss) [process, pid] = [ss[1], ss[2]]
    else if (ns) [pid, process] = [ns[1], ns[2]]
    const colon = address.lastIndexOf(':')
    out.push({
      proto: f[0],
      local: colon < 0 ? '' : address.slice(0, colon),
      port: address.slice(colon + 1),
      process,
      pid,
    })
  }
  return out.sort((a, b) => (Number(a.port) || 0) - (Number(b.port) || 0) || a.proto.localeCompare(b.proto))
}
