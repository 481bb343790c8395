import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Overview from './Overview.vue'
import { vitalsProbe, statusProbe } from './scripts.js'
import { ServerSession } from '../../session/ServerSession.js'
import { fixture as readFixture } from '../common/fixture.js'
import { deferred } from '../common/pageTest.js'

const fixture = (name) => readFixture(import.meta.url, name)
const FIRST = fixture('debian12-vitals-1.txt')
const SECOND = fixture('debian12-vitals-2.txt')
const STATUS = fixture('debian12-status-root.txt')
const PROFILE = { id: 's1', name: 'Edge', host: 'edge.example', port: 2222, username: 'root', authMethod: 'agent' }
const SYS = { hostname: 'overview1', osName: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64', pkg: 'apt', systemd: true }

afterEach(() => {
  vi.useRealTimers()
  document.body.innerHTML = ''
})

// `vitals()` answers each vitals run: a text, an {code, stdout, stderr} record, or a promise.
function connectedSession(vitals) {
  const runs = []
  const api = {
    exec: async (connId, cmd, sudo, probe) => {
      if (cmd === statusProbe) return { code: 0, stdout: STATUS, stderr: '' }
      expect(cmd).toBe(vitalsProbe)
      expect(probe).toBe(true) // a tick does not wait for a session slot
      runs.push(cmd)
      const a = await vitals(runs.length)
      return typeof a === 'string' ? { code: 0, stdout: a, stderr: '' } : a
    },
    isConnected: async () => true,
  }
  const s = reactive(new ServerSession(PROFILE, api))
  s.status = 'connected'
  s.info = { isRoot: true, home: '/root', fingerprint: 'SHA256:hostkeyfingerprint' }
  s.sys = SYS
  return { s, runs }
}

const tiles = (w) => w.findAll('.vitals .vital').map((t) => [t.find('.vital-label').text(), t.find('.vital-value').text(), t.find('.vital-detail').text()])
const info = (w, title) => {
  const card = w.findAll('.card-header').find((c) => c.text() === title).element.parentElement
  const wrap = { findAll: (sel) => [...card.querySelectorAll(sel)].map((e) => ({ text: () => e.textContent.trim() })) }
  return rowsOf(wrap)
}
const rowsOf = (card) => {
  const dt = card.findAll('dt').map((d) => d.text())
  return card.findAll('dd').map((d, i) => [dt[i], d.text()])
}

// The page mounts the Quick actions card with every dialog it may open: slow to set up on a busy
// machine.
describe('Overview', { timeout: 30000 }, () => {
  it('shows "…" for CPU first and a percentage five seconds later, with the cards', async () => {
    vi.useFakeTimers()
    const { s, runs } = connectedSession((n) => (n === 1 ? FIRST : SECOND))
    const w = mount(Overview, { props: { session: s, active: true } })
    expect(w.find('.page-header').text()).toContain('Debian GNU/Linux 12 (bookworm), kernel …')
    expect(w.find('.empty .spinner.lg').exists()).toBe(true)
    await flushPromises()
    expect(runs).toHaveLength(1)
    expect(w.find('.page-header').text()).toContain('Debian GNU/Linux 12 (bookworm), kernel 6.18.44-fc-v2771')
    expect(tiles(w)).toEqual([
      ['CPU', '…', '8 cores, load 84.63 76.52 53.27'],
      ['Memory', '77.2%', '18.2 GB of 23.5 GB'],
      ['Swap', 'Off', 'No swap configured'],
      ['Uptime', '30m 14s', '13 processes, 0 sessions'],
    ])
    expect(w.findAll('.vitals .progress')).toHaveLength(2)
    expect(w.find('.vitals').attributes('aria-label')).toBe('Live usage')

    await vi.advanceTimersByTimeAsync(5000)
    expect(runs).toHaveLength(2)
    expect(tiles(w)[0].slice(0, 2)).toEqual(['CPU', '100.0%'])
    expect(w.find('.vitals .progress').classes()).toContain('danger')

    expect(info(w, 'System')).toEqual([
      ['Hostname', 'overview1'], ['Operating system', 'Debian GNU/Linux 12 (bookworm)'], ['Kernel', '6.18.44-fc-v2771'],
      ['Architecture', 'x86_64'], ['Processor', 'AMD EPYC'], ['Package manager', 'apt'], ['Init system', 'systemd'],
      ['Logged in as', 'root (root)'],
    ])
    expect(info(w, 'Network')).toEqual([
      ['IP address', '10.213.5.2'], ['SSH endpoint', 'edge.example:2222'], ['Host key', 'SHA256:hostkeyfingerprint'],
    ])
    const disk = w.findAll('tbody tr').map((r) => r.findAll('td').map((d) => d.text()))
    expect(w.findAll('thead th').map((t) => t.text())).toEqual(['Mount point', 'Device', 'Usage', 'Used', 'Free', 'Size'])
    expect(disk).toEqual([['/run/host/os-release', '/dev/vda', '9%', '22.7 GB', '73.0 GB', '252.0 GB']])
    expect(w.findAll('[data-row]')).toHaveLength(10)
    w.unmount()
  })

  it('ticks only while shown and connected, and stops when destroyed', async () => {
    vi.useFakeTimers()
    const { s, runs } = connectedSession(() => FIRST)
    const w = mount(Overview, { props: { session: s, active: false } })
    await vi.advanceTimersByTimeAsync(20000)
    expect(runs).toHaveLength(0)
    await w.setProps({ active: true })
    await flushPromises()
    expect(runs).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(10000)
    expect(runs).toHaveLength(3)
    s.status = 'disconnected'
    await vi.advanceTimersByTimeAsync(20000)
    expect(runs).toHaveLength(3)
    s.status = 'connected'
    await flushPromises()
    expect(runs).toHaveLength(4)
    await w.setProps({ active: false })
    await vi.advanceTimersByTimeAsync(20000)
    expect(runs).toHaveLength(4)
    await w.setProps({ active: true })
    await flushPromises()
    expect(runs).toHaveLength(5)
    w.unmount()
    await vi.advanceTimersByTimeAsync(20000)
    expect(runs).toHaveLength(5)
  })

  it('skips ticks while a slow refresh runs', async () => {
    vi.useFakeTimers()
    const slow = deferred()
    const { s, runs } = connectedSession((n) => (n === 1 ? slow.promise : SECOND))
    const w = mount(Overview, { props: { session: s, active: true } })
    await vi.advanceTimersByTimeAsync(30000)
    await w.find('.page-header .btn').trigger('click')
    expect(runs).toHaveLength(1)
    slow.resolve(FIRST)
    await flushPromises()
    expect(tiles(w)[0][1]).toBe('…')
    await vi.advanceTimersByTimeAsync(5000)
    expect(runs).toHaveLength(2)
    expect(tiles(w)[0][1]).toBe('100.0%')
    w.unmount()
  })

  it('shows a failed refresh over the last reading and keeps ticking', async () => {
    vi.useFakeTimers()
    const { s, runs } = connectedSession((n) => (n === 2 ? { code: 1, stdout: '', stderr: 'df: /mnt/nfs: Stale file handle\n' } : n === 1 ? FIRST : SECOND))
    const w = mount(Overview, { props: { session: s, active: true } })
    await flushPromises()
    expect(w.find('.alert').exists()).toBe(false)
    await vi.advanceTimersByTimeAsync(5000)
    expect(w.find('.alert.danger').text()).toBe('df: /mnt/nfs: Stale file handle')
    expect(tiles(w)[0][1]).toBe('…')
    await vi.advanceTimersByTimeAsync(5000)
    expect(runs).toHaveLength(3)
    expect(w.find('.alert').exists()).toBe(false)
    expect(tiles(w)[0][1]).toBe('100.0%')
    w.unmount()
  })

  it('skips a tick refused at the server\'s session limit, keeping the figures without an alert', async () => {
    vi.useFakeTimers()
    const LIMIT = 'The server allows 10 sessions per connection and all are in use: close a terminal, or raise MaxSessions'
    const { s, runs } = connectedSession((n) => (n === 2 ? Promise.reject(LIMIT) : n === 1 ? FIRST : SECOND))
    const w = mount(Overview, { props: { session: s, active: true } })
    await flushPromises()
    const first = tiles(w)
    await vi.advanceTimersByTimeAsync(5000)
    expect(runs).toHaveLength(2)
    expect(w.find('.alert').exists()).toBe(false)
    expect(tiles(w)).toEqual(first)
    await vi.advanceTimersByTimeAsync(5000)
    expect(tiles(w)[0][1]).toBe('100.0%')
    w.unmount()
  })

  it('names several addresses, a user login and a missing processor name', async () => {
    const { s } = connectedSession(() => fixture('debian12-vitals-no-model-edited.txt').replace('==IP\n10.213.5.2\n', '==IP\n10.213.5.2\nfd00::2\n'))
    s.info = { ...s.info, isRoot: false }
    s.profile = { ...PROFILE, username: 'deploy' }
    const w = mount(Overview, { props: { session: s, active: true } })
    await flushPromises()
    expect(info(w, 'Network').slice(0, 2)).toEqual([['IP addresses', '10.213.5.2'], ['', 'fd00::2']])
    expect(info(w, 'System')).toContainEqual(['Processor', 'Unknown'])
    expect(info(w, 'System')).toContainEqual(['Logged in as', 'deploy'])
    w.unmount()
  })
})
