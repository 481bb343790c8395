// IPv4 and IPv6 addresses and networks, as far as the firewall pages need them: does a rule's
// source (an address or network) cover the address the SSH client connects from?

function parseV4(text) {
  const parts = text.split('.')
  if (parts.length !== 4) return null
  let n = 0n
  for (const p of parts) {
    if (!/^\d{1,3}$/.test(p) || Number(p) > 255) return null
    n = (n << 8n) | BigInt(p)
  }
  return n
}

function parseV6(text) {
  let s = text
  // an embedded IPv4 tail (::ffff:10.0.0.1) stands for the last two groups
  const v4tail = /(^|:)(\d+\.\d+\.\d+\.\d+)$/.exec(s)
  if (v4tail) {
    const v4 = parseV4(v4tail[2])
    if (v4 === null) return null
    s = s.slice(0, s.length - v4tail[2].length) + (v4 >> 16n).toString(16) + ':' + (v4 & 0xffffn).toString(16)
  }
  const halves = s.split('::')
  if (halves.length > 2) return null
  const groups = (h) => (h === '' ? [] : h.split(':'))
  const head = groups(halves[0])
  const tail = halves.length === 2 ? groups(halves[1]) : []
  const missing = 8 - head.length - tail.length
  if (halves.length === 2 ? missing < 1 : missing !== 0) return null
  let n = 0n
  for (const g of [...head, ...Array(missing).fill('0'), ...tail]) {
    if (!/^[0-9a-fA-F]{1,4}$/.test(g)) return null
    n = (n << 16n) | BigInt('0x' + g)
  }
  return n
}

// {family: 4 | 6, bits, prefix} of an address or network ("10.0.0.0/8", "2001:db8::/32"), or null.
export function parseNet(text) {
  const m = /^([0-9A-Fa-f:.]+)(?:\/(\d{1,3}))?$/.exec(String(text ?? '').trim())
  if (!m) return null
  const family = m[1].includes(':') ? 6 : 4
  const bits = family === 4 ? parseV4(m[1]) : parseV6(m[1])
  if (bits === null) return null
  const width = family === 4 ? 32 : 128
  const prefix = m[2] === undefined ? width : Number(m[2])
  if (prefix > width) return null
  return { family, bits, prefix }
}

export function ipFamily(text) {
  const n = parseNet(text)
  return n ? n.family : null
}

// True when the network `net` (text) holds the address `ip` (text) of the same family.
export function netCovers(net, ip) {
  const a = parseNet(net)
  const b = parseNet(ip)
  if (!a || !b || a.family !== b.family) return false
  const width = a.family === 4 ? 32n : 128n
  const shift = width - BigInt(a.prefix)
  return a.bits >> shift === b.bits >> shift
}
