import { describe, expect, it } from 'vitest'
import { chainRules, parseIptablesS } from './parse.js'
import { iptablesAddLoses, iptablesDeleteLoses, iptablesPolicyLoses, sshPackets, walkChain } from './iptablesSsh.js'
import { fixture } from './fixtures.js'

const V4 = { client: '10.213.4.1', clientPort: 51500, server: '10.213.4.2', port: 22 }
const P2222 = { ...V4, port: 2222 }

// a stateful set as administrators write it: loopback, established, then new logins to 22
const STATEFUL = `-P INPUT DROP
-P FORWARD DROP
-P OUTPUT ACCEPT
-A INPUT -i lo -j ACCEPT
-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT
-A INPUT -p tcp -m tcp --dport 22 -m conntrack --ctstate NEW -j ACCEPT
`
const state = (text) => ({ ...parseIptablesS(text), v6: false })

describe('which SSH packets a rule lets through', () => {
  // [chain, spec, kinds accepted by a chain of this rule alone under a DROP policy]
  it.each([
    ['INPUT', '-p tcp -m tcp --dport 22 -j ACCEPT', ['new', 'live']],
    ['INPUT', '-p tcp -m multiport --dports 80,22 -j ACCEPT', ['new', 'live']],
    ['INPUT', '-s 10.213.4.0/24 -p tcp -m tcp --dport 22 -j ACCEPT', ['new', 'live']],
    ['INPUT', '-j ACCEPT', ['new', 'live']],
    ['INPUT', '-p tcp -m tcp --dport 22 -m conntrack --ctstate NEW -j ACCEPT', ['new']],
    ['INPUT', '-m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT', ['live']],
    ['INPUT', '-m state --state ESTABLISHED -j ACCEPT', ['live']],
    ['INPUT', '-p tcp -m tcp --dport 22 --sport 51500 -j ACCEPT', ['live']],
    ['INPUT', '-p udp -m udp --dport 22 -j ACCEPT', []],
    ['INPUT', '-s 192.0.2.0/24 -p tcp -m tcp --dport 22 -j ACCEPT', []],
    ['INPUT', '-i lo -j ACCEPT', []],
    ['INPUT', '! -s 192.0.2.1/32 -p tcp -m tcp --dport 22 -j ACCEPT', []],
    ['INPUT', '-p tcp -m tcp --dport 22 -m recent --rcheck -j ACCEPT', []],
    ['INPUT', '-p tcp -m tcp --dport 2222 -j ACCEPT', []],
    ['OUTPUT', '-p tcp -m tcp --sport 22 -j ACCEPT', ['new', 'live']],
    ['OUTPUT', '-m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT', ['new', 'live']],
    ['OUTPUT', '-m conntrack --ctstate NEW -j ACCEPT', []],
    ['OUTPUT', '-p tcp -m tcp --dport 22 -j ACCEPT', []],
  ])('%s %s', (chain, spec, kinds) => {
    const got = sshPackets(chain, V4).filter((p) => walkChain([{ spec }], 'DROP', p) === 'accept')
    expect(got.map((p) => p.kind)).toEqual(kinds)
  })

  it('stops at a DROP above, reads loopback rules and calls what it cannot read unknown', () => {
    const [fresh, live] = sshPackets('INPUT', V4)
    const rows = (...specs) => specs.map((spec) => ({ spec }))
    expect(walkChain(rows('-j DROP', '-j ACCEPT'), 'ACCEPT', fresh)).toBe('drop')
    expect(walkChain(rows('-j LOG --log-prefix "x: "', '-p tcp --dport 22 -j ACCEPT'), 'DROP', fresh)).toBe('accept')
    expect(walkChain(rows('-i lo -j DROP'), 'ACCEPT', live)).toBe('accept')
    expect(walkChain(rows('-i lo -j ACCEPT'), 'DROP', sshPackets('INPUT', { ...V4, client: '127.0.0.1' })[0])).toBe('accept')
    expect(walkChain(rows('-j ufw-before-input'), 'DROP', fresh)).toBe('unknown')
    expect(walkChain(rows('-m recent --update --seconds 60 -j DROP'), 'ACCEPT', fresh)).toBe('unknown')
    expect(walkChain([], 'ACCEPT', sshPackets('FORWARD', V4)[0] ?? fresh)).toBe('accept')
    expect(sshPackets('FORWARD', V4)).toEqual([])
  })
})

describe('iptables changes that would cut SSH', () => {
  it('guards deleting the ESTABLISHED rule of a stateful set, and the NEW rule', () => {
    const s = state(STATEFUL)
    const [lo, est, fresh] = chainRules(s.rules, 'INPUT')
    expect(iptablesDeleteLoses(s, est, V4)).toEqual(['live'])
    expect(iptablesDeleteLoses(s, fresh, V4)).toEqual(['new'])
    expect(iptablesDeleteLoses(s, lo, V4)).toEqual([])
    // a plain port rule below carries both: the ESTABLISHED rule may go
    const wide = state(STATEFUL + '-A INPUT -p tcp -m tcp --dport 22 -j ACCEPT\n')
    expect(iptablesDeleteLoses(wide, chainRules(wide.rules, 'INPUT')[1], V4)).toEqual([])
    // the IPv6 tables do not carry an IPv4 connection
    expect(iptablesDeleteLoses({ ...s, v6: true }, est, V4)).toEqual([])
  })

  it('guards DROP policies by what the rules let through', () => {
    const s = state(fixture('iptables-S'))
    expect(iptablesPolicyLoses(s, 'INPUT', 'DROP', V4)).toEqual([])
    expect(iptablesPolicyLoses(s, 'INPUT', 'DROP', P2222)).toEqual(['new'])
    expect(iptablesPolicyLoses(s, 'OUTPUT', 'DROP', V4)).toEqual(['new', 'live'])
    expect(iptablesPolicyLoses(s, 'FORWARD', 'DROP', V4)).toEqual([])
    const noEstablished = state('-P INPUT ACCEPT\n-A INPUT -p tcp -m conntrack --ctstate NEW --dport 22 -j ACCEPT\n')
    expect(iptablesPolicyLoses(noEstablished, 'INPUT', 'DROP', V4)).toEqual(['live'])
  })

  it('guards deleting a jump into a chain it does not follow, once the policy would drop', () => {
    const ufw = state('-P INPUT DROP\n-N ufw-user-input\n-A INPUT -j ufw-user-input\n-A INPUT -j DROP\n-A ufw-user-input -p tcp -m tcp --dport 22 -j ACCEPT\n')
    const [jump, drop] = chainRules(ufw.rules, 'INPUT')
    expect(iptablesDeleteLoses(ufw, jump, V4)).toEqual(['new', 'live'])
    expect(iptablesDeleteLoses(ufw, drop, V4)).toEqual([])
  })

  // [form values, kinds lost] on the stateful set
  it.each([
    [{ pos: 'I', chain: 'INPUT', target: 'DROP', proto: 'tcp', port: '22', source: '' }, ['new', 'live']],
    [{ pos: 'A', chain: 'INPUT', target: 'DROP', proto: 'tcp', port: '22', source: '' }, []],
    [{ pos: 'I', chain: 'INPUT', target: 'REJECT', proto: 'all', port: '80', source: '' }, ['new', 'live']],
    [{ pos: 'I', chain: 'INPUT', target: 'DROP', proto: 'tcp', port: '', source: '10.213.0.0/16' }, ['new', 'live']],
    [{ pos: 'I', chain: 'INPUT', target: 'DROP', proto: 'tcp', port: '22', source: '192.0.2.0/24' }, []],
    [{ pos: 'I', chain: 'INPUT', target: 'DROP', proto: 'udp', port: '22', source: '' }, []],
    [{ pos: 'I', chain: 'INPUT', target: 'DROP', proto: 'icmp', port: '', source: '' }, []],
    [{ pos: 'I', chain: 'OUTPUT', target: 'DROP', proto: 'tcp', port: '', source: '' }, ['new', 'live']],
    [{ pos: 'I', chain: 'OUTPUT', target: 'DROP', proto: 'tcp', port: '25', source: '' }, []],
    [{ pos: 'I', chain: 'FORWARD', target: 'DROP', proto: 'all', port: '', source: '' }, []],
  ])('adding %o cuts %o', (v, lost) => {
    expect(iptablesAddLoses(state(STATEFUL), v, V4)).toEqual(lost)
  })
})
