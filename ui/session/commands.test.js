import { describe, it, expect } from 'vitest'
import { spawnSync } from 'node:child_process'
import { reactive } from 'vue'
import { installCmd, removeCmd, serviceCmd, serviceStatusSnippet } from './commands.js'
import { SYSTEM_PROBE, parseSystem } from './system.js'
import { ServerSession } from './ServerSession.js'

const sh = (cmd) => spawnSync('/bin/sh', ['-c', cmd], { encoding: 'utf8' })

describe('package commands', () => {
  it.each([
    ['apt', 'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get install -y a b', 'export DEBIAN_FRONTEND=noninteractive; apt-get purge -y a b'],
    ['dnf', 'dnf install -y a b', 'dnf remove -y a b'],
    ['yum', 'yum install -y a b', 'yum remove -y a b'],
    ['zypper', 'zypper --non-interactive install a b', 'zypper --non-interactive remove a b'],
    ['apk', 'apk add a b', 'apk del a b'],
    ['pacman', 'pacman -Sy --noconfirm a b', 'pacman -Rns --noconfirm a b'],
  ])('%s', (pkg, install, remove) => {
    expect(installCmd(pkg, ['a', 'b'])).toBe(install)
    expect(removeCmd(pkg, ['a', 'b'])).toBe(remove)
  })

  it('fails with a message when no package manager is known', () => {
    const s = new ServerSession({ id: 'x', name: 'x' }, {})
    const cmd = s.installCmd(['nginx'])
    expect(cmd).toBe('echo "No supported package manager found" >&2; exit 1')
    expect(s.removeCmd(['nginx'])).toBe(cmd)
    const r = sh(cmd)
    expect([r.status, r.stderr]).toEqual([1, 'No supported package manager found\n'])
  })
})

describe('service commands', () => {
  it('uses systemctl with systemd and the first init tool without it', () => {
    expect(serviceCmd(true, 'nginx', 'enable')).toBe("systemctl enable 'nginx'")
    expect(serviceCmd(false, 'nginx', 'enable')).toBe(
      "if command -v update-rc.d >/dev/null; then update-rc.d 'nginx' defaults; elif command -v chkconfig >/dev/null; then chkconfig 'nginx' on; elif command -v rc-update >/dev/null; then rc-update add 'nginx'; fi",
    )
    expect(serviceCmd(false, 'nginx', 'disable')).toContain("update-rc.d 'nginx' remove; elif")
    expect(serviceCmd(false, 'nginx', 'disable')).toContain("chkconfig 'nginx' off;")
    expect(serviceCmd(false, 'nginx', 'disable')).toContain("rc-update del 'nginx'; fi")
    expect(serviceCmd(false, "it's", 'restart')).toBe("service 'it'\\''s' restart")
  })

  it('prints a status pair without a line feed', () => {
    // runs here with a service name that exists nowhere
    const name = 'qv-no-such-service'
    expect(sh(serviceStatusSnippet(false, name)).stdout).toBe('inactive|unknown')
    expect(serviceStatusSnippet(true, name)).toBe(
      `printf '%s|%s' "$(systemctl is-active '${name}' 2>/dev/null)" "$(systemctl is-enabled '${name}' 2>/dev/null)"`,
    )
  })

  it('follows the detected system', () => {
    const s = reactive(new ServerSession({ id: 'x', name: 'x' }, {}))
    expect(s.serviceCmd('ssh', 'restart')).toBe("service 'ssh' restart")
    s.sys = { ...parseSystem(''), systemd: true, pkg: 'dnf' }
    expect(s.serviceCmd('ssh', 'restart')).toBe("systemctl restart 'ssh'")
    expect(s.isRhel).toBe(true)
    expect(s.installCmd(['git'])).toBe('dnf install -y git')
  })
})

describe('system probe', () => {
  it.each([
    ['two lines only', 'alpine\n\n', { osId: 'alpine', osLike: '', osName: 'Linux', versionId: '', codename: '', pkg: null, systemd: false, hostname: '', arch: '' }],
    ['apt-get', 'debian\n\nDebian 12\n12\nbookworm\napt-get\n1\nh\nx86_64\n', { osId: 'debian', osLike: '', osName: 'Debian 12', versionId: '12', codename: 'bookworm', pkg: 'apt', systemd: true, hostname: 'h', arch: 'x86_64' }],
    ['dnf without systemd', 'rocky\nrhel centos fedora\nRocky 9\n9.3\n\n dnf \n0\nbox\naarch64', { osId: 'rocky', osLike: 'rhel centos fedora', osName: 'Rocky 9', versionId: '9.3', codename: '', pkg: 'dnf', systemd: false, hostname: 'box', arch: 'aarch64' }],
  ])('parses %s', (_, out, want) => {
    expect(parseSystem(out)).toEqual(want)
  })

  it('reads this machine', () => {
    const r = sh(SYSTEM_PROBE)
    expect(r.status).toBe(0)
    expect(r.stdout.split('\n')).toHaveLength(10)
    const sys = parseSystem(r.stdout)
    expect(sys.osId).toBe('debian')
    expect(sys.pkg).toBe('apt')
    expect(sys.arch).toBe(sh('uname -m').stdout.trim())
  })
})
