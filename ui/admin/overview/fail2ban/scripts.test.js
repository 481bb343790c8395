import { describe, expect, it } from 'vitest'
import {
  JAIL_FILE, fail2banDisableCommand, fail2banInstallCommand, fail2banJailScript, unbanCommand,
} from './scripts.js'

const OK = { maxretry: 5, findtime: '10m', bantime: '1h', ignoreIp: '' }
const build = (over = {}, ports = [22]) => fail2banJailScript('INSTALL', 'ENABLE', ports, { ...OK, ...over })
const lineOf = (script, key) => script.split('\n').find((l) => l.startsWith('printf')).match(new RegExp(`'${key} *= ([^']*)'`))[1]

describe('fail2banJailScript', () => {
  it('writes the padded jail lines, the ban action, the backend rule, the enable step, the status and the test ban, in order', () => {
    const s = build({ ignoreIp: '10.0.0.0/8,192.168.0.0/16  203.0.113.5' }, [22, 2222])
    expect(s).toContain(`printf '%s\\n' '[sshd]' 'enabled  = true' 'port     = 22,2222' 'maxretry = 5' 'findtime = 10m' 'bantime  = 1h' 'ignoreip = 127.0.0.1/8 ::1 10.0.0.0/8 192.168.0.0/16 203.0.113.5' "banaction = $ba" > ${JAIL_FILE} || exit 1`)
    const order = [
      'command -v fail2ban-client', 'mkdir -p /etc/fail2ban/jail.d', 'then ba=ufw', 'ba=nftables-multiport', 'printf', 'backend  = systemd',
      '{ ENABLE; } || exit 1', 'sleep 2', 'fail2ban-client status sshd', 'banip 192.0.2.254', 'unbanip 192.0.2.254', 'never reached the firewall',
    ]
    const at = order.map((t) => s.indexOf(t))
    expect(at.every((v, i) => v >= 0 && (i === 0 || v > at[i - 1]))).toBe(true)
    expect(s).toContain('if [ ! -e /var/log/auth.log ] && [ ! -e /var/log/secure ] && command -v journalctl')
    expect(s).toContain('{ INSTALL; } || exit 1')
  })

  it.each([
    [{ maxretry: 0 }, 'maxretry', '1'],
    [{ maxretry: 2.7 }, 'maxretry', '2'],
    [{ maxretry: '7' }, 'maxretry', '7'],
    [{ bantime: '-1' }, 'bantime', '-1'],
    [{ findtime: '3600' }, 'findtime', '3600'],
    [{ findtime: '1d' }, 'findtime', '1d'],
  ])('%o writes %s = %s', (over, key, value) => {
    expect(lineOf(build(over), key)).toBe(value)
  })

  it.each([
    [{ ignoreIp: 'example.com' }, 'Invalid IP address list'],
    [{ ignoreIp: "1.2.3.4'; reboot; '" }, 'Invalid IP address list'],
    [{ findtime: '10x' }, 'Invalid time (use e.g. 10m, 1h, 1d)'],
    [{ bantime: '1.5h' }, 'Invalid time (use e.g. 10m, 1h, 1d)'],
    [{ bantime: '' }, 'Invalid time (use e.g. 10m, 1h, 1d)'],
    [{ maxretry: '' }, 'Max failed logins must be a number'],
    [{ maxretry: 'abc' }, 'Max failed logins must be a number'],
  ])('refuses %o', (over, message) => {
    expect(() => build(over)).toThrow(message)
  })

  it('refuses bad ports', () => {
    for (const ports of [[], [0], [70000], ['22; reboot']]) expect(() => build({}, ports)).toThrow()
  })
})

describe('fail2ban commands', () => {
  const apt = { isRhel: false, installCmd: (n) => `apt-get install -y ${n}`, serviceCmd: (s, a) => `systemctl ${a} ${s}` }
  const dnf = { ...apt, isRhel: true, installCmd: (n) => `dnf install -y ${n}` }

  it('falls back to EPEL on dnf systems only', () => {
    expect(fail2banInstallCommand(apt)).toBe('apt-get install -y fail2ban')
    expect(fail2banInstallCommand(dnf)).toBe('{ dnf install -y fail2ban; } || { dnf install -y epel-release && dnf install -y fail2ban; }')
  })

  it('fails the disable when stop fails', () => {
    expect(fail2banDisableCommand(apt)).toBe('systemctl stop fail2ban && { systemctl disable fail2ban >/dev/null 2>&1; true; }')
  })

  it('quotes the address to unban', () => {
    expect(unbanCommand("1.2.3.4'; x")).toBe("fail2ban-client set sshd unbanip '1.2.3.4'\\''; x'")
  })
})
