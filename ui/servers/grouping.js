// The server list as Home shows it: filtered by the filter text, grouped by
// group name in the store's order, named groups sorted, ungrouped last.
// Each group: { name: text or null, servers: [...] }.
export function groupServers(servers, filter) {
  const f = filter.toLowerCase()
  const matches = (s) =>
    !f || [s.name, s.host, s.username, s.group || ''].join(' ').toLowerCase().includes(f)

  const groups = new Map()
  for (const s of servers) {
    if (!matches(s)) continue
    const name = s.group ? s.group : null
    if (!groups.has(name)) groups.set(name, { name, servers: [] })
    groups.get(name).servers.push(s)
  }
  return [...groups.values()].sort((a, b) => {
    if (a.name === null) return b.name === null ? 0 : 1
    if (b.name === null) return -1
    return a.name.localeCompare(b.name)
  })
}

export function serverAddress(s) {
  return `${s.username}@${s.host}` + (s.port === 22 ? '' : `:${s.port}`)
}

export const AUTH_LABELS = { password: 'Password', key: 'SSH key', agent: 'SSH agent' }
