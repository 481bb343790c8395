import { describe, expect, it } from 'vitest'
import {
  chainRules,
  iptablesWords,
  parseConnection,
  parseDetect,
  parseFirewalldServices,
  parseFirewalldState,
  parseFirewalldZone,
  parseFirewalldZones,
  parseIptablesS,
  parseUfw,
  parseUfwAdded,
  parseUfwDefaults,
  ufwWords,
} from './parse.js'
import { fixture } from './fixtures.js'


describe('detection and connection', () => {
  it('lists the found backends in fixed order', () => {
    expect(parseDetect(fixture('detect'))).toEqual(['ufw', 'firewalld', 'iptables'])
    expect(parseDetect('iptables\nufw\n')).toEqual(['ufw', 'iptables'])
    expect(parseDetect('')).toEqual([])
  })

  it('reads $SSH_CONNECTION', () => {
    expect(parseConnection('10.213.4.1 51500 10.213.4.2 2222\n')).toEqual({
      client: '10.213.4.1', clientPort: 51500, server: '10.213.4.2', port: 2222,
    })
    expect(parseConnection('\n')).toEqual({ client: '', clientPort: null, server: '', port: null })
  })
})

describe('ufw', () => {
  it('reads an active firewall with comments, v6 rows, OUT, FWD, LIMIT and app names', () => {
    const s = parseUfw(fixture('ufw-active'))
    expect(s.active).toBe(true)
    expect(s.defaults).toBe('reject (incoming), allow (outgoing), disabled (routed)')
    expect(s.logging).toBe('on (medium)')
    expect(s.rules).toHaveLength(21)
    expect(s.rules.map((r) => r.num)).toEqual(Array.from({ length: 21 }, (_, i) => i + 1))
    const byNum = (n) => s.rules.find((r) => r.num === n)
    expect(byNum(1)).toMatchObject({ to: '22/tcp', action: 'ALLOW', dir: 'IN', from: 'Anywhere', comment: 'SSH (added by Quorvane)' })
    expect(byNum(2)).toMatchObject({ to: 'OpenSSH', action: 'ALLOW', comment: '' })
    expect(byNum(4)).toMatchObject({ to: '2222/tcp', action: 'LIMIT', dir: 'IN', comment: 'rate limited' })
    expect(byNum(5)).toMatchObject({ to: '53/udp', action: 'ALLOW', dir: 'OUT', comment: 'DNS out' })
    expect(byNum(6)).toMatchObject({ to: 'Anywhere', action: 'REJECT', from: '192.0.2.7' })
    // the comment starts at the first "#"; later ones belong to it
    expect(byNum(9)).toMatchObject({ to: '5432/tcp', from: '10.0.0.0/8', comment: 'postgres # primary' })
    expect(byNum(10)).toMatchObject({ to: '9000/tcp on lo', dir: 'FWD', from: 'Anywhere on lo', comment: 'routed' })
    expect(byNum(11)).toMatchObject({ to: 'WWW Full', action: 'ALLOW' })
    expect(byNum(12)).toMatchObject({ to: '22/tcp (v6)', from: 'Anywhere (v6)' })
    expect(byNum(17)).toMatchObject({ to: '8000:8100/tcp', from: '2001:db8::/32' })
    // the text the delete script compares: the line after "[ N] ", trailing blanks removed
    expect(byNum(3).text).toBe('23                         DENY IN     Anywhere')
    expect(s.added).toHaveLength(12)
  })

  it('reads an inactive firewall with added rules, and one with none', () => {
    const s = parseUfw(fixture('ufw-inactive-added'))
    expect(s).toMatchObject({ active: false, defaults: '', logging: '', rules: [] })
    expect(s.added[0]).toBe("ufw allow 22/tcp comment 'SSH (added by Quorvane)'")
    expect(s.added).toContain("ufw allow 'WWW Full'")
    expect(s.added).toHaveLength(12)
    expect(parseUfw(fixture('ufw-inactive'))).toEqual({ active: false, defaults: '', logging: '', rules: [], added: [], tuples: { 4: [], 6: [] } })
  })

  it('reads the stored rules of each address family', () => {
    const { tuples } = parseUfw(fixture('ufw-inactive-added'))
    expect(tuples[4]).toHaveLength(11)
    expect(tuples[4][0]).toEqual({ action: 'allow', proto: 'tcp', dport: '22', dst: '0.0.0.0/0', sport: 'any', src: '0.0.0.0/0', dapp: '', dir: 'in' })
    expect(tuples[4].find((t) => t.dapp === 'WWW Full')).toMatchObject({ dport: '80,443', dir: 'in' })
    expect(tuples[4].find((t) => t.action === 'route:allow')).toMatchObject({ dir: 'in_lo!out_lo' })
    expect(tuples[6].find((t) => t.src === '2001:db8::/32')).toMatchObject({ dport: '8000:8100', proto: 'tcp' })
    // `show added` still lists OpenSSH after its IPv4 copy was deleted; the tuples know better
    const v6only = parseUfw(fixture('ufw-inactive-v6only'))
    expect(v6only.added).toContain('ufw allow OpenSSH')
    expect(v6only.tuples[4].some((t) => t.dapp === 'OpenSSH')).toBe(false)
    expect(v6only.tuples[6].some((t) => t.dapp === 'OpenSSH')).toBe(true)
    expect(parseUfw('Status: inactive\n==NUM\n==ADDED\n').tuples).toBeNull()
  })

  it('prefills default policies', () => {
    expect(parseUfwDefaults('deny (incoming), allow (outgoing), disabled (routed)')).toEqual({
      incoming: 'deny', outgoing: 'allow', routed: 'deny',
    })
    expect(parseUfwDefaults('reject (incoming), deny (outgoing), allow (routed)')).toEqual({
      incoming: 'reject', outgoing: 'deny', routed: 'allow',
    })
    expect(parseUfwDefaults('')).toEqual({ incoming: 'deny', outgoing: 'allow', routed: 'deny' })
  })

  it('reads the words of every added line of the fixture', () => {
    for (const line of parseUfw(fixture('ufw-inactive-added')).added) {
      expect(ufwWords(line), line).not.toBeNull()
      expect(parseUfwAdded(line), line).not.toBeNull()
    }
    expect(ufwWords("ufw allow 22/tcp comment 'SSH (added by Quorvane)'")).toEqual(['ufw', 'allow', '22/tcp', 'comment', 'SSH (added by Quorvane)'])
    expect(parseUfwAdded("ufw allow from 10.0.0.0/8 to any port 5432 proto tcp comment 'postgres # primary'")).toMatchObject({
      action: 'allow', from: '10.0.0.0/8', to: 'any', toPort: '5432', proto: 'tcp', comment: 'postgres # primary',
    })
    expect(parseUfwAdded('ufw allow out 53/udp')).toMatchObject({ dir: 'out', toPort: '53', proto: 'udp' })
    expect(parseUfwAdded("ufw allow 'WWW Full'")).toMatchObject({ app: 'WWW Full' })
    expect(parseUfwAdded('ufw route allow in on lo out on lo to any port 9000')).toMatchObject({ route: true })
  })

  it.each([
    ['ufw allow 22 comment "x"'],
    ['ufw allow 22 comment \'$(id)\'x\\'],
    ["ufw allow 22 comment 'open"],
    ['ufw allow $(reboot)'],
    ['ufw allow 22; reboot'],
    ['ufw allow `id`'],
  ])('refuses to read %s', (line) => {
    expect(ufwWords(line)).toBeNull()
  })
})

describe('firewalld', () => {
  it('reads the service state, also when stopped', () => {
    expect(parseFirewalldState(fixture('firewalld-state-running'))).toEqual({ running: true, enabled: 'enabled' })
    expect(parseFirewalldState(fixture('firewalld-state-stopped'))).toEqual({ running: false, enabled: 'disabled' })
    expect(parseFirewalldState('not running\n')).toEqual({ running: false, enabled: '' })
  })

  it('reads zones, the default zone and the active ones', () => {
    expect(parseFirewalldZones(fixture('firewalld-zones'))).toEqual({
      zones: ['block', 'dmz', 'drop', 'external', 'home', 'internal', 'public', 'trusted', 'work'],
      defaultZone: 'public',
      active: 'public trusted',
    })
    expect(parseFirewalldZones(fixture('firewalld-zones-noactive')).active).toBe('')
  })

  it('reads a zone: services, ports, sources, interfaces, target and rich rules', () => {
    expect(parseFirewalldZone(fixture('firewalld-list-all-public'))).toEqual({
      services: ['dhcpv6-client', 'http', 'ssh'],
      ports: ['8080/tcp', '8000-8100/udp'],
      sources: [],
      interfaces: ['eth0'],
      target: 'default',
      rich: [
        'rule family="ipv6" source address="2001:db8::/32" service name="https" reject',
        'rule family="ipv4" source address="10.0.0.0/8" port port="5432" protocol="tcp" accept',
      ],
    })
    expect(parseFirewalldZone(fixture('firewalld-list-all-trusted'))).toMatchObject({
      target: 'ACCEPT', sources: ['192.0.2.0/24', '2001:db8:1::/48'], services: [], rich: [],
    })
    expect(parseFirewalldZone(fixture('firewalld-list-all-default'))).toMatchObject({
      services: ['dhcpv6-client', 'ssh'], ports: [], interfaces: [], rich: [],
    })
  })

  it('lists the services', () => {
    const list = parseFirewalldServices(fixture('firewalld-services'))
    expect(list).toContain('http')
    expect(list).toContain('ssh')
    expect(list.length).toBeGreaterThan(100)
  })
})

describe('iptables', () => {
  it('reads policies, rules and chains in order', () => {
    const s = parseIptablesS(fixture('iptables-S'))
    expect(s.policies).toEqual({ INPUT: 'ACCEPT', FORWARD: 'DROP', OUTPUT: 'ACCEPT' })
    expect(s.chains).toEqual(['INPUT', 'FORWARD', 'OUTPUT', 'LOGDROP'])
    expect(s.rules).toHaveLength(11)
    expect(s.rules[1]).toEqual({
      chain: 'INPUT',
      spec: '-m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT',
      raw: '-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT',
    })
    expect(chainRules(s.rules, 'LOGDROP').map((r) => [r.pos, r.spec])).toEqual([
      [1, '-j LOG --log-prefix "dropped: "'],
      [2, '-j DROP'],
    ])
    expect(chainRules(s.rules, 'FORWARD')).toEqual([])
  })

  it('reads quoted comments and multiport rules', () => {
    const s = parseIptablesS(fixture('iptables-S'))
    const pwn = s.rules.find((r) => r.spec.includes('5432'))
    expect(iptablesWords(pwn.spec)).toEqual([
      '-s', '10.0.0.0/8', '-p', 'tcp', '-m', 'tcp', '--dport', '5432', '-m', 'comment', '--comment', "$(touch /tmp/pwned) it's", '-j', 'ACCEPT',
    ])
    const six = parseIptablesS(fixture('ip6tables-S'))
    expect(six.rules.map((r) => r.spec)).toContain(
      '-s 2001:db8::/32 -p tcp -m multiport --dports 8000:8100,9000 -j REJECT --reject-with icmp6-port-unreachable',
    )
    expect(iptablesWords(six.rules[2].spec)).toContain('ssh v6')
  })
})
