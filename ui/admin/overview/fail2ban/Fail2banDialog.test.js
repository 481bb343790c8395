import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import Fail2banDialog from './Fail2banDialog.vue'
import { dialogQueue } from '../../../kit/dialogs.js'
import { toastList } from '../../../kit/toasts.js'
import { fixture as readFixture } from '../../common/fixture.js'

const fixture = (name) => readFixture(import.meta.url, name)

afterEach(() => {
  toastList.splice(0)
  dialogQueue.splice(0)
  document.body.innerHTML = ''
})

// A tab whose commands answer from `answers`: (cmd, sudo) => text, or throws.
function fakeSession(answers, jobStatus = 'success') {
  const s = reactive({
    calls: [],
    jobs: [],
    isRhel: false,
    installCmd: (n) => `apt-get install -y ${n}`,
    serviceCmd: (svc, a) => `systemctl ${a} ${svc}`,
    async run(cmd) { s.calls.push({ cmd, sudo: false }); return answers(cmd, false) },
    async sudo(cmd) { s.calls.push({ cmd, sudo: true }); return answers(cmd, true) },
    job(title, cmd, opts) {
      const rec = reactive({ title, cmd, opts, output: '', status: 'running' })
      s.jobs.unshift(rec)
      return Promise.resolve().then(() => { rec.output = 'done\n'; rec.status = jobStatus; return rec })
    },
  })
  return s
}

const reader = (file) => (cmd) => {
  if (cmd.includes('SSH_CLIENT')) return '10.213.1.1\n'
  if (cmd.includes('==conf')) return fixture(file)
  return ''
}

async function open(session, fail2ban = 'on') {
  const w = mount(Fail2banDialog, { props: { session, status: { fail2ban, sshPorts: [22, 2222] } }, attachTo: document.body })
  await flushPromises()
  return w
}
const body = () => document.body.textContent
const button = (text) => [...document.body.querySelectorAll('button')].find((b) => b.textContent.trim() === text)

describe('Fail2banDialog', () => {
  it('shows counters, bans and the stored settings, with my address as the ticked box', async () => {
    const w = await open(fakeSession(reader('debian12-refresh-bans.txt')))
    expect(body()).toMatch(/2\s*banned now/)
    expect(body()).toContain('203.0.113.7')
    expect(document.querySelector('[data-test=badge]').textContent).toBe('active')
    expect(document.querySelector('#f2b-ignore').value).toBe('')
    expect(document.querySelector('[data-test=nevermine]').checked).toBe(true)
    expect(body()).toContain('Never ban my current IP (10.213.1.1)')
    expect(body()).toContain('Watches SSH port(s) 22, 2222.')
    expect(button('Save settings')).toBeTruthy()
    w.unmount()
  })

  it('warns when fail2ban runs without an sshd jail, and keeps the defaults', async () => {
    const w = await open(fakeSession(reader('debian12-refresh-nojail.txt')))
    expect(document.querySelector('[data-test=nojail]')).toBeTruthy()
    expect(document.querySelector('#f2b-max').value).toBe('5')
    expect(document.querySelector('[data-test=nevermine]').checked).toBe(true)
    w.unmount()
  })

  it('does not read the jail when fail2ban is missing, and refuses bad settings before running', async () => {
    const s = fakeSession(reader('debian12-refresh-bans.txt'))
    const w = await open(s, 'missing')
    expect(s.calls.some((c) => c.cmd.includes('==conf'))).toBe(false)
    expect(document.querySelector('[data-test=badge]').textContent).toBe('not installed')
    const max = document.querySelector('#f2b-max')
    max.value = ''
    max.dispatchEvent(new Event('input'))
    button('Install & enable').click()
    await flushPromises()
    expect(document.querySelector('[data-test=error]').textContent).toContain('Max failed logins must be a number')
    expect(s.jobs).toHaveLength(0)
    w.unmount()
  })

  it('installs with my address in the ignore list and reports success', async () => {
    const s = fakeSession(reader('debian12-refresh-bans.txt'))
    const w = await open(s, 'missing')
    button('Install & enable').click()
    await flushPromises()
    expect(s.jobs[0].cmd).toContain("'ignoreip = 127.0.0.1/8 ::1 10.213.1.1'")
    expect(s.jobs[0].opts).toEqual({ sudo: true, show: false })
    expect(toastList.map((t) => t.text)).toContain('fail2ban protects SSH now')
    expect(document.querySelector('[data-test=badge]').textContent).toBe('active')
    w.unmount()
  })

  it('keeps the output on view when enabling fails', async () => {
    const s = fakeSession(reader('debian12-refresh-bans.txt'), 'error')
    const w = await open(s, 'off')
    button('Enable').click()
    await flushPromises()
    expect(body()).toContain('Enabling fail2ban failed; see the output')
    expect(body()).toContain('done')
    expect(button('Back')).toBeTruthy()
    w.unmount()
  })

  it('unbans and disables, and shows a failing stop as an error', async () => {
    let stopFails = true
    const s = fakeSession((cmd, sudo) => {
      if (cmd.includes('stop fail2ban') && stopFails) throw new Error('Job for fail2ban.service failed')
      return reader('debian12-refresh-bans.txt')(cmd, sudo)
    })
    const w = await open(s)
    button('Unban').click()
    await flushPromises()
    expect(s.calls.some((c) => c.sudo && c.cmd === "fail2ban-client set sshd unbanip '203.0.113.7'")).toBe(true)
    expect(toastList.map((t) => t.text)).toContain('Unbanned 203.0.113.7')

    button('Disable').click()
    await flushPromises()
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(document.querySelector('[data-test=error]').textContent).toContain('fail2ban.service failed')
    expect(document.querySelector('[data-test=badge]').textContent).toBe('active')

    stopFails = false
    button('Disable').click()
    await flushPromises()
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(toastList.map((t) => t.text)).toContain('fail2ban stopped')
    expect(document.querySelector('[data-test=badge]').textContent).toBe('stopped')
    w.unmount()
  })
})
