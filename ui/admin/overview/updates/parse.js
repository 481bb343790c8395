// What `dpkg --audit` reports: one indented line per package that dpkg left
// half done (unpacked, half configured, awaiting triggers ...), under a
// sentence that says which case. Nothing at all when every package is sound.
export function parseDpkgAudit(text) {
  const names = []
  for (const line of String(text || '').split('\n')) {
    const m = /^\s+(\S+)/.exec(line)
    if (m && !names.includes(m[1])) names.push(m[1])
  }
  return names
}
