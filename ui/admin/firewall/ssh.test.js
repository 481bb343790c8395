import { describe, expect, it } from 'vitest'
import { parseUfw, parseUfwRuleLine } from './parse.js'
import {
  portSpecCovers,
  ufwAddBlocksSsh,
  ufwAddedAllowsSsh,
  ufwDeleteLosesSsh,
  ufwRuleAllowsSsh,
  ufwRuleIsGuard,
  ufwSshAllowed,
  zoneAllowsSsh,
  zoneRemovalLosesSsh,
} from './ssh.js'
import { netCovers } from './net.js'
import { fixture } from './fixtures.js'


const V4 = { client: '10.213.4.1', clientPort: 51500, server: '10.213.4.2', port: 22 }
const V6 = { client: '2001:db8::5', clientPort: 40000, server: '2001:db8::1', port: 22 }
const P2222 = { ...V4, port: 2222 }
const UNKNOWN = { client: '', clientPort: null, server: '', port: 22 }

// a numbered-list line as ufw prints it
const rule = (to, action, from) => parseUfwRuleLine(`[ 1] ${to.padEnd(27)}${action.padEnd(12)}${from}`)

describe('ufw rules that let the SSH client in', () => {
  it.each([
    ['22/tcp', 'ALLOW IN', 'Anywhere', V4, true],
    ['22', 'ALLOW IN', 'Anywhere', V4, true],
    ['22/tcp', 'LIMIT IN', 'Anywhere', V4, true],
    ['20:30/tcp', 'ALLOW IN', 'Anywhere', V4, true],
    ['80,22/tcp', 'ALLOW IN', 'Anywhere', V4, true],
    ['OpenSSH', 'ALLOW IN', 'Anywhere', V4, true],
    ['SSH', 'ALLOW IN', 'Anywhere', V4, true],
    ['22/tcp', 'ALLOW IN', '10.213.4.0/24', V4, true],
    ['22/tcp', 'ALLOW IN', '10.213.4.1', V4, true],
    ['22/udp', 'ALLOW IN', 'Anywhere', V4, false],
    ['22/udp (v6)', 'ALLOW IN', 'Anywhere (v6)', V6, false],
    ['22/tcp', 'ALLOW IN', '192.0.2.0/24', V4, false],
    ['22/tcp', 'DENY IN', 'Anywhere', V4, false],
    ['22/tcp', 'REJECT IN', 'Anywhere', V4, false],
    ['22/tcp', 'ALLOW OUT', 'Anywhere', V4, false],
    ['22/tcp (v6)', 'ALLOW IN', 'Anywhere (v6)', V4, false],
    ['22/tcp (v6)', 'ALLOW IN', 'Anywhere (v6)', V6, true],
    ['22/tcp', 'ALLOW IN', 'Anywhere', V6, false],
    ['22/tcp', 'ALLOW IN', '2001:db8::/32', V6, true],
    ['22/tcp on eth0', 'ALLOW IN', 'Anywhere', V4, false],
    ['Anywhere', 'ALLOW IN', 'Anywhere', V4, false],
    ['22/tcp', 'ALLOW IN', 'Anywhere', P2222, false],
    ['OpenSSH', 'ALLOW IN', 'Anywhere', P2222, false],
    ['2222/tcp', 'ALLOW IN', 'Anywhere', P2222, true],
    ['22/tcp', 'ALLOW IN', 'Anywhere', UNKNOWN, true],
    ['22/tcp', 'ALLOW IN', '10.0.0.0/8', UNKNOWN, false],
  ])('%s %s from %s', (to, action, from, conn, want) => {
    expect(ufwRuleAllowsSsh(rule(to, action, from), conn)).toBe(want)
  })

  it.each([
    ["ufw allow 22/tcp comment 'SSH (added by Quorvane)'", V4, true],
    ['ufw allow 22', V4, true],
    ['ufw limit 22/tcp', V4, true],
    ['ufw allow OpenSSH', V4, true],
    ['ufw allow OpenSSH', P2222, false],
    ['ufw allow 2222/tcp', P2222, true],
    ['ufw allow 22/tcp', P2222, false],
    ['ufw allow 22/udp', V4, false],
    ['ufw allow out 22/tcp', V4, false],
    ['ufw deny 22/tcp', V4, false],
    ['ufw allow in on eth0 to any port 22', V4, false],
    ['ufw allow from 10.213.4.0/24 to any port 22 proto tcp', V4, true],
    ['ufw allow from 192.0.2.0/24 to any port 22 proto tcp', V4, false],
    ['ufw allow from 10.213.4.0/24 to any port 22 proto udp', V4, false],
    ['ufw allow proto tcp from any to any port 20:30', V4, true],
    ['ufw route allow in on lo out on lo to any port 22', V4, false],
  ])('added: %s', (line, conn, want) => {
    expect(ufwAddedAllowsSsh(line, conn)).toBe(want)
  })

  it('counts the fixture: an active list holding 22/tcp and OpenSSH', () => {
    const s = parseUfw(fixture('ufw-active'))
    expect(ufwSshAllowed(s, V4)).toBe(true)
    expect(ufwSshAllowed(s, { ...V4, port: 2022 })).toBe(false)
    // rule 1 is not the last: OpenSSH (rule 2) still lets the client in
    expect(ufwDeleteLosesSsh(s, s.rules[0], V4)).toBe(false)
    const only = { ...s, rules: s.rules.filter((r) => r.num !== 2) }
    expect(ufwDeleteLosesSsh(only, only.rules[0], V4)).toBe(true)
    expect(ufwDeleteLosesSsh({ ...only, active: false }, only.rules[0], V4)).toBe(false)
    // the v6 copy does not carry an IPv4 client
    expect(ufwDeleteLosesSsh(only, only.rules.find((r) => r.to === '22/tcp (v6)'), V4)).toBe(false)
    expect(ufwSshAllowed(parseUfw(fixture('ufw-inactive-added')), V4)).toBe(true)
    expect(ufwSshAllowed(parseUfw(fixture('ufw-inactive')), V4)).toBe(false)
  })

  it('reads an inactive firewall by the stored rules of the client\'s family', () => {
    // 22/tcp deleted, OpenSSH left only for IPv6: an IPv4 client would be locked out
    const v6only = parseUfw(fixture('ufw-inactive-v6only'))
    const no22 = { ...v6only, tuples: { 4: v6only.tuples[4].filter((t) => t.dport !== '22'), 6: v6only.tuples[6] } }
    expect(ufwSshAllowed(no22, V4)).toBe(false)
    expect(ufwSshAllowed(no22, V6)).toBe(true)
    expect(ufwSshAllowed({ ...no22, tuples: null }, V4)).toBe(true) // what the added lines alone would say
    expect(ufwSshAllowed(no22, { ...V4, port: 2222 })).toBe(true) // limit 2222/tcp
    expect(ufwSshAllowed(no22, { ...V4, client: '192.0.2.50', port: 5432 })).toBe(false) // from 10.0.0.0/8 only
    expect(ufwSshAllowed(no22, { ...V4, client: '10.1.2.3', port: 5432 })).toBe(true)
    expect(ufwSshAllowed(no22, { ...V4, port: 53 })).toBe(false) // out, udp
  })

  it('knows the rule the guard would add', () => {
    expect(ufwRuleIsGuard(rule('22/tcp', 'ALLOW IN', 'Anywhere'), 22)).toBe(true)
    expect(ufwRuleIsGuard(rule('22/tcp (v6)', 'ALLOW IN', 'Anywhere (v6)'), 22)).toBe(true)
    expect(ufwRuleIsGuard(rule('OpenSSH', 'ALLOW IN', 'Anywhere'), 22)).toBe(false)
    expect(ufwRuleIsGuard(rule('22/tcp', 'LIMIT IN', 'Anywhere'), 22)).toBe(false)
  })

  it.each([
    [{ action: 'deny', dir: 'in', port: '', proto: 'any', from: 'any' }, true],
    [{ action: 'deny', dir: 'in', port: '22', proto: 'tcp', from: '' }, true],
    [{ action: 'reject', dir: 'in', port: '20:30', proto: 'tcp', from: '10.213.4.0/24' }, true],
    [{ action: 'deny', dir: 'in', port: '22', proto: 'udp', from: 'any' }, false],
    [{ action: 'deny', dir: 'in', port: '80', proto: 'tcp', from: 'any' }, false],
    [{ action: 'deny', dir: 'in', port: '22', proto: 'tcp', from: '192.0.2.1' }, false],
    [{ action: 'allow', dir: 'in', port: '22', proto: 'tcp', from: 'any' }, false],
    [{ action: 'deny', dir: 'out', port: '', proto: 'tcp', from: 'any' }, true],
    [{ action: 'deny', dir: 'out', port: '25', proto: 'tcp', from: 'any' }, false],
  ])('adding %o blocks SSH: %s', (v, want) => {
    expect(ufwAddBlocksSsh(v, V4)).toBe(want)
  })
})

describe('firewalld zones', () => {
  const zone = (services, ports, target = 'default') => ({ services, ports, sources: [], interfaces: [], target, rich: [] })

  it.each([
    [zone(['ssh'], []), 22, true],
    [zone(['ssh'], []), 2222, false],
    [zone([], ['22/tcp']), 22, true],
    [zone([], ['22/udp']), 22, false],
    [zone([], ['2000-3000/tcp']), 2222, true],
    [zone([], [], 'ACCEPT'), 22, true],
    [zone(['http'], ['8080/tcp']), 22, false],
  ])('zone %o lets port %s in: %s', (z, port, want) => {
    expect(zoneAllowsSsh(z, port)).toBe(want)
  })

  it('warns only when a removal takes the last way in', () => {
    expect(zoneRemovalLosesSsh(zone(['ssh'], []), 'service', 'ssh', 22)).toBe(true)
    expect(zoneRemovalLosesSsh(zone(['ssh'], ['22/tcp']), 'service', 'ssh', 22)).toBe(false)
    expect(zoneRemovalLosesSsh(zone(['ssh'], ['22/tcp']), 'port', '22/tcp', 22)).toBe(false)
    expect(zoneRemovalLosesSsh(zone([], ['22/tcp']), 'port', '22/tcp', 22)).toBe(true)
    expect(zoneRemovalLosesSsh(zone(['ssh'], ['2222/tcp']), 'port', '2222/tcp', 2222)).toBe(true)
    expect(zoneRemovalLosesSsh(zone(['ssh'], ['2222/tcp']), 'service', 'ssh', 2222)).toBe(false)
    expect(zoneRemovalLosesSsh(zone([], ['2000-3000/tcp']), 'port', '2000-3000/tcp', 2222)).toBe(true)
  })
})

describe('addresses and ports', () => {
  it.each([
    ['10.0.0.0/8', '10.213.4.1', true],
    ['10.213.4.0/30', '10.213.4.3', true],
    ['10.213.4.0/30', '10.213.4.4', false],
    ['0.0.0.0/0', '192.0.2.1', true],
    ['2001:db8::/32', '2001:db8:ffff::1', true],
    ['2001:db8::/32', '2001:db9::1', false],
    ['::/0', '::1', true],
    ['::ffff:10.0.0.0/104', '::ffff:10.1.2.3', true],
    ['10.0.0.0/8', '::ffff:10.1.2.3', false],
    ['10.0.0.300/8', '10.0.0.1', false],
    ['2001:db8::1::2', '2001:db8::1', false],
  ])('%s covers %s: %s', (net, ip, want) => {
    expect(netCovers(net, ip)).toBe(want)
  })

  it.each([
    ['22', 22, true],
    ['20:30', 22, true],
    ['2000-3000', 2222, true],
    ['80,443', 22, false],
    ['8000:8100,22', 22, true],
    ['22', null, false],
  ])('%s holds %s: %s', (spec, port, want) => {
    expect(portSpecCovers(spec, port)).toBe(want)
  })
})
