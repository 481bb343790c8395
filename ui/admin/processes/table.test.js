import { describe, expect, it } from 'vitest'
import { parseProcesses, parseServices, parsePorts } from './parse.js'
import { fixture as read } from '../common/fixture.js'
import { shownProcesses, nextSort, shownServices, failedCount, shownPorts, MAX_ROWS } from './table.js'

const fixture = (name) => read(import.meta.url, name)
const procs = [
  ...parseProcesses(fixture('debian12-ps.txt')).entries,
  ...parseProcesses(fixture('debian12-ps-kernel.txt')).entries,
]
const opts = (o) => ({ hideKernel: true, filter: '', sortKey: 'cpu', sortDir: 'desc', ...o })

describe('process table', () => {
  it('hides kernel threads unless asked', () => {
    expect(shownProcesses(procs, opts()).some((p) => p.kernel)).toBe(false)
    const all = shownProcesses(procs, opts({ hideKernel: false }))
    expect(all.find((p) => p.pid === 3).name).toBe('[pool_workqueue_release]')
  })

  it('the filter "1" keeps pid 1 exactly and every command or user holding "1"', () => {
    const rows = shownProcesses(procs, opts({ filter: '1' }))
    expect(rows.some((p) => p.pid === 1)).toBe(true)
    for (const p of rows) expect(p.pid === 1 || p.args.includes('1') || p.user.includes('1')).toBe(true)
    // pid 17 (journald) has no "1" in its command or user: pids match only exactly
    expect(rows.some((p) => p.pid === 17)).toBe(false)
    const byName = shownProcesses(procs, opts({ filter: 'QVFIX' }))
    expect(byName.filter((p) => p.user === 'qvfix')).toHaveLength(2)
    expect(byName.every((p) => p.user === 'qvfix' || p.args.includes('qvfix'))).toBe(true)
  })

  it.each([
    ['cpu', 'desc', (a, b) => a.cpu >= b.cpu],
    ['rss', 'asc', (a, b) => a.rss <= b.rss],
    ['name', 'asc', (a, b) => a.name.localeCompare(b.name) <= 0],
    ['user', 'desc', (a, b) => a.user.localeCompare(b.user) >= 0],
  ])('sorts by %s %s', (sortKey, sortDir, ordered) => {
    const rows = shownProcesses(procs, opts({ sortKey, sortDir, hideKernel: false }))
    for (let i = 1; i < rows.length; i++) expect(ordered(rows[i - 1], rows[i])).toBe(true)
  })

  it('shows at most 400 rows', () => {
    const many = Array.from({ length: 450 }, (_, i) => ({ ...procs[0], pid: i + 10 }))
    expect(shownProcesses(many, opts())).toHaveLength(MAX_ROWS)
  })

  it('a new column starts descending for numbers, ascending for text; the same column flips', () => {
    const first = procs[0]
    expect(nextSort({ key: 'cpu', dir: 'desc' }, 'name', first)).toEqual({ key: 'name', dir: 'asc' })
    expect(nextSort({ key: 'name', dir: 'asc' }, 'mem', first)).toEqual({ key: 'mem', dir: 'desc' })
    expect(nextSort({ key: 'cpu', dir: 'desc' }, 'cpu', first)).toEqual({ key: 'cpu', dir: 'asc' })
    expect(nextSort({ key: 'cpu', dir: 'asc' }, 'cpu', first)).toEqual({ key: 'cpu', dir: 'desc' })
  })
})

describe('service and port tables', () => {
  const services = parseServices(fixture('debian12-services.txt'))

  it.each([
    ['all', '', (s) => true],
    ['running', '', (s) => s.sub === 'running'],
    ['failed', '', (s) => s.active === 'failed'],
    ['enabled', '', (s) => s.enabled === 'enabled'],
    ['all', 'SECURE SHELL', (s) => s.unit === 'ssh.service'],
    ['running', 'cron', (s) => s.unit === 'cron.service'],
  ])('%s with filter %j', (which, filter, want) => {
    const rows = shownServices(services, which, filter)
    expect(rows.length).toBeGreaterThan(0)
    expect(rows).toEqual(services.filter(want))
  })

  it('counts failed units', () => {
    expect(failedCount(services)).toBe(1)
  })

  it('filters ports by port, address or process name', () => {
    const ports = parsePorts(fixture('debian12-ss.txt'))
    expect(shownPorts(ports, '808').map((p) => p.port)).toEqual(['8080'])
    expect(shownPorts(ports, '[::]').map((p) => p.process)).toEqual(['sshd'])
    expect(shownPorts(ports, 'PERL').map((p) => p.pid)).toEqual(['120', '123'])
    expect(shownPorts(ports, '')).toBe(ports)
  })
})
