// "Save rules" on a Debian 12 server with iptables alone: nothing restores saved rules at boot
// until iptables-persistent is there, so the save installs it (once the user agrees), and the
// rules come back after a real reboot. The server's network namespace outlives a reboot inside
// it, so the tables are emptied first, as a real boot starts empty.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { iptablesAdd, iptablesSaveRules } from './actions.js'
import { loadConnection, loadIptables } from './load.js'
import { scratchPage } from './scratchPage.js'

describe.skipIf(!scratchAvailable())('iptables rules that survive a reboot', () => {
  let server, session, conn
  beforeAll(async () => {
    server = await startServer('fw-persist')
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y iptables >/dev/null 2>&1')
    session = await server.session('qvadmin')
    conn = await loadConnection(session)
  }, 240000)
  afterAll(() => server?.stop())

  const page = (answers) => scratchPage(session, conn, answers)
  const titles = (ctx) => ctx.asked.map((q) => q.title)

  it('asks before installing the restore, and backing out saves nothing', async () => {
    const form = { chain: 'INPUT', target: 'ACCEPT', proto: 'tcp', port: '8080', source: '', pos: 'A', comment: 'kept' }
    expect(await iptablesAdd(page(), await loadIptables(session, false), form)).toBe(true)
    const no = page({ 'Restore the rules at boot?': false, 'Save without a restore at boot?': false })
    expect(await iptablesSaveRules(no, await loadIptables(session, false))).toBe(false)
    expect(titles(no)).toEqual(['Restore the rules at boot?', 'Save without a restore at boot?'])
    expect(server.ssh('test -e /etc/iptables/rules.v4').code).not.toBe(0)
    expect(server.ssh('dpkg-query -W iptables-persistent').code).not.toBe(0)
  }, 60000)

  it('installs iptables-persistent with consent, and the rules come back after a reboot', async () => {
    const ctx = page()
    expect(await iptablesSaveRules(ctx, await loadIptables(session, false))).toBe(true)
    expect(ctx.errors).toEqual([])
    expect(titles(ctx)).toEqual(['Restore the rules at boot?'])
    expect(ctx.warnings).toEqual([])
    expect(server.sh('systemctl is-enabled netfilter-persistent').trim()).toBe('enabled')
    expect(server.sh('cat /etc/iptables/rules.v4')).toContain('--dport 8080 -m comment --comment kept -j ACCEPT')

    // a second save asks nothing
    const again = page()
    expect(await iptablesSaveRules(again, await loadIptables(session, false))).toBe(true)
    expect([titles(again), again.errors]).toEqual([[], []])

    server.sh('iptables -F && iptables -X')
    expect(server.sh('iptables -S INPUT')).not.toContain('8080')
    const started = server.sh('ps -o lstart= -p 1')
    server.ssh('systemctl reboot')
    let back = false
    for (let i = 0; i < 120 && !back; i++) {
      const r = server.ssh('ps -o lstart= -p 1')
      back = r.code === 0 && r.stdout !== started && server.ssh('systemctl is-system-running --wait').code !== 255
      if (!back) await new Promise((r) => setTimeout(r, 500))
    }
    expect(back).toBe(true)
    expect(server.sh('iptables -S INPUT')).toContain('-A INPUT -p tcp -m tcp --dport 8080 -m comment --comment kept -j ACCEPT')
    expect(server.ssh('true').code).toBe(0)
  }, 240000)
})
