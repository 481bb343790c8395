import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import { toastList } from '../../../kit/toasts.js'

const watched = []
vi.mock('./waitForReboot.js', () => ({
  waitForReboot: (...args) => { watched.push(args) },
  waitMs: () => Promise.resolve(),
}))
const { default: PowerDialog } = await import('./PowerDialog.vue')

afterEach(() => {
  toastList.splice(0)
  watched.splice(0)
  document.body.innerHTML = ''
})

function fakeSession({ fail = '' } = {}) {
  const s = reactive({
    profile: { name: 'Edge' }, jobs: [{ status: 'running' }, { status: 'success' }], sudos: [], status: 'connected', error: '',
    async run() { return 'boot-1\n' },
    async sudo(cmd) {
      s.sudos.push(cmd)
      if (fail) throw new Error(fail)
      return 'scheduled\n'
    },
    async disconnect() { s.status = 'disconnected' },
  })
  return s
}

async function open(session, status = {}) {
  const w = mount(PowerDialog, { props: { session, status: { scheduled: null, rebootRequired: false, rebootPkgs: [], ...status } }, attachTo: document.body })
  await flushPromises()
  return w
}
const text = () => document.body.textContent.replace(/\s+/g, ' ')
const confirmButton = () => document.querySelector('[data-test=confirm]')
const set = async (sel, value, ev = 'input') => {
  const el = document.querySelector(sel)
  el.value = value
  el.dispatchEvent(new Event(ev))
  await flushPromises()
}

describe('PowerDialog', () => {
  it('reboots now and hands the old boot id to the watcher', async () => {
    const s = fakeSession()
    const w = await open(s)
    expect(text()).toContain('1 task(s) are still running on this server and will be interrupted.')
    expect(confirmButton().textContent).toBe(' Reboot now')
    confirmButton().click()
    await flushPromises()
    expect(s.sudos[0]).toContain('systemctl reboot')
    expect(watched[0].slice(1)).toEqual(['boot-1', "cat /proc/sys/kernel/random/boot_id 2>/dev/null || awk '/^btime/ {print $2}' /proc/stat"])
    expect(toastList.map((t) => t.text)).toEqual(['Edge is rebooting. This tab reconnects automatically.'])
    expect(w.emitted('close')).toBeTruthy()
  })

  it('needs the exact name for power-off, ignoring surrounding blanks, then disconnects', async () => {
    const s = fakeSession()
    const w = await open(s)
    document.querySelector('input[value=poweroff]').click()
    await flushPromises()
    expect(confirmButton().disabled).toBe(true)
    await set('#power-name', 'edge')
    expect(confirmButton().disabled).toBe(true)
    await set('#power-name', '  Edge ')
    expect(confirmButton().disabled).toBe(false)
    confirmButton().click()
    await flushPromises()
    expect(s.sudos[0]).toContain('systemctl poweroff')
    expect(s.status).toBe('disconnected')
    expect(s.error).toBe('The server was powered off.')
    expect(watched).toHaveLength(0)
    expect(w.emitted('close')).toBeTruthy()
  })

  it('schedules a reboot in 15 minutes', async () => {
    const s = fakeSession()
    const w = await open(s)
    await set('#power-when', '15', 'change')
    expect(confirmButton().textContent).toBe(' Reboot in 15 min')
    confirmButton().click()
    await flushPromises()
    expect(s.sudos[0]).toContain("shutdown -r +15 'Scheduled reboot from Quorvane'")
    expect(toastList.map((t) => t.text)).toEqual(['Reboot scheduled in 15 min. Logged-in users are warned.'])
    expect(w.emitted('done')).toBeTruthy()
  })

  it('keeps the dialog open with the error when the command fails', async () => {
    const s = fakeSession({ fail: 'Could not schedule the reboot: shutdown failed' })
    const w = await open(s)
    await set('#power-when', '5', 'change')
    confirmButton().click()
    await flushPromises()
    expect(document.querySelector('[data-test=error]').textContent).toContain('Could not schedule the reboot: shutdown failed')
    expect(w.emitted('done')).toBeFalsy()
    expect(confirmButton().disabled).toBe(false)
  })

  it('shows a scheduled shutdown with Cancel it, and the packages asking for a reboot', async () => {
    const s = fakeSession()
    const w = await open(s, {
      scheduled: { mode: 'poweroff', at: 1700000000000 }, rebootRequired: true,
      rebootPkgs: ['a', 'b', 'c', 'd', 'e', 'f', 'g'],
    })
    expect(text()).toContain('A shutdown is scheduled for')
    expect(text()).toContain('A reboot is required to finish installing updates (a, b, c, d, e, f…).')
    ;[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel it').click()
    await flushPromises()
    expect(s.sudos).toEqual(['shutdown -c 2>&1'])
    expect(toastList.map((t) => t.text)).toEqual(['Scheduled shutdown cancelled'])
    expect(w.emitted('done')).toBeTruthy()
  })
})
