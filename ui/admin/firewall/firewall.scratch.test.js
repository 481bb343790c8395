// The firewall page's scripts and guards on a real Debian 12 server, through the core, as a sudo
// account: iptables and ip6tables, then ufw, then firewalld, one after the other on one server.
// After every change the session's own connection must still answer, and fresh logins must work.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import {
  firewalldAddRichRule,
  firewalldAllowService,
  firewalldMakeDefault,
  firewalldOpenPort,
  firewalldRemoveItem,
  firewalldServiceAction,
  iptablesAdd,
  iptablesDelete,
  iptablesSaveRules,
  iptablesSetPolicy,
  ufwAdd,
  ufwDeleteAddedRule,
  ufwDeleteRule,
  ufwDisable,
  ufwEnable,
  ufwSetDefaults,
} from './actions.js'
import { detectFirewalls, loadConnection, loadFirewalld, loadIptables, loadUfw } from './load.js'
import { chainRules } from './parse.js'
import { scratchPage } from './scratchPage.js'

const install = (pkg) => `DEBIAN_FRONTEND=noninteractive apt-get install -y ${pkg} >/dev/null 2>&1`

describe.skipIf(!scratchAvailable())('firewall scripts on a scratch server', () => {
  let server, session, conn

  const page = (answers) => scratchPage(session, conn, answers)

  async function reachable() {
    expect(await server.alive(session)).toBe(true)
    expect(server.ssh('true').code).toBe(0)
  }

  beforeAll(async () => {
    server = await startServer('firewall')
    server.sh(install('ufw'))
    session = await server.session('qvadmin')
    conn = await loadConnection(session)
  })
  afterAll(() => server?.stop())

  it('finds ufw and iptables and reads the live connection', async () => {
    expect(await detectFirewalls(session)).toEqual(['ufw', 'iptables'])
    expect(conn.port).toBe(22)
    expect(conn.server).toBe(server.host)
    expect(server.sh('echo $SSH_CONNECTION').split(' ')[0]).toBe(conn.client)
  })

  describe('iptables and ip6tables', () => {
    const form = { chain: 'INPUT', target: 'ACCEPT', proto: 'tcp', port: '8080', source: '', pos: 'I', comment: 'web test' }

    it('adds rules to both families', async () => {
      for (const v6 of [false, true]) {
        const state = await loadIptables(session, v6)
        expect(await iptablesAdd(page(), state, { ...form, source: v6 ? '2001:db8::/32' : '10.0.0.0/8' })).toBe(true)
      }
      expect(server.sh('iptables -S INPUT')).toContain('-A INPUT -s 10.0.0.0/8 -p tcp -m tcp --dport 8080 -m comment --comment "web test" -j ACCEPT')
      expect(server.sh('ip6tables -S INPUT')).toContain('-A INPUT -s 2001:db8::/32 -p tcp -m tcp --dport 8080')
      await reachable()
    })

    it('deletes a rule whose comment holds shell text without running it', async () => {
      server.sh('sh -s', { input: `iptables -A INPUT -p tcp --dport 5432 -m comment --comment "\\$(touch /tmp/pwned) it's" -j ACCEPT\n` })
      const state = await loadIptables(session, false)
      const rule = chainRules(state.rules, 'INPUT').find((r) => r.spec.includes('pwned'))
      expect(rule.raw).toContain('"$(touch /tmp/pwned) it\\\'s"')
      const ctx = page()
      expect(await iptablesDelete(ctx, state, rule)).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked.map((q) => q.title)).toEqual(['Delete rule?'])
      expect(server.ssh('test -e /tmp/pwned').code).toBe(1)
      expect(server.sh('iptables -S INPUT')).not.toContain('5432')
      await reachable()
    })

    it('refuses a delete from an old list once another rule was inserted above', async () => {
      const state = await loadIptables(session, false)
      const rule = chainRules(state.rules, 'INPUT').find((r) => r.spec.includes('8080'))
      server.sh('iptables -I INPUT -p tcp --dport 9090 -j ACCEPT')
      const before = server.sh('iptables -S INPUT')
      const ctx = page()
      expect(await iptablesDelete(ctx, state, rule)).toBe(true)
      expect(ctx.errors[0]).toMatch(/no longer holds the rule shown\. Nothing was deleted/)
      expect(server.sh('iptables -S INPUT')).toBe(before)
      await reachable()
    })

    it('sets INPUT to DROP only with a rule that accepts SSH', async () => {
      let state = await loadIptables(session, false)
      const refused = page({ 'SSH is not allowed': false })
      expect(await iptablesSetPolicy(refused, state, 'INPUT', 'DROP')).toBe(false)
      expect(server.sh('iptables -S INPUT')).toContain('-P INPUT ACCEPT')

      const ctx = page()
      expect(await iptablesSetPolicy(ctx, state, 'INPUT', 'DROP')).toBe(true)
      expect(ctx.asked.map((q) => q.confirmText)).toEqual(['Allow 22/tcp and set policy'])
      const input = server.sh('iptables -S INPUT')
      expect(input).toContain('-P INPUT DROP')
      expect(input).toContain('-A INPUT -p tcp -m tcp --dport 22 -m comment --comment "SSH (added by Quorvane)" -j ACCEPT')
      await reachable()

      // with the rule in place only the plain question remains
      server.sh('iptables -P INPUT ACCEPT')
      state = await loadIptables(session, false)
      const again = page()
      expect(await iptablesSetPolicy(again, state, 'INPUT', 'DROP')).toBe(true)
      expect(again.asked.map((q) => q.title)).toEqual(['Set INPUT policy to DROP?'])
      await reachable()
    })

    it('keeps SSH when its last rule is deleted under a DROP policy, and guards OUTPUT', async () => {
      let state = await loadIptables(session, false)
      const ssh = chainRules(state.rules, 'INPUT').find((r) => r.spec.includes('--dport 22 '))
      const ctx = page()
      expect(await iptablesDelete(ctx, state, ssh)).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked[0].title).toBe('SSH is not allowed')
      // the appended copy replaced the deleted rule
      expect(server.sh('iptables -S INPUT').match(/--dport 22 /g)).toHaveLength(1)
      await reachable()

      state = await loadIptables(session, false)
      const out = page()
      expect(await iptablesSetPolicy(out, state, 'OUTPUT', 'DROP')).toBe(true)
      expect(out.asked[0].title).toBe('SSH is not allowed')
      expect(server.sh('iptables -S OUTPUT')).toContain('-A OUTPUT -p tcp -m tcp --sport 22 -m comment --comment "SSH (added by Quorvane)" -j ACCEPT')
      await reachable()
    })

    it('saves to /etc/iptables/rules.v4 and keeps the old file when saving fails', async () => {
      const state = await loadIptables(session, false)
      // iptables-persistent conflicts with ufw: apt may not remove ufw to install it
      const refused = page()
      expect(await iptablesSaveRules(refused, state)).toBe(true)
      expect(refused.errors[0]).toMatch(/Could not install iptables-persistent: .*(removed|remove)/s)
      expect(server.sh("dpkg-query -W -f '${Status}' ufw")).toBe('install ok installed')
      expect(server.ssh('test -e /etc/iptables/rules.v4').code).not.toBe(0)

      // without a restore at boot: saved only after a second question, and said so
      const ctx = page({ 'Restore the rules at boot?': false })
      expect(await iptablesSaveRules(ctx, state)).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked.map((q) => q.title)).toEqual(['Restore the rules at boot?', 'Save without a restore at boot?'])
      expect(ctx.warnings).toEqual(['Rules saved to the file, but nothing restores them at boot.'])
      const saved = server.sh('cat /etc/iptables/rules.v4')
      expect(saved).toContain('-A INPUT -p tcp -m tcp --dport 22 -m comment --comment "SSH (added by Quorvane)" -j ACCEPT')
      expect(saved).toContain(':INPUT DROP')

      // sudo's secure_path looks in /usr/local/sbin first
      server.sh("printf '#!/bin/sh\\necho \"*filter\"\\nexit 1\\n' > /usr/local/sbin/iptables-save && chmod 755 /usr/local/sbin/iptables-save")
      const failing = page({ 'Restore the rules at boot?': false })
      await iptablesSaveRules(failing, state)
      server.sh('rm /usr/local/sbin/iptables-save')
      expect(failing.errors[0]).toMatch(/iptables-save failed; \/etc\/iptables\/rules.v4 was left as it was/)
      expect(server.sh('cat /etc/iptables/rules.v4')).toBe(saved)
      expect(server.sh('ls /etc/iptables')).toBe('rules.v4\n')
      await reachable()
    })

    it('guards deleting the ESTABLISHED rule of a stateful set: the live connection and new logins survive', async () => {
      const stateful = [
        'iptables -P INPUT ACCEPT', 'iptables -F INPUT', 'iptables -A INPUT -i lo -j ACCEPT',
        'iptables -A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT',
        'iptables -A INPUT -p tcp --dport 22 -m conntrack --ctstate NEW -j ACCEPT', 'iptables -P INPUT DROP',
      ]
      server.sh(stateful.join(' && '))
      const before = server.sh('iptables -S INPUT')
      const state = await loadIptables(session, false)
      const established = chainRules(state.rules, 'INPUT').find((r) => r.spec.includes('RELATED,ESTABLISHED'))

      const refused = page({ 'SSH is not allowed': false })
      expect(await iptablesDelete(refused, state, established)).toBe(false)
      expect(refused.asked[0].message).toMatch(/Without this rule nothing in INPUT lets this connection through/)
      expect(server.sh('iptables -S INPUT')).toBe(before)

      const ctx = page()
      expect(await iptablesDelete(ctx, state, established)).toBe(true)
      expect(ctx.errors).toEqual([])
      const input = server.sh('iptables -S INPUT')
      expect(input).not.toContain('RELATED,ESTABLISHED')
      expect(input).toContain('-A INPUT -p tcp -m tcp --dport 22 -m comment --comment "SSH (added by Quorvane)" -j ACCEPT')
      await reachable()

      // a DROP put first is a warning, and backing out adds nothing
      const warned = page({ 'Block SSH?': false })
      const drop = { chain: 'INPUT', target: 'DROP', proto: 'tcp', port: '22', source: '', pos: 'I', comment: '' }
      expect(await iptablesAdd(warned, await loadIptables(session, false), drop)).toBe(false)
      expect(server.sh('iptables -S INPUT')).toBe(input)
    })

    afterAll(() => {
      server?.sh('for t in iptables ip6tables; do $t -P INPUT ACCEPT && $t -P OUTPUT ACCEPT && $t -F && $t -X; done')
    })
  })

  describe('ufw', () => {
    const form = { action: 'allow', dir: 'in', port: '', proto: 'tcp', from: 'any', comment: '' }
    const status = () => server.sh('ufw status verbose')

    it('adds the SSH rule before enabling', async () => {
      const state = await loadUfw(session)
      expect(state.active).toBe(false)
      const ctx = page()
      expect(await ufwEnable(ctx, state)).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked[0]).toMatchObject({ title: 'SSH is not allowed', confirmText: 'Allow 22/tcp and enable' })
      expect(status()).toMatch(/Status: active/)
      expect(status()).toMatch(/22\/tcp +ALLOW IN +Anywhere +# SSH \(added by Quorvane\)/)
      await reachable()
    })

    it('sets default policies', async () => {
      const state = await loadUfw(session)
      expect(await ufwSetDefaults(page(), state, { incoming: 'reject', outgoing: 'allow', routed: 'deny' })).toBe(true)
      // routed shows as disabled while the server does not forward
      expect(status()).toContain('Default: reject (incoming), allow (outgoing)')
      await reachable()
    })

    it('adds and deletes numbered rules, and refuses a stale number', async () => {
      expect(await ufwAdd(page(), { ...form, port: '8080', comment: 'web' })).toBe(true)
      expect(await ufwAdd(page(), { ...form, action: 'deny', port: '8000:8100', proto: 'udp', from: '10.0.0.0/8' })).toBe(true)
      let state = await loadUfw(session)
      const web = state.rules.find((r) => r.to === '8080/tcp')
      expect(web).toMatchObject({ action: 'ALLOW', comment: 'web' })
      expect(state.rules.find((r) => r.to === '8000:8100/udp')).toMatchObject({ action: 'DENY', from: '10.0.0.0/8' })

      server.sh('ufw insert 1 allow 9999/tcp')
      const stale = page()
      expect(await ufwDeleteRule(stale, state, web, () => loadUfw(session))).toBe(true)
      expect(stale.errors[0]).toMatch(/no longer the rule shown\. Nothing was deleted/)
      expect(server.sh('ufw status')).toContain('8080/tcp')

      state = await loadUfw(session)
      const ctx = page()
      expect(await ufwDeleteRule(ctx, state, state.rules.find((r) => r.to === '8080/tcp'), () => loadUfw(session))).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked[0].title).toBe('Delete rule?')
      expect(server.sh('ufw status')).not.toMatch(/^8080\/tcp +ALLOW/m)
      await reachable()
    })

    it('guards the last rule that lets SSH in', async () => {
      server.sh('ufw allow OpenSSH')
      let state = await loadUfw(session)
      // 22/tcp is not the last one while OpenSSH is there
      const plain = page()
      await ufwDeleteRule(plain, state, state.rules.find((r) => r.to === '22/tcp'), () => loadUfw(session))
      expect(plain.asked[0].title).toBe('Delete rule?')
      expect(plain.errors).toEqual([])

      state = await loadUfw(session)
      const openssh = state.rules.find((r) => r.to === 'OpenSSH')
      const refused = page({ 'SSH is not allowed': false })
      expect(await ufwDeleteRule(refused, state, openssh, () => loadUfw(session))).toBe(false)
      expect(server.sh('ufw status')).toContain('OpenSSH')

      const ctx = page()
      expect(await ufwDeleteRule(ctx, state, openssh, () => loadUfw(session))).toBe(true)
      expect(ctx.errors).toEqual([])
      expect(ctx.asked[0].confirmText).toBe('Allow 22/tcp and delete')
      const after = server.sh('ufw status')
      expect(after).not.toMatch(/^OpenSSH +ALLOW/m)
      expect(after).toMatch(/^22\/tcp +ALLOW/m)
      await reachable()

      // the guard's own rule can only be warned about
      state = await loadUfw(session)
      const last = page({ 'Delete rule?': false })
      expect(await ufwDeleteRule(last, state, state.rules.find((r) => r.to === '22/tcp'), () => loadUfw(session))).toBe(false)
      expect(last.asked[0]).toMatchObject({ danger: true, confirmText: 'Remove anyway' })
    })

    it('deletes added rules while inactive and stays disabled when the SSH rule cannot be added', async () => {
      expect(await ufwDisable(page())).toBe(true)
      let state = await loadUfw(session)
      expect(state.active).toBe(false)
      for (const line of state.added.filter((l) => /\b22\/tcp\b|9999/.test(l))) {
        const ctx = page()
        expect(await ufwDeleteAddedRule(ctx, line)).toBe(true)
        expect(ctx.errors).toEqual([])
      }
      state = await loadUfw(session)
      expect(state.added.join('\n')).not.toMatch(/22\/tcp|9999/)
      // "ufw allow OpenSSH" is still listed, but only its IPv6 copy is left
      expect(state.added).toContain('ufw allow OpenSSH')

      server.sh('chattr +i /etc/ufw/user.rules')
      const ctx = page()
      try {
        expect(await ufwEnable(ctx, state)).toBe(true)
      } finally {
        server.sh('chattr -i /etc/ufw/user.rules')
      }
      expect(ctx.errors[0]).toMatch(/not writable/)
      expect(status()).toMatch(/Status: inactive/)
      await reachable()
    })
  })

  describe('firewalld', () => {
    let zone
    const listAll = (z = 'public') => server.sh(`firewall-cmd --zone=${z} --list-all`)
    const settings = async (z) => (await loadFirewalld(session, z)).settings

    beforeAll(async () => {
      server.sh(`ufw --force reset >/dev/null && ${install('firewalld')}`)
      zone = (await loadFirewalld(session, '')).zone
    })

    it('reads the running service and its default zone', async () => {
      const state = await loadFirewalld(session, '')
      expect(state).toMatchObject({ running: true, enabled: 'enabled', defaultZone: 'public', zone: 'public' })
      expect(state.settings.services).toContain('ssh')
      expect(await detectFirewalls(session)).toEqual(['ufw', 'firewalld', 'iptables'])
      await reachable()
    })

    it('opens and removes ports, services and rich rules', async () => {
      const rich = 'rule family="ipv4" source address="10.0.0.0/8" port port="5432" protocol="tcp" accept'
      await firewalldOpenPort(page(), zone, '8000-8100', 'udp')
      await firewalldAllowService(page(), zone, 'http')
      await firewalldAddRichRule(page(), zone, rich)
      let z = await settings(zone)
      expect(z.ports).toContain('8000-8100/udp')
      expect(z.services).toContain('http')
      expect(z.rich).toEqual([rich])
      for (const [kind, value] of [['port', '8000-8100/udp'], ['service', 'http'], ['rich-rule', rich]]) {
        const ctx = page()
        expect(await firewalldRemoveItem(ctx, zone, z, kind, value)).toBe(true)
        expect(ctx.asked.map((q) => q.title)).toEqual([`Remove ${kind}?`])
        expect(ctx.errors).toEqual([])
      }
      z = await settings(zone)
      expect(z).toMatchObject({ ports: [], rich: [] })
      expect(z.services).not.toContain('http')
      await reachable()
    })

    it('guards the ssh service, the SSH port and a new default zone', async () => {
      let z = await settings(zone)
      const refused = page({ 'Remove SSH?': false })
      expect(await firewalldRemoveItem(refused, zone, z, 'service', 'ssh')).toBe(false)
      expect(listAll()).toMatch(/services:.*\bssh\b/)

      await firewalldOpenPort(page(), zone, '22', 'tcp')
      z = await settings(zone)
      const plain = page()
      expect(await firewalldRemoveItem(plain, zone, z, 'service', 'ssh')).toBe(true)
      expect(plain.asked[0].title).toBe('Remove service?')

      // with the service gone, port 22/tcp is the last way in: the service comes back first
      z = await settings(zone)
      const port = page()
      expect(await firewalldRemoveItem(port, zone, z, 'port', '22/tcp')).toBe(true)
      expect(port.asked[0].title).toBe('SSH is not allowed')
      z = await settings(zone)
      expect(z.services).toContain('ssh')
      expect(z.ports).not.toContain('22/tcp')
      await reachable()

      const drop = await settings('drop')
      const ctx = page()
      expect(await firewalldMakeDefault(ctx, 'drop', drop)).toBe(true)
      expect(ctx.asked[0].confirmText).toBe('Allow 22/tcp and make default')
      expect(server.sh('firewall-cmd --get-default-zone')).toBe('drop\n')
      expect(listAll('drop')).toMatch(/ports: 22\/tcp/)
      await reachable()
      await firewalldMakeDefault(page(), 'public', await settings('public'))
      expect(server.sh('firewall-cmd --get-default-zone')).toBe('public\n')
    })

    it('stops and starts the service', async () => {
      const ctx = page()
      expect(await firewalldServiceAction(ctx, 'stop')).toBe(true)
      expect(ctx.asked[0].title).toBe('Stop firewalld?')
      expect((await loadFirewalld(session, zone)).running).toBe(false)
      await firewalldServiceAction(page(), 'start')
      expect((await loadFirewalld(session, zone)).running).toBe(true)
      await reachable()
      // a new login through the core, after all of it
      const fresh = await server.session('qvadmin')
      expect(await server.alive(fresh)).toBe(true)
    })
  })
})
