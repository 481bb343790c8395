import { describe, expect, it } from 'vitest'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { fixture as read } from '../common/fixture.js'
import { catalogueFor } from './catalogue.js'
import { detectScript, parseDetection, installText, installCommand, uninstallCommand, testReport, portCheckScript, reloadScript, apacheReloadScript } from './scripts.js'
import { installCmd, removeCmd, serviceCmd, serviceStatusSnippet } from '../../session/commands.js'

const fixture = (name) => read(import.meta.url, name)
const apt = catalogueFor('apt', (n) => installCmd('apt', n))
const byId = Object.fromEntries(apt.map((e) => [e.id, e]))

describe('detection', () => {
  it('is one shell text with a part per server and the web ports last', () => {
    const script = detectScript(apt, (s) => serviceStatusSnippet(true, s))
    expect(script.match(/echo '==\w+'/g)).toEqual(
      ["echo '==nginx'", "echo '==apache'", "echo '==caddy'", "echo '==openlitespeed'", "echo '==lighttpd'", "echo '==ports'"])
    expect(script).toContain("systemctl is-active 'apache2'")
    expect(spawnSync('dash', ['-n'], { input: script }).status).toBe(0)
  })

  it('reads every installed server and its state', () => {
    const r = parseDetection(fixture('debian12-detect-installed.txt'))
    expect(r.detected).toEqual({
      nginx: { version: '1.22.1', active: 'active', enabled: 'enabled' },
      apache: { version: '2.4.72', active: 'failed', enabled: 'enabled' },
      caddy: { version: '2.6.2', active: 'failed', enabled: 'enabled' },
      // no VERSION file; no unit, so an empty boot state
      openlitespeed: { version: 'installed', active: 'inactive', enabled: 'unknown' },
      lighttpd: { version: '1.4.69', active: 'failed', enabled: 'enabled' },
    })
    expect(r.ports.split('\n')).toHaveLength(2)
    expect(r.ports).toMatch(/^LISTEN .*0\.0\.0\.0:80 .*"nginx"/)
  })

  it('reads the boot state as unknown without systemd', () => {
    const r = parseDetection(fixture('debian12-detect-no-systemd.txt'))
    expect(r.detected.nginx).toEqual({ version: '1.22.1', active: 'active', enabled: 'unknown' })
    expect(r.detected.apache.active).toBe('inactive')
  })

  it('finds nothing in an empty probe', () => {
    expect(parseDetection("==nginx\n\n\n==apache\n\n\n==ports\n")).toEqual({ detected: {}, ports: '' })
    expect(parseDetection('==nginx\n1.2\n|\n')).toEqual({ detected: { nginx: { version: '1.2', active: 'unknown', enabled: 'unknown' } }, ports: '' })
  })
})

describe('install and uninstall', () => {
  it.each([
    [[], 'Nginx will be installed using the system package manager.'],
    [['Apache HTTP Server'],
      'Nginx will be installed using the system package manager.\n\nApache HTTP Server is currently running and may already use ports 80 and 443, so the new server may fail to start.'],
    [['Nginx', 'Caddy'],
      'Nginx will be installed using the system package manager.\n\nNginx, Caddy is currently running and may already use ports 80 and 443, so the new server may fail to start.'],
  ])('the confirmation with %j running', (running, text) => {
    expect(installText(byId.nginx, running)).toBe(text)
  })

  it('names the vendor repository for an entry with its own install command', () => {
    expect(installText(byId.caddy, [])).toBe("Caddy will be installed using the system package manager (adds the vendor's official repository).")
    expect(installText(catalogueFor('apk', () => '').find((e) => e.id === 'caddy'), [])).toBe(
      'Caddy will be installed using the system package manager.')
  })

  it('installs through the package manager unless the entry has its own command', () => {
    expect(installCommand(byId.nginx, (n) => installCmd('apt', n))).toBe(
      'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get install -y nginx')
    expect(installCommand(byId.caddy, () => 'unused')).toBe(byId.caddy.install)
  })

  it('stops the service with its errors discarded, then removes the packages', () => {
    expect(uninstallCommand(byId.apache, (s, a) => serviceCmd(true, s, a), (n) => removeCmd('apt', n))).toBe(
      "{ systemctl stop 'apache2'; } >/dev/null 2>&1; export DEBIAN_FRONTEND=noninteractive; apt-get purge -y apache2")
  })
})

describe('test report', () => {
  it.each([
    [{ code: 0, stdout: '', stderr: 'syntax is ok\ntest is successful\n' }, 'syntax is ok\ntest is successful\n\nExit code: 0 (OK)'],
    [{ code: 1, stdout: 'out', stderr: 'emerg' }, 'outemerg\n\nExit code: 1 (FAILED)'],
    [{ code: 2, stdout: '', stderr: '' }, '\nExit code: 2 (FAILED)'],
  ])('%j', (out, text) => {
    expect(testReport(out)).toBe(text)
  })
})

describe('port check script', () => {
  it('fails when neither ss nor netstat can list the ports, instead of finding none busy', () => {
    const script = portCheckScript({ listens: 'echo listen 80' })
    // an empty PATH: dash's own echo only
    const r = spawnSync('/bin/dash', ['-c', script], { encoding: 'utf8', env: { PATH: fs.mkdtempSync(path.join(os.tmpdir(), 'pc-')) } })
    expect([r.status, r.stdout, r.stderr.trim()]).toEqual([1, '==listen\nlisten 80\n==sockets\n', 'Could not list the listening ports (ss or netstat)'])
  })
})

describe('reload scripts', () => {
  it.each([
    ['nginx', /master=\$\(cat '\/run\/nginx\.pid'[\s\S]*log='\/var\/log\/nginx\/error\.log'|log='\/var\/log\/nginx\/error\.log'[\s\S]*'\/run\/nginx\.pid'/],
    ['apache', /log='\/var\/log\/apache2\/error\.log'\nmaster=\$\(cat '\/run\/apache2\/apache2\.pid'/],
  ])('%s waits for the server to answer, and parses under dash', (id, shape) => {
    const script = reloadScript(byId[id], `systemctl reload '${byId[id].service}'`)
    expect(script).toMatch(shape)
    expect(script).toContain(`systemctl reload '${byId[id].service}' || `)
    expect(spawnSync('dash', ['-n'], { input: script }).status).toBe(0)
  })

  // A stand-in for Apache: a master process whose parent reaps it at once (as systemd does), an
  // error log, and a reload command that does to them what Apache would.
  const AH00072 = 'echo "[core:emerg] AH00072: make_sock: could not bind to address [::]:8081" >>"$log"'
  const STOPPED = 'Apache stopped on the reload: AH00072: make_sock: could not bind to address [::]:8081'
  it.each([
    ['exits on a busy port after the reload command returned', `{ (sleep 0.3; ${AH00072}; kill "$master") >/dev/null 2>&1 & }`, [1, STOPPED]],
    ['exits before the reload command returned, which then fails',
      `${AH00072}; kill "$master"; while kill -0 "$master" 2>/dev/null; do sleep 0.02; done; false`, [1, STOPPED]],
    ['keeps running while the reload command fails', 'false', [1, 'The reload command failed']],
    ['takes the new configuration', 'echo "[mpm_event:notice] AH00489: resuming normal operations" >>"$log"', [0, '']],
  ])('apache %s', (_, reloadCmd, want) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'reload-'))
    const pidFile = path.join(dir, 'pid')
    spawnSync('sh', ['-c', 'sh -c \'sleep 30 & echo $! >"$1.new"; mv "$1.new" "$1"; wait\' _ "$0" >/dev/null 2>&1 &', pidFile])
    for (let i = 0; i < 200 && !fs.existsSync(pidFile); i++) spawnSync('sleep', ['0.01'])
    try {
      fs.writeFileSync(path.join(dir, 'log'), '[old] AH00072: an earlier failure\n')
      const script = apacheReloadScript(reloadCmd, path.join(dir, 'log'), pidFile)
      const r = spawnSync('dash', ['-c', script], { encoding: 'utf8', timeout: 20000 })
      expect([r.status, r.stderr.trim().split('\n').at(-1)]).toEqual(want)
    } finally {
      spawnSync('kill', [fs.readFileSync(pidFile, 'utf8').trim()])
      fs.rmSync(dir, { recursive: true, force: true })
    }
  })

  it('leaves the others to the service command', () => {
    expect(['caddy', 'openlitespeed', 'lighttpd'].map((id) => reloadScript(byId[id], 'x'))).toEqual([null, null, null])
  })
})
