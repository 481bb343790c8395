import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import UpdatesDialog from './UpdatesDialog.vue'
import { refreshOnOpen } from './refresh.js'
import { DPKG_AUDIT, REBOOT_CHECK, REPAIR_PACKAGES } from './scripts.js'
import { dialogQueue } from '../../../kit/dialogs.js'
import { toastList } from '../../../kit/toasts.js'
import { fixture } from '../../common/fixture.js'

const APT = fixture(import.meta.url, 'debian12-apt-upgradable.txt')
const HOUR = 3600000

afterEach(() => {
  toastList.splice(0)
  dialogQueue.splice(0)
  document.body.innerHTML = ''
})

describe('refresh on open', () => {
  it.each([[2 * 24 * HOUR, true], [HOUR, false], [null, false]])('index %s ms old → %s', (age, want) => {
    const now = 1_800_000_000_000
    expect(refreshOnOpen(age === null ? null : now - age, now)).toBe(want)
  })
})

// A session answering the listing from `listing(sudo)`, dpkg's audit from `audit()`, and running
// jobs that end as `jobStatus` (a list: one status per job in turn, the last one repeated).
function session({ listing, jobStatus = 'success', reboot = 'no', audit = () => '' }) {
  const statuses = [].concat(jobStatus)
  const s = reactive({
    pkg: 'apt', jobs: [], calls: [], cancelled: [],
    sudo: async (cmd) => {
      s.calls.push({ cmd, sudo: true })
      if (cmd === DPKG_AUDIT) return audit()
      return cmd === REBOOT_CHECK ? `${reboot}\n` : listing(true)
    },
    run: async (cmd) => {
      s.calls.push({ cmd, sudo: false })
      return listing(false)
    },
    job: (title, script) => {
      const rec = reactive({ id: 'j1', title, output: '', status: 'running', script })
      s.jobs.unshift(rec)
      const ending = statuses.length > 1 ? statuses.shift() : statuses[0]
      return new Promise((resolve) => {
        s.finish = () => {
          rec.status = ending
          rec.output = 'done\n'
          resolve(rec)
        }
      })
    },
    cancelJob: (id) => s.cancelled.push(id),
  })
  return s
}

const status = (over = {}) => ({ rebootRequired: false, tools: new Set(['unattended-upgrade']), updatesCheckedAt: null, ...over })
const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label)
const text = () => document.body.textContent

describe('UpdatesDialog', () => {
  it('lists with a retry without sudo, filters, upgrades and shows the reboot notice', async () => {
    let sudoFails = true
    const s = session({ listing: (sudo) => { if (sudo && sudoFails) throw new Error('sudo: a password is required'); return APT }, reboot: 'yes' })
    const w = mount(UpdatesDialog, { props: { session: s, status: status() }, attachTo: document.body })
    await flushPromises()
    expect(s.calls.map((c) => c.sudo)).toEqual([true, false])
    expect(s.calls[0].cmd).not.toContain('apt-get update')
    expect(text()).toContain('2 pending')
    expect(text()).toContain('1 security')
    const input = document.querySelector('input[placeholder="Filter packages"]')
    input.value = 'KERN'
    input.dispatchEvent(new Event('input'))
    await flushPromises()
    expect([...document.querySelectorAll('tbody tr')].map((r) => r.textContent)).toEqual([expect.stringContaining('qv-kern')])

    sudoFails = false
    button('Upgrade all').click()
    await flushPromises()
    expect(s.jobs[0].title).toBe('Upgrade all packages')
    expect(text()).toContain('Starting…')
    expect(button('Close').disabled).toBe(true)
    s.finish()
    await flushPromises()
    expect(toastList.map((t) => t.text || t.message)).toEqual(['Updates installed'])
    expect(text()).toContain('A reboot is required to finish installing updates (Reboot / shutdown).')
    button('Back to list').click()
    await flushPromises()
    expect(button('Security updates only')).toBeTruthy()
    w.unmount()
  })

  it('refreshes a day-old index on opening, shows an empty list, and asks before cancelling', async () => {
    const s = session({ listing: () => '', jobStatus: 'cancelled' })
    const w = mount(UpdatesDialog, {
      props: { session: s, status: status({ updatesCheckedAt: Date.now() - 2 * 24 * HOUR, tools: new Set() }) },
      attachTo: document.body,
    })
    await flushPromises()
    expect(s.calls[0].cmd).toMatch(/^apt-get update -qq/)
    expect(text()).toContain('Everything is up to date.')
    expect(text()).toContain('0 pending')
    w.unmount()

    const s2 = session({ listing: () => APT, jobStatus: 'cancelled' })
    const w2 = mount(UpdatesDialog, { props: { session: s2, status: status({ tools: new Set() }) }, attachTo: document.body })
    await flushPromises()
    expect(button('Security updates only')).toBeUndefined()
    button('Upgrade all').click()
    await flushPromises()
    button('Cancel').click()
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({ title: 'Cancel the upgrade?', danger: true })
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(s2.cancelled).toEqual(['j1'])
    s2.finish()
    await flushPromises()
    expect(toastList.map((t) => t.text || t.message)).toEqual(['The upgrade failed; see the output'])
    w2.unmount()
  })

  it('after an upgrade stopped midway offers the repair of what dpkg left half done', async () => {
    let audit = fixture(import.meta.url, 'debian12-dpkg-audit-half-configured.txt')
    const s = session({ listing: () => APT, jobStatus: ['cancelled', 'success'], audit: () => audit })
    const w = mount(UpdatesDialog, { props: { session: s, status: status() }, attachTo: document.body })
    await flushPromises()
    button('Upgrade all').click()
    await flushPromises()
    expect(text()).not.toContain('dpkg --configure -a')
    s.finish()
    await flushPromises()
    expect(text()).toContain('The upgrade stopped while dpkg was working: qv-slow is not fully installed')
    button('Repair (dpkg --configure -a)').click()
    await flushPromises()
    expect(s.jobs[0]).toMatchObject({ title: 'Repair interrupted package installs', script: REPAIR_PACKAGES })
    expect(text()).not.toContain('The upgrade stopped while dpkg was working')
    audit = ''
    s.finish()
    await flushPromises()
    expect(toastList.map((t) => t.text || t.message)).toEqual(['The upgrade failed; see the output', 'Packages repaired'])
    expect(text()).not.toContain('The upgrade stopped while dpkg was working')
    w.unmount()
  })

  it('a successful upgrade does not ask dpkg about half-done packages', async () => {
    const s = session({ listing: () => APT })
    const w = mount(UpdatesDialog, { props: { session: s, status: status() }, attachTo: document.body })
    await flushPromises()
    button('Upgrade all').click()
    await flushPromises()
    s.finish()
    await flushPromises()
    expect(s.calls.map((c) => c.cmd)).not.toContain(DPKG_AUDIT)
    w.unmount()
  })
})
