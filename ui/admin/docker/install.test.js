import { describe, expect, it } from 'vitest'
import { execFileSync } from 'node:child_process'
import { installScript, repoFor, normalFingerprint, DEB_KEY_FINGERPRINT, RPM_KEY_FINGERPRINT } from './install.js'

const SYSTEMS = {
  debian: { pkg: 'apt', osId: 'debian', osLike: '', codename: 'bookworm', systemd: true },
  ubuntu: { pkg: 'apt', osId: 'ubuntu', osLike: 'debian', codename: 'noble', systemd: true },
  mint: { pkg: 'apt', osId: 'linuxmint', osLike: 'ubuntu debian', codename: 'wilma', systemd: true },
  fedora: { pkg: 'dnf', osId: 'fedora', osLike: '', codename: '', systemd: true },
  rocky: { pkg: 'dnf', osId: 'rocky', osLike: 'rhel centos fedora', codename: '', systemd: true },
  centos7: { pkg: 'yum', osId: 'centos', osLike: 'rhel fedora', codename: '', systemd: true },
  alpine: { pkg: 'apk', osId: 'alpine', osLike: '', codename: '', systemd: false },
  arch: { pkg: 'pacman', osId: 'arch', osLike: '', codename: '', systemd: true },
  unknown: { pkg: null, osId: '', osLike: '', codename: '', systemd: false },
}

const syntaxOk = (shell, script) => execFileSync(shell, ['-n'], { input: script }) !== null

describe('engine install script', () => {
  it.each(Object.keys(SYSTEMS))('%s: parses with bash and dash, stops at the first failure', (name) => {
    const s = installScript(SYSTEMS[name])
    expect(syntaxOk('bash', s)).toBe(true)
    expect(syntaxOk('dash', s)).toBe(true)
    expect(s.split('\n')[1]).toBe('set -e')
    expect(s).not.toMatch(/get-docker|\| *sh\b|; *true\b/)
  })

  it.each([
    ['debian', 'apt', 'https://download.docker.com/linux/debian', DEB_KEY_FINGERPRINT],
    ['ubuntu', 'apt', 'https://download.docker.com/linux/ubuntu', DEB_KEY_FINGERPRINT],
    ['mint', 'apt', 'https://download.docker.com/linux/ubuntu', DEB_KEY_FINGERPRINT],
    ['fedora', 'rpm', 'https://download.docker.com/linux/fedora', RPM_KEY_FINGERPRINT],
    ['rocky', 'rpm', 'https://download.docker.com/linux/centos', RPM_KEY_FINGERPRINT],
    ['centos7', 'rpm', 'https://download.docker.com/linux/centos', RPM_KEY_FINGERPRINT],
  ])('%s: the vendor repository (%s) with its key checked against the pinned fingerprint', (name, kind, repo, fpr) => {
    const s = installScript(SYSTEMS[name])
    expect(s).toContain(`fetch '${repo}/gpg' "$tmp/key.asc"`)
    expect(s).toContain(`[ "$fprs" = '${fpr}' ] || fail`)
    // the key is checked before anything goes under /etc
    const check = s.indexOf('"$fprs" =')
    expect(s.indexOf('/etc/')).toBeGreaterThan(check)
    if (kind === 'apt') {
      expect(s).toContain(`signed-by=%s] %s %s stable\\n' "$arch" '/etc/apt/keyrings/docker.asc' '${repo}' '${SYSTEMS[name].codename}'`)
      expect(s).toMatch(/apt-get install -y docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin \|\| fail/)
    } else {
      expect(s).toContain("'gpgcheck=1'")
      expect(s).toContain(`'baseurl=${repo}/$releasever/$basearch/stable'`)
      expect(s).toContain(`${SYSTEMS[name].pkg} install -y docker-ce docker-ce-cli`)
    }
  })

  it.each([
    ['alpine', 'apk add docker || fail', 'rc-update add'],
    ['arch', 'pacman -Sy --noconfirm docker || fail', "systemctl enable 'docker'"],
    ['unknown', 'No supported package manager found', 'service '],
  ])('%s: the distribution package', (name, install, enable) => {
    const s = installScript(SYSTEMS[name])
    expect(s).toContain(install)
    expect(s).toContain(enable)
    expect(s).not.toContain('gpg')
  })

  it('takes the source entry back when apt cannot read the repository', () => {
    expect(installScript(SYSTEMS.debian)).toContain(
      'apt-get update || { rm -f /etc/apt/sources.list.d/docker.list; fail "apt-get update failed',
    )
  })

  it('enables the service without failing on it and starts it, failing when it does not start', () => {
    const s = installScript(SYSTEMS.debian)
    expect(s).toContain("systemctl enable 'docker' >/dev/null 2>&1 || echo")
    expect(s).toContain("systemctl start 'docker' || fail")
  })

  it('takes a repository, key address and fingerprint of its own', () => {
    const s = installScript(SYSTEMS.debian, {
      base: 'http://127.0.0.1:8999/repo/',
      keyUrl: 'http://127.0.0.1:8999/key.asc',
      fingerprint: 'aaaa bbbb cccc dddd eeee ffff 0000 1111 2222 3333',
    })
    expect(s).toContain("fetch 'http://127.0.0.1:8999/key.asc'")
    expect(s).toContain("'http://127.0.0.1:8999/repo/debian' 'bookworm'")
    expect(s).toContain("'AAAABBBBCCCCDDDDEEEEFFFF0000111122223333'")
  })

  it.each([
    [{ base: "https://x/'; reboot; '" }, /not a usable address/],
    [{ base: 'ftp://x' }, /not a usable address/],
    [{ keyUrl: 'https://x/$(id)' }, /not a usable address/],
    [{ fingerprint: 'abc' }, /40 hexadecimal/],
  ])('refuses %j', (options, message) => {
    expect(() => installScript(SYSTEMS.debian, options)).toThrow(message)
  })

  it('refuses a Debian system without a codename', () => {
    expect(() => installScript({ ...SYSTEMS.debian, codename: '' })).toThrow(/codename/)
    expect(() => installScript({ ...SYSTEMS.debian, codename: "x' y" })).toThrow(/codename/)
  })

  it('names the repository by the system', () => {
    expect(repoFor({ pkg: 'apt', osId: 'raspbian', osLike: 'debian' })).toEqual({ kind: 'apt', distro: 'debian' })
    expect(repoFor({ pkg: 'apt', osId: 'weird', osLike: '' })).toEqual({ kind: 'distro' })
    expect(repoFor(null)).toEqual({ kind: 'distro' })
    expect(normalFingerprint(' 9dc8 5822 9fc7 dd38 854a e2d8 8d81 803c 0ebf cd88 ')).toBe(DEB_KEY_FINGERPRINT)
  })
})
