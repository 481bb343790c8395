// What the three tables show: filters and sorting, kept out of the views.

export const MAX_ROWS = 400

export function shownProcesses(list, { hideKernel, filter, sortKey, sortDir }) {
  let rows = hideKernel ? list.filter((p) => !p.kernel) : list.slice()
  const f = filter.trim().toLowerCase()
  if (f) {
    rows = rows.filter(
      (p) => String(p.pid) === f || p.args.toLowerCase().includes(f) || p.user.toLowerCase().includes(f),
    )
  }
  const dir = sortDir === 'asc' ? 1 : -1
  rows.sort((a, b) => {
    const x = a[sortKey]
    const y = b[sortKey]
    const c = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y))
    return c * dir
  })
  return rows.slice(0, MAX_ROWS)
}

// A click on a column header: the sorted column flips; another column starts
// descending when it holds numbers, else ascending.
export function nextSort(current, key, first) {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' }
  return { key, dir: first && typeof first[key] === 'number' ? 'desc' : 'asc' }
}

export function shownServices(list, which, filter) {
  const keep = {
    all: () => true,
    running: (s) => s.sub === 'running',
    failed: (s) => s.active === 'failed',
    enabled: (s) => s.enabled === 'enabled',
  }[which] || (() => true)
  const f = filter.trim().toLowerCase()
  return list.filter(
    (s) => keep(s) && (!f || s.unit.toLowerCase().includes(f) || s.description.toLowerCase().includes(f)),
  )
}

export function failedCount(list) {
  return list.filter((s) => s.active === 'failed').length
}

export function shownPorts(list, filter) {
  const f = filter.trim().toLowerCase()
  if (!f) return list
  return list.filter((p) => p.port.includes(f) || p.local.toLowerCase().includes(f) || p.process.toLowerCase().includes(f))
}
