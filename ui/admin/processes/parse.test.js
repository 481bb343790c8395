import { describe, expect, it } from 'vitest'
import { parseProcesses, parseProcessLine, parseServices, parsePorts } from './parse.js'
import { fixture as read } from '../common/fixture.js'

const fixture = (name) => read(import.meta.url, name)

describe('parseProcesses', () => {
  it('reads the load line and every ps line of the etimes form', () => {
    const r = parseProcesses(fixture('debian12-ps.txt'))
    expect(r.load).toBe('59.26  38.05  18.34')
    expect(r.entries).toHaveLength(15)
    const sleep = r.entries.find((p) => p.args === 'sleep 4242')
    expect(sleep).toEqual({
      pid: 210, ppid: 1, user: 'qvfix', cpu: 0.8, mem: 0, rss: 2092 * 1024, stat: 'S',
      etime: 1, args: 'sleep 4242', name: 'sleep', kernel: false,
    })
    const bus = r.entries.find((p) => p.pid === 31)
    expect(bus.user).toBe('messagebus')
    expect(bus.name).toBe('dbus-daemon')
    expect(r.entries.find((p) => p.pid === 35).name).toBe('sshd:')
    expect(r.entries.find((p) => p.pid === 67).name).toBe('(sd-pam)')
    expect(r.entries.every((p) => !p.kernel)).toBe(true)
  })

  it('gives uptime 0 for the fallback form and keeps its truncated user names', () => {
    const r = parseProcesses(fixture('debian12-ps-fallback.txt'))
    expect(r.entries.length).toBeGreaterThan(10)
    expect(r.entries.every((p) => p.etime === 0)).toBe(true)
    expect(r.entries.find((p) => p.pid === 31).user).toBe('message+')
  })

  it('marks kernel threads by ppid 2, pid 2 or a bracketed command', () => {
    const r = parseProcesses(fixture('debian12-ps-kernel.txt'))
    const k = r.entries.filter((p) => p.kernel)
    expect(k.map((p) => p.pid)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15])
    expect(k.find((p) => p.pid === 4).name).toBe('[kworker/R-rcu_gp]')
    expect(r.entries.find((p) => p.args === 'sleep 4243').kernel).toBe(false)
    // a bracketed command alone is enough, whatever the parent
    expect(parseProcessLine('  900   1 root 0.0 0.0 0 S 5 [odd]').kernel).toBe(true)
  })

  it('skips lines that do not fit and reads a first word without a file name', () => {
    expect(parseProcessLine('garbage')).toBeNull()
    expect(parseProcessLine('12 1 root x 0.0 0 S 5 a')).toBeNull()
    expect(parseProcessLine('12 1 root 0.0 0.0 0 S 5 /usr/bin/ -x').name).toBe('/usr/bin/')
  })
})

describe('parseServices', () => {
  it('joins units with their unit files, adds file-only units and skips templates', () => {
    const list = parseServices(fixture('debian12-services.txt'))
    const by = Object.fromEntries(list.map((s) => [s.unit, s]))
    expect(by['ssh.service']).toEqual({
      unit: 'ssh.service', load: 'loaded', active: 'active', sub: 'running',
      description: 'OpenBSD Secure Shell server', enabled: 'enabled',
    })
    expect(by['qvbroken.service']).toMatchObject({ active: 'failed', sub: 'failed', enabled: 'static' })
    // enabled but never loaded: listed as dead, from its unit file alone
    expect(by['cryptdisks.service']).toEqual({
      unit: 'cryptdisks.service', load: '', active: 'inactive', sub: 'dead', description: '', enabled: 'masked',
    })
    expect(by['auditd.service']).toMatchObject({ load: 'not-found', enabled: '' })
    expect(list.some((s) => s.unit.includes('@') && !by[s.unit].load)).toBe(false)
    expect(by['getty@tty1.service'].load).toBe('loaded')
    const names = list.map((s) => s.unit)
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)))
  })

  it('drops the mark that systemctl puts before failed and missing units', () => {
    const marked = parseServices(fixture('debian12-services-marked.txt'))
    const plain = parseServices(fixture('debian12-services.txt'))
    for (const unit of ['qvbroken.service', 'auditd.service', 'ssh.service']) {
      expect(marked.find((s) => s.unit === unit)).toEqual(plain.find((s) => s.unit === unit))
    }
    expect(marked.some((s) => !s.unit.endsWith('.service'))).toBe(false)
  })
})

describe('parsePorts', () => {
  it('reads ss lines, with and without a process', () => {
    expect(parsePorts(fixture('debian12-ss-unprivileged.txt'))).toEqual([
      { proto: 'tcp', local: '0.0.0.0', port: '22', process: '', pid: '' },
      { proto: 'tcp', local: '[::]', port: '22', process: '', pid: '' },
      { proto: 'udp', local: '0.0.0.0', port: '5353', process: '', pid: '' },
      { proto: 'tcp', local: '0.0.0.0', port: '8080', process: 'perl', pid: '123' },
    ])
    expect(parsePorts(fixture('debian12-ss.txt')).find((p) => p.local === '[::]')).toEqual({
      proto: 'tcp', local: '[::]', port: '22', process: 'sshd', pid: '35',
    })
  })

  it('reads netstat lines without their header', () => {
    const text = fixture('debian12-netstat.txt').split('\n').slice(2).join('\n')
    expect(parsePorts(text)).toEqual([
      { proto: 'tcp', local: '0.0.0.0', port: '22', process: 'sshd:', pid: '35' },
      { proto: 'tcp6', local: '::', port: '22', process: 'sshd:', pid: '35' },
      { proto: 'udp', local: '0.0.0.0', port: '5353', process: 'perl', pid: '120' },
      { proto: 'tcp', local: '0.0.0.0', port: '8080', process: 'perl', pid: '123' },
    ])
  })
})
