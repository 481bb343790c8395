import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Firewall from './Firewall.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { CommandError } from '../../session/CommandError.js'
import { fixture } from './fixtures.js'
import { settle } from '../common/pageTest.js'
import {
  CONNECTION,
  DETECT,
  FIREWALLD_STATE,
  FIREWALLD_ZONES,
  UFW_ENABLE,
  UFW_LOAD,
  firewalldListAll,
  iptablesLoad,
  ufwAllowSsh,
} from './scripts.js'

// A stand-in for the tab's ServerSession: answers commands from `outputs` (text, or a function of
// the call count) and records them.
function fakeSession(outputs, extra = {}) {
  const calls = []
  const answer = (cmd) => {
    const o = outputs[cmd]
    if (o === undefined) throw new CommandError({ code: 1, stdout: '', stderr: `unexpected: ${cmd}` }, cmd)
    const v = typeof o === 'function' ? o(calls.filter((c) => c === cmd).length) : o
    if (v instanceof Error) throw v
    return v
  }
  return {
    calls,
    profile: { port: 22 },
    isRhel: false,
    installCmd: (p) => `install ${p}`,
    async run(cmd) {
      calls.push(cmd)
      return answer(cmd)
    },
    async sudo(cmd) {
      return this.run(cmd)
    },
    async exec(cmd) {
      calls.push(cmd)
      return { code: 0, stdout: answer(cmd), stderr: '' }
    },
    async job(title, cmd) {
      calls.push(cmd)
      return { status: 'success', title }
    },
    ...extra,
  }
}

const CONN = '10.213.4.1 51500 10.213.4.2 22\n'
const fail = (text) => new CommandError({ code: 1, stdout: '', stderr: text }, 'x')

async function answer(confirm) {
  await settle()
  const d = dialogQueue[dialogQueue.length - 1]
  const title = d.title
  d.resolve(confirm ? { ...d.values } : null)
  await settle()
  return { title, message: d.message, confirmText: d.confirmText, danger: d.danger }
}

async function page(outputs, extra) {
  const session = fakeSession(outputs, extra)
  const w = mount(Firewall, { props: { session, active: true }, attachTo: document.body })
  await settle()
  return { w, session }
}

afterEach(() => {
  dialogQueue.splice(0)
  toastList.splice(0)
  document.body.innerHTML = ''
})

const ufwOnly = (ufw) => ({ [DETECT]: 'ufw\n', [CONNECTION]: CONN, [UFW_LOAD]: ufw })

describe('Firewall page', () => {
  it('shows only a spinner until it is first shown, then detects', async () => {
    const session = fakeSession(ufwOnly(fixture('ufw-inactive')))
    const w = mount(Firewall, { props: { session, active: false } })
    await settle()
    expect(w.find('.page-body').findAll('.spinner')).toHaveLength(1)
    expect(session.calls).toEqual([])
    await w.setProps({ active: true })
    await settle()
    expect(session.calls[0]).toBe(DETECT)
    expect(w.find('.badge.info').text()).toBe('ufw')
  })

  it('offers the install when nothing is found, then detects again', async () => {
    let found = ''
    const { w, session } = await page({ [DETECT]: () => found, [CONNECTION]: CONN, [UFW_LOAD]: fixture('ufw-inactive') })
    expect(w.find('.empty .title').text()).toBe('No firewall found')
    expect(w.text()).toContain('Neither ufw, firewalld nor iptables is installed.')
    const button = w.find('.empty button')
    expect(button.text()).toBe('Install ufw')
    found = 'ufw\n'
    button.trigger('click')
    const q = await answer(true)
    expect(q).toMatchObject({ title: 'Install ufw?', confirmText: 'Install' })
    expect(q.message).toBe('The ufw package will be installed. It will not be enabled automatically.')
    expect(session.calls).toContain('install ufw')
    expect(toastList.map((t) => t.text)).toContain('ufw installed')
    expect(w.find('.badge.info').text()).toBe('ufw')
    expect(w.text()).toContain('UFW is inactive')
  })

  it('offers firewalld on RHEL-family servers', async () => {
    const { w } = await page({ [DETECT]: '' }, { isRhel: true })
    expect(w.find('.empty button').text()).toBe('Install firewalld')
  })

  it('shows several backends as a choice and keeps error text line breaks', async () => {
    const { w } = await page({
      [DETECT]: fixture('detect'),
      [CONNECTION]: CONN,
      [UFW_LOAD]: fail('ERROR: problem running\nufw-init'),
    })
    expect(w.findAll('.subtabs button').map((b) => b.text())).toEqual(['ufw', 'firewalld', 'iptables'])
    expect(w.find('.subtabs button.active').text()).toBe('ufw')
    const err = w.find('.alert.danger')
    expect(err.element.textContent).toContain('ERROR: problem running\nufw-init')
  })

  it('lists active ufw rules with their comments', async () => {
    const { w } = await page(ufwOnly(fixture('ufw-active')))
    expect(w.text()).toContain('UFW is active')
    expect(w.text()).toContain('Default: reject (incoming), allow (outgoing), disabled (routed)')
    expect(w.text()).toContain('Logging: on (medium)')
    const rows = w.findAll('tbody tr')
    expect(rows).toHaveLength(21)
    const cells = rows[0].findAll('td')
    expect([0, 1, 3, 4].map((i) => cells[i].text())).toEqual(['1', '22/tcp', 'Anywhere', 'SSH (added by Quorvane)'])
    expect([cells[2].find('.badge').text(), cells[2].find('.dir').text()]).toEqual(['ALLOW', 'IN'])
    expect(rows[4].find('.dir').text()).toBe('OUT')
    expect(rows[8].findAll('td')[4].text()).toBe('postgres # primary')
    expect(w.findAll('.card-header button').map((b) => b.text())).toEqual(['Default policies', 'Disable', '+ SSH', '+ HTTP', '+ HTTPS', 'Add rule'])
  })

  it('lists added rules while inactive, or says there are none', async () => {
    let { w } = await page(ufwOnly(fixture('ufw-inactive-added')))
    expect(w.text()).toContain('The firewall is inactive. These rules will apply once it is enabled:')
    expect(w.findAll('.added')).toHaveLength(12)
    w.unmount()
    ;({ w } = await page(ufwOnly(fixture('ufw-inactive'))))
    expect(w.text()).toContain('No rules added yet')
    expect(w.text()).not.toContain('Default:')
  })

  it('does not enable ufw when the SSH rule cannot be added', async () => {
    const { w, session } = await page({
      ...ufwOnly(fixture('ufw-inactive')),
      [ufwAllowSsh(22)]: fail("ERROR: '/etc/ufw/user.rules' is not writable"),
      [UFW_ENABLE]: '',
    })
    w.findAll('button').find((b) => b.text() === 'Enable').trigger('click')
    const q = await answer(true)
    expect(q).toMatchObject({ title: 'SSH is not allowed', confirmText: 'Allow 22/tcp and enable' })
    expect(q.message).toBe(
      'No rule allows SSH (port 22). Enabling the firewall now could lock you out of this server. A rule allowing 22/tcp will be added first.',
    )
    await settle()
    expect(session.calls).toContain(ufwAllowSsh(22))
    expect(session.calls).not.toContain(UFW_ENABLE)
    expect(toastList.map((t) => t.text)).toEqual(["ERROR: '/etc/ufw/user.rules' is not writable"])
    // and the page reloaded
    expect(session.calls.filter((c) => c === UFW_LOAD)).toHaveLength(2)
  })

  it('shows firewalld zones, badges and cards', async () => {
    const { w } = await page({
      [DETECT]: 'firewall-cmd\n',
      [CONNECTION]: CONN,
      [FIREWALLD_STATE]: fixture('firewalld-state-running'),
      [FIREWALLD_ZONES]: fixture('firewalld-zones'),
      [firewalldListAll('public')]: fixture('firewalld-list-all-public'),
    })
    expect(w.text()).toContain('firewalld is running')
    expect(w.text()).toContain('Start on boot: enabled. Active zones: public trusted')
    expect(w.findAll('option').map((o) => o.text())).toContain('public (default)')
    expect(w.findAll('.zone-bar .badge').map((b) => b.text())).toEqual(['target: default', 'interfaces: eth0'])
    expect(w.findAll('.card-header').map((h) => h.text()).slice(1)).toEqual(['Services', 'Ports', 'Rich rules'])
    expect(w.findAll('.card-header')[0].findAll('button').map((b) => b.text())).toEqual(['Disable on boot', 'Stop'])
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['dhcpv6-client', 'http', 'ssh', '8080/tcp', '8000-8100/udp'])
    expect(w.findAll('code.rich')).toHaveLength(2)
    expect(w.text()).not.toContain('Make default')
  })

  it('shows another zone with its sources when picked', async () => {
    const { w, session } = await page({
      [DETECT]: 'firewall-cmd\n',
      [CONNECTION]: CONN,
      [FIREWALLD_STATE]: fixture('firewalld-state-running'),
      [FIREWALLD_ZONES]: fixture('firewalld-zones'),
      [firewalldListAll('public')]: fixture('firewalld-list-all-public'),
      [firewalldListAll('trusted')]: fixture('firewalld-list-all-trusted'),
    })
    await w.find('.zone-bar select').setValue('trusted')
    await settle()
    expect(session.calls).toContain(firewalldListAll('trusted'))
    expect(w.findAll('.card-header').map((h) => h.text()).slice(1)).toEqual(['Services', 'Ports', 'Rich rules', 'Sources'])
    expect(w.findAll('.card-body .muted').map((m) => m.text())).toEqual(['None', 'None', 'None'])
    expect(w.findAll('.chip').map((c) => c.text())).toEqual(['192.0.2.0/24', '2001:db8:1::/48'])
    expect(w.find('.zone-bar').text()).toContain('Make default')
  })

  it('shows a stopped firewalld without zone data', async () => {
    const { w } = await page({ [DETECT]: 'firewall-cmd\n', [CONNECTION]: CONN, [FIREWALLD_STATE]: fixture('firewalld-state-stopped') })
    expect(w.text()).toContain('firewalld is not running')
    expect(w.text()).toContain('Start on boot: disabled')
    expect(w.find('select').exists()).toBe(false)
    expect(w.findAll('button').map((b) => b.text())).toContain('Start')
  })

  it('numbers iptables rules per chain and notes that changes are not saved', async () => {
    const { w } = await page({ [DETECT]: 'iptables\n', [CONNECTION]: CONN, [iptablesLoad(false)]: fixture('iptables-S') })
    expect(w.find('.alert').text()).toBe('Changes to iptables apply immediately but are lost on reboot until you click Save rules.')
    expect(w.find('.alert strong').text()).toBe('Save rules')
    const cards = w.findAll('.card')
    expect(cards.map((c) => c.find('.card-header .mono').text())).toEqual(['INPUT', 'FORWARD', 'OUTPUT', 'LOGDROP'])
    expect(cards[0].findAll('.pos').map((p) => p.text())).toEqual(['1', '2', '3', '4', '5', '6', '7', '8'])
    expect(cards[1].text()).toContain('No rules')
    expect(cards[3].findAll('.pos').map((p) => p.text())).toEqual(['1', '2'])
    expect(cards[1].find('select').element.value).toBe('DROP')
    expect(cards[3].find('select').exists()).toBe(false)
  })

  it('asks before a DROP policy and shows the real policy when refused', async () => {
    const { w, session } = await page({ [DETECT]: 'iptables\n', [CONNECTION]: CONN, [iptablesLoad(false)]: fixture('iptables-S') })
    const select = w.findAll('.card')[0].find('select')
    await select.setValue('DROP')
    const q = await answer(false)
    expect(q).toMatchObject({ title: 'Set INPUT policy to DROP?', danger: true, confirmText: 'Set policy' })
    expect(q.message).toBe('Make sure a rule accepts SSH (port 22) and established connections first, or you will be locked out.')
    expect(select.element.value).toBe('ACCEPT')
    expect(session.calls.some((c) => c.includes('-P'))).toBe(false)
  })
})
