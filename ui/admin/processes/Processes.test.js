import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Processes from './Processes.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { fixture as read } from '../common/fixture.js'
import { cleanUpPages } from '../common/pageTest.js'
import { CONNECTION_PIDS_CMD, PROCESSES_CMD, SERVICES_CMD, PORTS_CMD, serviceActionCmd } from './scripts.js'

const fixture = (name) => read(import.meta.url, name)

cleanUpPages()
afterEach(() => {
  vi.useRealTimers()
})

// A session whose commands answer from the captured outputs; `calls` keeps
// what the page ran and how.
function fakeSession({ systemd = true, isRoot = false, fail = {} } = {}) {
  const calls = []
  const answer = (cmd, sudo) => {
    calls.push({ cmd, sudo: !!sudo })
    for (const [needle, err] of Object.entries(fail)) if (cmd.includes(needle)) return Promise.reject(new Error(err))
    if (cmd === PROCESSES_CMD) return fixture('debian12-ps.txt')
    if (cmd === SERVICES_CMD) return fixture('debian12-services.txt')
    if (cmd === PORTS_CMD) return fixture('debian12-ss.txt')
    if (cmd.startsWith('systemctl status')) return ''
    return ''
  }
  return reactive({
    calls,
    isRoot,
    profile: { username: 'qvfix' },
    sys: { systemd },
    terminals: [],
    run: vi.fn(async (cmd, o = {}) => answer(cmd, o.sudo)),
    sudo: vi.fn(async (cmd) => answer(cmd, true)),
    exec: vi.fn(async (cmd, o = {}) => {
      calls.push({ cmd, sudo: !!o.sudo, exec: true })
      return { code: 3, stdout: 'inactive (dead)\n', stderr: 'ignored' }
    }),
    openTerminal(title, command) {
      this.terminals.push({ title, command })
    },
  })
}

const mountPage = (session, active = true) => mount(Processes, { props: { session, active }, attachTo: document.body })
const rowOf = (w, text) => w.findAll('tbody tr').find((r) => r.text().includes(text))
const procRow = (w, args) => w.findAll('tbody tr').find((r) => r.find('.cmd .mono').text() === args)
const buttonIn = (row, title) => row.find(`button[title="${title}"]`)
const tabButton = (w, label) => w.findAll('.subtabs button').find((b) => b.text().includes(label))

// rendering a hundred rows in happy-dom is slow on a busy machine
describe('Processes page', { timeout: 30000 }, () => {
  it('loads when active, shows the summary and refreshes every 3 s only while nothing blocks it', async () => {
    vi.useFakeTimers()
    const s = fakeSession()
    const w = mountPage(s, false)
    await flushPromises()
    expect(s.calls).toHaveLength(0)
    await w.setProps({ active: true })
    await flushPromises()
    expect(w.text()).toContain('15 processes, load 59.26  38.05  18.34')
    expect(procRow(w, 'sleep 4242').text()).toContain('sleep')
    const count = () => s.calls.filter((c) => c.cmd === PROCESSES_CMD).length
    expect(count()).toBe(1)
    await vi.advanceTimersByTimeAsync(3000)
    expect(count()).toBe(2)
    // auto refresh off: no tick loads
    const auto = w.findAll('label.check').find((l) => l.text().includes('Auto refresh')).find('input')
    await auto.setValue(false)
    await vi.advanceTimersByTimeAsync(6000)
    expect(count()).toBe(2)
    await auto.setValue(true)
    // an open output window pauses it too
    await buttonIn(procRow(w, 'sleep 4242'), 'Details').trigger('click')
    await flushPromises()
    const before = count()
    await vi.advanceTimersByTimeAsync(6000)
    expect(count()).toBe(before)
    expect(document.body.textContent).toContain('Process 210 (sleep)')
    await w.setProps({ active: false })
    document.body.querySelector('[role="dialog"] button[aria-label="Close"]')?.click()
    await vi.advanceTimersByTimeAsync(9000)
    expect(count()).toBe(before)
    w.unmount()
  })

  it('a slow load is never overlapped by the timer', async () => {
    vi.useFakeTimers()
    const s = fakeSession()
    let release
    s.run = vi.fn((cmd) => {
      s.calls.push({ cmd })
      return new Promise((r) => { release = () => r(fixture('debian12-ps.txt')) })
    })
    const w = mountPage(s)
    await vi.advanceTimersByTimeAsync(10000)
    expect(s.run).toHaveBeenCalledTimes(1)
    release()
    await vi.advanceTimersByTimeAsync(3000)
    expect(s.run).toHaveBeenCalledTimes(2)
    w.unmount()
  })

  it('a load overtaken by a newer one does not put back its older list when it answers last', async () => {
    const s = fakeSession()
    const ps = fixture('debian12-ps.txt')
    const pending = []
    s.run = vi.fn((cmd) => new Promise((r) => pending.push(r)))
    const w = mountPage(s)
    await flushPromises()
    await w.find('button[title="Refresh"]').trigger('click')
    await flushPromises()
    expect(pending).toHaveLength(2)
    // the newer read no longer has cron; the older one, answering last, still does
    pending[1](ps.replace(/^.*\/usr\/sbin\/cron -f\n/m, ''))
    await flushPromises()
    pending[0](ps)
    await flushPromises()
    expect(rowOf(w, '/usr/sbin/cron')).toBeUndefined()
    expect(rowOf(w, '/usr/lib/systemd/systemd')).toBeDefined()
    expect(w.find('.spinning').exists()).toBe(false)
    w.unmount()
  })

  it('signals another user\'s process with sudo after the confirmation and reloads 400 ms later', async () => {
    vi.useFakeTimers()
    const s = fakeSession()
    s.profile.username = 'admin'
    const w = mountPage(s)
    await flushPromises()
    await buttonIn(procRow(w, 'sleep 4242'), 'Terminate (SIGTERM)').trigger('click')
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({ title: 'Terminate process?', message: 'PID 210: sleep 4242', confirmText: 'Terminate', danger: true })
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(s.calls.find((c) => c.cmd.startsWith('kill'))).toEqual({ cmd: "kill -s TERM '210'", sudo: true })
    expect(toastList.map((t) => t.text)).toContain('Sent SIGTERM to 210')
    const loads = s.calls.filter((c) => c.cmd === PROCESSES_CMD).length
    await vi.advanceTimersByTimeAsync(399)
    expect(s.calls.filter((c) => c.cmd === PROCESSES_CMD).length).toBe(loads)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.calls.filter((c) => c.cmd === PROCESSES_CMD).length).toBe(loads + 1)

    // the form: the login's own process goes without sudo; a failure still reloads
    s.profile.username = 'qvfix'
    s.run.mockImplementationOnce(async (cmd, o) => {
      s.calls.push({ cmd, sudo: !!o.sudo })
      throw new Error('kill: (210) - No such process')
    })
    await buttonIn(procRow(w, 'sleep 4242'), 'Send signal…').trigger('click')
    await flushPromises()
    expect(dialogQueue[0].title).toBe('Send signal to 210')
    expect(dialogQueue[0].fields[0].options.map((o) => o.label)[0]).toBe('TERM (15) – graceful stop')
    dialogQueue[0].resolve({ signal: 'HUP' })
    await flushPromises()
    expect(s.calls.find((c) => c.cmd.startsWith('kill -s HUP'))).toEqual({ cmd: "kill -s HUP '210'", sudo: false })
    expect(toastList.map((t) => t.text)).toContain('kill: (210) - No such process')
    const after = s.calls.filter((c) => c.cmd === PROCESSES_CMD).length
    await vi.advanceTimersByTimeAsync(400)
    expect(s.calls.filter((c) => c.cmd === PROCESSES_CMD).length).toBe(after + 1)
    w.unmount()
  })

  it('asks the danger question before Terminate or Kill of an sshd process this connection runs through', async () => {
    const s = fakeSession()
    // the connection's processes: the command's shell, root@notty (201) and the listener (35)
    s.run.mockImplementation(async (cmd, o = {}) => {
      s.calls.push({ cmd, sudo: !!o.sudo })
      if (cmd === CONNECTION_PIDS_CMD) return '9001\n201\n35\n'
      return cmd === PROCESSES_CMD ? fixture('debian12-ps.txt') : ''
    })
    const w = mountPage(s)
    await flushPromises()
    await buttonIn(procRow(w, 'sshd: root@notty'), 'Terminate (SIGTERM)').trigger('click')
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({ title: 'Send SIGTERM to the SSH server?', danger: true, confirmText: 'Send SIGTERM' })
    expect(dialogQueue[0].message).toMatch(/^PID 201 \(sshd: root@notty\)\. .*can end this connection/)
    dialogQueue[0].resolve(null)
    await flushPromises()
    expect(dialogQueue).toHaveLength(0)
    expect(s.calls.some((c) => c.cmd.startsWith('kill'))).toBe(false)
    // the listener: new logins are at stake
    await buttonIn(procRow(w, 'sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups'), 'Kill (SIGKILL)').trigger('click')
    await flushPromises()
    expect(dialogQueue[0].message).toMatch(/nobody can log in again until ssh\.service is started/)
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(s.calls.find((c) => c.cmd.startsWith('kill'))).toEqual({ cmd: "kill -s KILL '35'", sudo: true })
    w.unmount()
  })

  it('sorts by a clicked header and marks it', async () => {
    const w = mountPage(fakeSession())
    await flushPromises()
    const th = (label) => w.findAll('th').find((t) => t.text().startsWith(label))
    expect(th('CPU%').text()).toBe('CPU% ↓')
    await th('Command').trigger('click')
    expect(th('Command').text()).toBe('Command ↑')
    await th('Command').trigger('click')
    expect(th('Command').text()).toBe('Command ↓')
    w.unmount()
  })

  it('services: failed count, SSH guard, status through exec, logs, follow terminal', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    await w.find('input.filter').setValue('sleep')
    await tabButton(w, 'Services').trigger('click')
    await flushPromises()
    expect(w.find('input.filter').element.value).toBe('')
    expect(tabButton(w, 'Services').find('.text-danger').text()).toBe('1 failed')
    const ssh = rowOf(w, 'OpenBSD Secure Shell server')
    await buttonIn(ssh, 'Stop').trigger('click')
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({ title: 'stop ssh.service?', message: 'This is the SSH server. You may lose access to this machine.', danger: true, confirmText: 'stop' })
    dialogQueue[0].resolve(null)
    await flushPromises()
    expect(s.calls.some((c) => c.cmd.includes('systemctl stop'))).toBe(false)
    await buttonIn(ssh, 'Restart').trigger('click')
    await flushPromises()
    expect(dialogQueue).toHaveLength(0)
    expect(s.calls.find((c) => c.cmd.includes("systemctl restart 'ssh.service'"))).toEqual({ cmd: serviceActionCmd('ssh.service', 'restart'), sudo: true })
    expect(toastList.map((t) => t.text)).toContain('ssh.service: restart done')

    // an enabled unit that never loaded: dead, with a Disable button
    const dummy = rowOf(w, 'Dummy unit enabled')
    expect(dummy.text()).toContain('dead')
    expect(dummy.text()).toContain('Disable')
    const broken = rowOf(w, 'Unit that fails on purpose')
    expect(broken.find('.dot.danger').exists()).toBe(true)
    await broken.findAll('button').find((b) => b.text() === 'Status').trigger('click')
    await flushPromises()
    expect(s.calls.find((c) => c.exec)).toEqual({ cmd: "systemctl status 'qvbroken.service' --no-pager -l -n 30", sudo: true, exec: true })
    expect(document.body.querySelector('[role="dialog"] pre.output').textContent).toBe('inactive (dead)\n')
    await buttonIn(broken, 'Follow logs in terminal').trigger('click')
    expect(s.terminals).toEqual([{ title: 'journal qvbroken.service', command: "sudo journalctl -u 'qvbroken.service' -f -n 100" }])

    await w.find('select').setValue('failed')
    expect(w.findAll('tbody tr')).toHaveLength(1)
    await w.find('input.filter').setValue('nothing like it')
    expect(w.text()).toContain('No services match')
    w.unmount()
  })

  it('services without systemd show the empty state and run nothing', async () => {
    const s = fakeSession({ systemd: false })
    const w = mountPage(s)
    await flushPromises()
    await tabButton(w, 'Services').trigger('click')
    await flushPromises()
    expect(w.text()).toContain('systemd not available')
    expect(w.text()).toContain('Service management requires systemd.')
    expect(s.calls.some((c) => c.cmd === SERVICES_CMD)).toBe(false)
    w.unmount()
  })

  it('ports: loads with sudo, the pid link opens Processes filtered by the pid', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    await tabButton(w, 'Listening ports').trigger('click')
    await flushPromises()
    expect(s.calls.find((c) => c.cmd === PORTS_CMD).sudo).toBe(true)
    const udp = rowOf(w, '5353')
    expect(udp.find('a').text()).toBe('120')
    await rowOf(w, '8080').find('a').trigger('click')
    await flushPromises()
    expect(w.find('input.filter').element.value).toBe('123')
    expect(w.findAll('tbody tr').map((r) => r.find('td').text())).toEqual(['123'])
    w.unmount()
  })

  it('a failed load keeps the table and shows the error', async () => {
    const s = fakeSession()
    const w = mountPage(s)
    await flushPromises()
    s.run.mockImplementationOnce(async () => { throw new Error('ps: broken\nsecond line') })
    await w.find('button[title="Refresh"]').trigger('click')
    await flushPromises()
    expect(w.find('.alert.danger').text()).toContain('ps: broken\nsecond line')
    expect(procRow(w, 'sleep 4242')).toBeTruthy()
    w.unmount()
  })
})
