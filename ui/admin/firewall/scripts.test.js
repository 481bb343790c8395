import { afterAll, describe, expect, it } from 'vitest'
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import {
  checkComment,
  checkPort,
  firewalldAddPort,
  firewalldAddRich,
  firewalldAddService,
  firewalldRemove,
  firewalldSetDefault,
  iptablesAddRule,
  iptablesDeleteAt,
  iptablesPolicy,
  iptablesSave,
  iptablesSshRule,
  ufwAddRule,
  ufwAllowSsh,
  ufwDefaults,
  ufwDeleteAdded,
  ufwDeleteNumbered,
} from './scripts.js'

// The words each tool would receive: the script runs in a local dash where the tools are stand-ins
// that print their name and arguments, one per line.
const stubDir = fs.mkdtempSync(path.join(os.tmpdir(), 'fw-stubs-'))
for (const t of ['ufw', 'iptables', 'ip6tables', 'firewall-cmd']) {
  fs.writeFileSync(path.join(stubDir, t), `#!/bin/sh\nprintf '%s\\n' ${t} "$@"\n`, { mode: 0o755 })
}
afterAll(() => fs.rmSync(stubDir, { recursive: true, force: true }))

function argv(cmd) {
  const env = { ...process.env, PATH: `${stubDir}:${process.env.PATH}` }
  return execFileSync('dash', ['-c', cmd], { encoding: 'utf8', env }).trimEnd().split('\n')
}

const ufwForm = { action: 'allow', dir: 'in', port: '', proto: 'tcp', from: 'any', comment: '' }
const iptForm = { chain: 'INPUT', target: 'ACCEPT', proto: 'tcp', port: '', source: '', pos: 'I', comment: '' }

describe('ufw builders', () => {
  it.each([
    [{ ...ufwForm, port: '80', comment: 'HTTP' }, "ufw allow in from 'any' to any port '80' proto tcp comment 'HTTP'"],
    [{ ...ufwForm, action: 'deny', dir: 'out', port: '25', proto: 'any' }, "ufw deny out from 'any' to any port '25'"],
    [{ ...ufwForm, action: 'limit', port: '8000:8100', proto: 'udp', from: '10.0.0.0/8' }, "ufw limit in from '10.0.0.0/8' to any port '8000:8100' proto udp"],
    [{ ...ufwForm, from: '', proto: 'any' }, "ufw allow in from 'any' to any"],
    [{ ...ufwForm, from: '2001:db8::/32', port: '22' }, "ufw allow in from '2001:db8::/32' to any port '22' proto tcp"],
  ])('add rule %o', (v, want) => {
    expect(ufwAddRule(v)).toBe(want)
  })

  it('allows SSH with the marked comment and sets the default policies', () => {
    expect(ufwAllowSsh(2222)).toBe("ufw allow 2222/tcp comment 'SSH (added by Quorvane)'")
    expect(argv(ufwAllowSsh(22))).toEqual(['ufw', 'allow', '22/tcp', 'comment', 'SSH (added by Quorvane)'])
    expect(ufwDefaults({ incoming: 'deny', outgoing: 'allow', routed: 'reject' })).toBe(
      'ufw default deny incoming && ufw default allow outgoing && ufw default reject routed',
    )
    expect(() => ufwDefaults({ incoming: 'disabled', outgoing: 'allow', routed: 'deny' })).toThrow()
  })

  it('deletes added rules word by word, never as shell text', () => {
    expect(argv(ufwDeleteAdded("ufw allow from 10.0.0.0/8 to any port 5432 proto tcp comment 'postgres # primary'"))).toEqual([
      'ufw', '--force', 'delete', 'allow', 'from', '10.0.0.0/8', 'to', 'any', 'port', '5432', 'proto', 'tcp', 'comment', 'postgres # primary',
    ])
    expect(argv(ufwDeleteAdded("ufw allow 'WWW Full'"))).toEqual(['ufw', '--force', 'delete', 'allow', 'WWW Full'])
    expect(() => ufwDeleteAdded('ufw allow 22 comment "$(reboot)"')).toThrow()
    expect(() => ufwDeleteAdded('ufw')).toThrow()
  })

  it('deletes a numbered rule only while it is still the rule shown', () => {
    const stub = (list) => `ufw() { if [ "$1" = status ]; then printf '%s\\n' ${list}; else printf 'deleted %s\\n' "$*"; fi; }\n`
    const list = ["'Status: active'", "'     To       Action      From'", "'[ 1] 22/tcp                     ALLOW IN    Anywhere                  '", "'[ 2] 80/tcp                     ALLOW IN    Anywhere                   # web'"].join(' ')
    const run = (num, text) => {
      try {
        return { out: execFileSync('dash', ['-c', stub(list) + ufwDeleteNumbered(num, text)], { encoding: 'utf8', stdio: 'pipe' }) }
      } catch (e) {
        return { code: e.status, err: e.stderr }
      }
    }
    expect(run(2, '80/tcp                     ALLOW IN    Anywhere                   # web').out).toBe('deleted --force delete 2\n')
    const stale = run(1, '80/tcp                     ALLOW IN    Anywhere                   # web')
    expect(stale.code).toBe(1)
    expect(stale.err).toMatch(/no longer the rule shown\. Nothing was deleted/)
    expect(run(3, '22/tcp ALLOW IN Anywhere').code).toBe(1)
  })
})

describe('firewalld builders', () => {
  it('makes each zone change permanent and reloads', () => {
    expect(firewalldAddPort('public', '8000-8100', 'udp')).toBe(
      "firewall-cmd --permanent --zone='public' --add-port='8000-8100'/udp && firewall-cmd --reload",
    )
    expect(firewalldAddService('public', 'http')).toBe("firewall-cmd --permanent --zone='public' --add-service='http' && firewall-cmd --reload")
    const rich = 'rule family="ipv4" source address="10.0.0.0/8" port port="5432" protocol="tcp" accept'
    expect(argv(firewalldAddRich('public', rich))).toEqual(['firewall-cmd', '--permanent', '--zone=public', `--add-rich-rule=${rich}`, 'firewall-cmd', '--reload'])
    expect(argv(firewalldRemove('trusted', 'source', '192.0.2.0/24'))[3]).toBe('--remove-source=192.0.2.0/24')
    expect(firewalldSetDefault('home')).toBe("firewall-cmd --set-default-zone='home'")
  })
})

describe('iptables builders', () => {
  it.each([
    [{ ...iptForm, port: '80' }, false, "iptables -I INPUT -p tcp --dport '80' -j ACCEPT"],
    [{ ...iptForm, proto: 'udp', port: '8000:8100', pos: 'A', target: 'DROP' }, false, "iptables -A INPUT -p udp --dport '8000:8100' -j DROP"],
    [{ ...iptForm, proto: 'icmp', port: '80' }, false, 'iptables -I INPUT -p icmp -j ACCEPT'],
    [{ ...iptForm, proto: 'all', port: '80', chain: 'OUTPUT', target: 'REJECT' }, true, 'ip6tables -I OUTPUT -j REJECT'],
    [{ ...iptForm, source: '10.0.0.0/8', port: '5432', comment: 'db (primary)' }, false,
      "iptables -I INPUT -p tcp -s '10.0.0.0/8' --dport '5432' -m comment --comment 'db (primary)' -j ACCEPT"],
  ])('add rule %o (v6 %s)', (v, v6, want) => {
    expect(iptablesAddRule(v, v6)).toBe(want)
  })

  it('builds the SSH rule and policies', () => {
    expect(argv(iptablesSshRule(false, 'INPUT', 2222))).toEqual([
      'iptables', '-I', 'INPUT', '-p', 'tcp', '--dport', '2222', '-m', 'comment', '--comment', 'SSH (added by Quorvane)', '-j', 'ACCEPT',
    ])
    expect(iptablesSshRule(true, 'OUTPUT', 22, 'A')).toContain('ip6tables -A OUTPUT -p tcp --sport 22 ')
    expect(iptablesPolicy(false, 'INPUT', 'DROP')).toBe("iptables -P 'INPUT' DROP")
    expect(() => iptablesPolicy(false, 'INPUT', 'REJECT')).toThrow()
  })

  it('deletes by position after comparing the line byte for byte', () => {
    const raw = '-A INPUT -s 10.0.0.0/8 -p tcp -m tcp --dport 5432 -m comment --comment "$(touch /tmp/pwned) it\\\'s" -j ACCEPT'
    const stub = (lines) => `iptables() { if [ "$1" = -S ]; then printf '%s\\n' '-P INPUT ACCEPT' ${lines}; else printf 'ran %s\\n' "$*"; fi; }\n`
    const q = (s) => "'" + s.replace(/'/g, "'\\''") + "'"
    const run = (lines) => {
      try {
        return execFileSync('dash', ['-c', stub(lines) + iptablesDeleteAt(false, 'INPUT', 2, raw)], { encoding: 'utf8', stdio: 'pipe' })
      } catch (e) {
        return e.stderr
      }
    }
    expect(run(`'-A INPUT -i lo -j ACCEPT' ${q(raw)}`)).toBe("ran -D INPUT 2\n")
    expect(run(`'-A INPUT -i lo -j ACCEPT' '-A INPUT -j DROP' ${q(raw)}`)).toMatch(/position 2 of INPUT no longer holds the rule shown/)
  })

  it('saves per layout through a file renamed only after success', () => {
    const v4 = iptablesSave(false)
    expect(v4).toContain('netfilter-persistent save')
    expect(v4).toContain('f=/etc/sysconfig/iptables')
    expect(v4).toContain('f=/etc/iptables/rules.v4')
    expect(v4).toMatch(/if ! iptables-save > "\$tmp"; then rm -f "\$tmp"; fail/)
    expect(v4).not.toMatch(/iptables-save > "?\$f/)
    const v6 = iptablesSave(true)
    expect(v6).toContain('f=/etc/sysconfig/ip6tables')
    expect(v6).toContain('f=/etc/iptables/rules.v6')
    expect(v6).toContain('ip6tables-save > "$tmp"')
  })
})

describe('values are checked before they reach a script', () => {
  it.each([
    ['port', () => checkPort('0')],
    ['port', () => checkPort('65536')],
    ['port', () => checkPort('80:80')],
    ['port', () => checkPort('22;reboot')],
    ['port', () => checkPort('8000-8100')],
    ['range needs a protocol', () => ufwAddRule({ ...ufwForm, port: '8000:8100', proto: 'any' })],
    ['source', () => ufwAddRule({ ...ufwForm, from: '$(reboot)' })],
    ['source', () => iptablesAddRule({ ...iptForm, source: '10.0.0.0/33' }, false)],
    ['comment quote', () => checkComment("it's")],
    ['comment dollar', () => checkComment('$(touch /tmp/pwned)')],
    ['comment backquote', () => checkComment('`id`')],
    ['comment newline', () => checkComment('a\nb')],
    ['comment length', () => checkComment('x'.repeat(257))],
    ['action', () => ufwAddRule({ ...ufwForm, action: 'allow; reboot' })],
    ['chain', () => iptablesAddRule({ ...iptForm, chain: 'LOGDROP' }, false)],
    ['zone', () => firewalldAddService('--zone=x', 'http')],
    ['service', () => firewalldAddService('public', 'http https')],
    ['port kind', () => firewalldRemove('public', 'interface', 'eth0')],
    ['multi-line value', () => firewalldAddRich('public', 'rule accept\nrule drop')],
    ['rule number', () => ufwDeleteNumbered('1; reboot', '')],
  ])('%s', (_, f) => {
    expect(f).toThrow()
  })

  it('accepts the plain comment characters', () => {
    expect(checkComment('SSH (added by Quorvane) #1 a-b_c.d,e:f/g+h@i=j')).toBe('SSH (added by Quorvane) #1 a-b_c.d,e:f/g+h@i=j')
    expect(checkPort('8000-8100', '-')).toBe('8000-8100')
  })
})
