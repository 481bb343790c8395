import { describe, expect, it } from 'vitest'
import { spawnSync } from 'node:child_process'
import { catalogueFor, olsInstall, OLS_SETUP, OLS_CHANGED, OLS_UNAVAILABLE } from './catalogue.js'
import { installCmd } from '../../session/commands.js'

const resolved = (pkg) => Object.fromEntries(catalogueFor(pkg, (n) => installCmd(pkg, n)).map((e) => [e.id, e]))

describe('webServerCatalogue', () => {
  it('lists the five servers in order', () => {
    expect(catalogueFor('apt', () => '').map((e) => [e.id, e.name, e.service])).toEqual([
      ['nginx', 'Nginx', 'nginx'],
      ['apache', 'Apache HTTP Server', 'apache2'],
      ['caddy', 'Caddy', 'caddy'],
      ['openlitespeed', 'OpenLiteSpeed', 'lsws'],
      ['lighttpd', 'Lighttpd', 'lighttpd'],
    ])
  })

  it.each([
    ['apt', 'apache2', ['apache2'], '/etc/apache2', 'apache2ctl configtest 2>&1', ['error.log', 'access.log'], '== Enabled modules'],
    ['apk', 'httpd', ['apache2'], '/etc/httpd', 'httpd -t 2>&1', ['error_log', 'access_log'], '== Loaded modules'],
    ['pacman', 'httpd', ['apache'], '/etc/httpd', 'httpd -t 2>&1', ['error_log', 'access_log'], '== Loaded modules'],
    ['dnf', 'httpd', ['httpd'], '/etc/httpd', 'httpd -t 2>&1', ['error_log', 'access_log'], '== Loaded modules'],
    [null, 'httpd', ['httpd'], '/etc/httpd', 'httpd -t 2>&1', ['error_log', 'access_log'], '== Loaded modules'],
  ])('apache on %s', (pkg, service, pkgs, configDir, test, logs, sites) => {
    const a = resolved(pkg).apache
    expect({ service: a.service, pkgs: a.pkgs, configDir: a.configDir, test: a.test }).toEqual({ service, pkgs, configDir, test })
    expect(a.logs.map((l) => l.label)).toEqual(logs)
    expect(a.logs[0].cmd).toBe(`tail -n 500 ${pkg === 'apt' ? '/var/log/apache2/error.log' : '/var/log/httpd/error_log'} 2>&1`)
    expect(a.sites).toContain(sites)
  })

  it.each([
    ['apt', /apt-get install -y caddy/],
    ['dnf', /dnf copr enable -y @caddy\/caddy/],
    ['yum', /yum install -y 'dnf-command\(copr\)'/],
  ])('caddy on %s adds the vendor repository', (pkg, line) => {
    const c = resolved(pkg).caddy
    expect(c.install).toMatch(line)
    expect(spawnSync('bash', ['-n'], { input: c.install }).status).toBe(0)
    expect(spawnSync('dash', ['-n'], { input: c.install }).status).toBe(0)
  })

  it('caddy on apt downloads key and list to files before storing them', () => {
    const lines = resolved('apt').caddy.install.split('\n')
    expect(lines.some((l) => /curl[^|]*\|\s*gpg/.test(l))).toBe(false)
    expect(lines.find((l) => l.startsWith('gpg'))).toBe(
      'gpg --dearmor --yes -o /usr/share/keyrings/caddy-stable-archive-keyring.gpg "$d/key" || fail "Could not store the Caddy signing key"')
    expect(lines).toContain('chmod o+r /usr/share/keyrings/caddy-stable-archive-keyring.gpg /etc/apt/sources.list.d/caddy-stable.list || fail "Could not make the Caddy repository files readable"')
  })

  it.each(['apk', 'pacman', 'zypper', null])('caddy on %s is the package manager\'s own package', (pkg) => {
    expect(resolved(pkg).caddy.install).toBeNull()
  })

  it('openlitespeed checks its set-up script before running it, then installs the package', () => {
    const pinned = olsInstall(installCmd('apt', ['openlitespeed']), { ...OLS_SETUP, sha256: 'ab'.repeat(32) })
    expect(pinned).toContain(`curl -fsSL -o "$d/setup.sh" '${OLS_SETUP.url}'`)
    expect(pinned).toContain(`wget -qO "$d/setup.sh" '${OLS_SETUP.url}'`)
    expect(pinned).not.toMatch(/\|\s*(ba)?sh/)
    expect(pinned).toContain(OLS_CHANGED.replace(/'/g, "'\\''"))
    expect(pinned.split('\n').at(-1)).toBe(installCmd('apt', ['openlitespeed']))
    expect(spawnSync('dash', ['-n'], { input: pinned }).status).toBe(0)
    const o = resolved('apt').openlitespeed
    expect(o.note).toBe('WebAdmin console listens on port 7080. Set its password with /usr/local/lsws/admin/misc/admpass.sh')
  })

  it('openlitespeed without a recorded checksum says the install is not available and fetches nothing', () => {
    const o = resolved('apt').openlitespeed
    expect(OLS_SETUP.sha256).toBe('')
    expect(o.install).toContain(`fail '${OLS_UNAVAILABLE}'`)
    expect(o.install).not.toMatch(/curl|wget|checksum mismatch/)
  })

  it('nginx reads its version from standard error, and lighttpd has no sites', () => {
    const c = resolved('apt')
    expect(c.nginx.detect).toContain('nginx -v 2>&1')
    expect(c.lighttpd.sites).toBeNull()
    expect(c.nginx.logs.map((l) => l.cmd)).toEqual(['tail -n 500 /var/log/nginx/error.log 2>&1', 'tail -n 500 /var/log/nginx/access.log 2>&1'])
  })
})
