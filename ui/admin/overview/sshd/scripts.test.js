import { describe, expect, it } from 'vitest'
import {
  changeSshPortsScript, closeSshPortsScript, firewallHelpers, restoreSshConfigScript, sshLoginScript, sshdPrelude,
} from './scripts.js'

// Each text is found after the one before it: the steps run in this order.
function inOrder(script, texts) {
  let from = 0
  for (const t of texts) {
    const at = script.indexOf(t, from)
    expect(at, `${t} after position ${from}`).toBeGreaterThanOrEqual(0)
    from = at + t.length
  }
}

describe('changeSshPortsScript', () => {
  it('opens first, backs up, edits, applies, proves listening, then closes and updates the jail', () => {
    const s = changeSshPortsScript([22, 2222], [2222], [22])
    inOrder(s, [
      sshdPrelude, firewallHelpers,
      'A ListenAddress line in the SSH config sets its own port. Change the port by hand.',
      'check_block ports',
      "if in_use '2222'; then fail 'Port 2222 is already used by another program'; fi",
      "selinux_allow '2222'", "fw_open '2222'", 'fw_commit', '\nbackup\n', '# (quorvane) &',
      "set_block ports 'Port 22\nPort 2222'", '\napply\n', "echo 'sshd now listens on: 22, 2222'", 'sleep 1',
      "listening '22' || fail 'sshd is not listening on port 22 after the reload'",
      "listening '2222' || fail",
      "if cuts_live '22'", "fw_close '22'", 'fw_commit',
      "s/^port[[:space:]]*=.*/port     = 22,2222/", 'fail2ban-client reload', '\ntrue',
    ])
  })

  it('leaves out the firewall steps that have no ports', () => {
    const s = changeSshPortsScript([2222], [], [])
    expect(s).not.toMatch(/fw_open '|fw_close '|in_use '|selinux_allow '|cuts_live '/)
    expect(s.split('\n').filter((l) => l === 'fw_commit')).toHaveLength(0)
    expect(s).toContain("set_block ports 'Port 2222'")
  })

  it('matches Port and ListenAddress lines in the "=" form too', () => {
    const s = changeSshPortsScript([2222], [], [])
    expect(s).toContain('[[:space:]]*=[[:space:]]*)[0-9]/# (quorvane) &/')
    expect(s).toContain('ListenAddress([[:space:]]+|[[:space:]]*=[[:space:]]*)')
  })

  it.each([
    [[], [], []], [[0], [], []], [[65536], [], []], [['22'], [], []], [[22], ['22; reboot'], []], [[22], [], [1.5]],
    [[22], null, []],
  ])('throws on ports %j, open %j, close %j', (ports, open, close) => {
    expect(() => changeSshPortsScript(ports, open, close)).toThrow()
  })
})

describe('restore, close and login scripts', () => {
  it('restores from the backup, applies, then closes the new port', () => {
    const s = restoreSshConfigScript([2222])
    inOrder(s, ['[ -f "$B" ] || fail "No backup to restore"', 'restore ||', '\napply\n', 'Previous SSH configuration restored', "fw_close '2222'", 'fw_commit'])
    expect(restoreSshConfigScript([]).split('\n')).not.toContain('fw_commit')
  })

  it('closes ports only after checking that the live connection survives', () => {
    inOrder(closeSshPortsScript([22], 22), ['LIVE_PORT=22', firewallHelpers, "if cuts_live '22'", "fw_close '22'", 'fw_commit'])
    expect(() => closeSshPortsScript([], 22)).toThrow()
    expect(() => closeSshPortsScript([22], '22;x')).toThrow()
  })

  it.each([
    ['no', false, "'PermitRootLogin no\nPasswordAuthentication no\nKbdInteractiveAuthentication no'"],
    ['prohibit-password', true, "'PermitRootLogin prohibit-password\nPasswordAuthentication yes'"],
    ['yes', true, "'PermitRootLogin yes\nPasswordAuthentication yes'"],
  ])('login policy %s, passwords %s', (root, passwords, block) => {
    const s = sshLoginScript(root, passwords)
    inOrder(s, [sshdPrelude, 'check_block auth', '\nbackup\n', `set_block auth ${block}`, '\napply\n', 'SSH login settings applied'])
    expect(s).not.toContain('fw_')
  })

  it.each([['without-password', true], ['YES', true], ['no', 'false'], ["no'; reboot", false]])('login policy refuses %j %j', (root, pw) => {
    expect(() => sshLoginScript(root, pw)).toThrow()
  })

  it('creates the backup unreadable by others and checks each step', () => {
    expect(sshdPrelude).toContain('(umask 077 && tar -C /etc/ssh -cf "$B" "$@")')
    expect(sshdPrelude).toContain('if ! cat "$T" > "$C"; then rm -f "$T"; restore; fail "Could not write $C"; fi')
    expect(sshdPrelude).toContain('"$C not found. Is OpenSSH server installed?"')
  })
})
