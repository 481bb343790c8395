import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createHash } from 'node:crypto'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { catalogueFor, olsInstall, OLS_CHANGED, OLS_UNAVAILABLE } from './catalogue.js'
import {
  detectScript,
  parseDetection,
  installCommand,
  uninstallCommand,
  testReport,
  nginxReloadScript,
  reloadScript,
  portCheckScript,
  portGuarded,
} from './scripts.js'
import { busyPorts } from './parse.js'

// A systemd socket unit that holds a port, as another program would.
const HOLD_PORT = (port) => `printf '[Socket]\\nListenStream=${port}\\nAccept=yes\\n' >/etc/systemd/system/hold${port}.socket
printf '[Service]\\nExecStart=/bin/cat\\nStandardInput=socket\\n' >/etc/systemd/system/hold${port}@.service
systemctl daemon-reload && systemctl start hold${port}.socket`

// The page's commands through the core on a Debian 12 server, as a sudo login that is not root.
describe.skipIf(!scratchAvailable())('web servers on a server', () => {
  let server, session, byId
  beforeAll(async () => {
    server = await startServer('websrv')
    session = await server.session('qvadmin')
    byId = Object.fromEntries(catalogueFor(session.pkg, (n) => session.installCmd(n)).map((e) => [e.id, e]))
  })
  afterAll(() => server?.stop())

  const detect = async () =>
    parseDetection(await session.sudo(detectScript(Object.values(byId), (s) => session.serviceStatusSnippet(s))))
  const job = (title, cmd) => session.job(title, cmd, { sudo: true, show: false })
  const lastLine = (rec) => rec.output.trim().split('\n').at(-1)
  const get = (path) => server.ssh(`curl -fsS http://127.0.0.1${path}`)

  it('detects nothing on a bare server without failing', async () => {
    expect(session.sys).toMatchObject({ pkg: 'apt', systemd: true })
    expect(await detect()).toEqual({ detected: {}, ports: '' })
  })

  it('installs nginx through the page, detects it, keeps serving and refuses a reload when its config breaks', async () => {
    const rec = await job('Install Nginx', installCommand(byId.nginx, (n) => session.installCmd(n)))
    expect(rec.status).toBe('success')
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y curl >/dev/null 2>&1')
    const d = await detect()
    expect(d.detected.nginx).toEqual({ version: expect.stringMatching(/^1\.22\./), active: 'active', enabled: 'enabled' })
    expect(d.ports).toMatch(/:80 .*"nginx"/)

    const ok = await session.exec(byId.nginx.test, { sudo: true })
    expect(testReport(ok)).toMatch(/test is successful\n\nExit code: 0 \(OK\)$/)
    const sites = await session.sudo(byId.nginx.sites)
    expect(sites).toContain('== /etc/nginx/sites-enabled')
    expect(sites).toMatch(/== server_name \/ listen directives\n(\s+1 \S.*\n)*\s+1 listen 80 default_server;\n/)
    expect(await session.sudo(byId.nginx.logs[1].cmd)).toBe('')

    server.sh("echo 'server { listen 8081' > /etc/nginx/conf.d/broken.conf")
    const bad = await session.exec(byId.nginx.test, { sudo: true })
    expect(bad.code).not.toBe(0)
    expect(testReport(bad)).toMatch(/\[emerg\][\s\S]*Exit code: 1 \(FAILED\)$/)
    // the old configuration still serves
    expect(get('/').stdout).toContain('Welcome to nginx')
    await session.sudo(session.serviceCmd('nginx', 'stop'))
    expect(server.ssh('systemctl is-active nginx').stdout.trim()).toBe('inactive')
    server.sh('rm /etc/nginx/conf.d/broken.conf')
    await session.sudo(session.serviceCmd('nginx', 'start'))
    await session.sudo(session.serviceCmd('nginx', 'reload'))
    expect((await detect()).detected.nginx.active).toBe('active')

    // without systemd the boot state is not known
    const sys = session.sys
    session.sys = { ...sys, systemd: false }
    try {
      expect((await detect()).detected.nginx).toMatchObject({ active: 'active', enabled: 'unknown' })
    } finally {
      session.sys = sys
    }
    expect(await server.alive(session)).toBe(true)
  })

  it('reports the reload nginx refuses for a busy port, and keeps port 80 serving instead of restarting', async () => {
    const e = byId.nginx
    server.sh(HOLD_PORT(8080))
    server.sh("echo 'server { listen 8080; location / { return 200 \"new site\\n\"; } }' >/etc/nginx/sites-enabled/busy")
    expect(get('/').stdout).toContain('Welcome to nginx')
    // the configuration test cannot see the busy port
    expect((await session.exec(e.test, { sudo: true })).code).toBe(0)

    const reload = await session.exec(nginxReloadScript(session.serviceCmd(e.service, 'reload'), e.errorLog), { sudo: true })
    expect(reload.code).toBe(1)
    expect(reload.stderr.trim().split('\n').at(-1)).toBe(
      'nginx refused the new configuration and keeps the old one: bind() to 0.0.0.0:8080 failed (98: Address already in use)',
    )
    expect(get('/').stdout).toContain('Welcome to nginx')

    expect(portGuarded(e, 'restart')).toBe(true)
    expect(busyPorts(e.id, await session.sudo(portCheckScript(e)), e.own)).toEqual([{ port: 8080, holders: ['systemd'] }])
    expect(get('/').stdout).toContain('Welcome to nginx')

    // the port freed, the reload is taken and confirmed, and a restart may go
    server.sh('systemctl stop hold8080.socket')
    const taken = await session.exec(nginxReloadScript(session.serviceCmd(e.service, 'reload'), e.errorLog), { sudo: true })
    expect([taken.code, taken.stdout]).toEqual([0, 'nginx took the new configuration\n'])
    expect(get(':8080/').stdout).toBe('new site\n')
    expect(busyPorts(e.id, await session.sudo(portCheckScript(e)), e.own)).toEqual([])
    server.sh('rm /etc/nginx/sites-enabled/busy')
    await session.sudo(session.serviceCmd(e.service, 'restart'))
    expect(get('/').stdout).toContain('Welcome to nginx')
    expect(server.ssh('curl -s http://127.0.0.1:8080/').code).not.toBe(0)
    expect(await server.alive(session)).toBe(true)
  })

  it('runs the OpenLiteSpeed set-up script only when its checksum matches', async () => {
    const script = '#!/bin/bash\necho ran >/root/ols-marker\n'
    server.sh('cat >/var/www/html/ols-setup.sh', { input: script })
    const sha256 = createHash('sha256').update(script).digest('hex')
    const url = 'http://127.0.0.1/ols-setup.sh'
    const marker = () => server.ssh('cat /root/ols-marker').stdout

    const good = await job('Install OpenLiteSpeed', olsInstall('echo package-step', { url, sha256 }))
    expect(good.status).toBe('success')
    expect(marker()).toBe('ran\n')
    expect(lastLine(good)).toBe('package-step')

    server.sh('rm -f /root/ols-marker')
    const changed = await job('Install OpenLiteSpeed', olsInstall('echo package-step', { url, sha256: sha256.replace(/^./, (c) => (c === '0' ? '1' : '0')) }))
    expect([changed.status, lastLine(changed)]).toEqual(['error', OLS_CHANGED])
    const missing = await job('Install OpenLiteSpeed', olsInstall('echo package-step', { url: 'http://127.0.0.1/missing.sh', sha256 }))
    expect([missing.status, lastLine(missing)]).toEqual(['error', 'Download of the OpenLiteSpeed set-up script failed'])
    const unpinned = await job('Install OpenLiteSpeed', olsInstall('echo package-step', { url, sha256: '' }))
    expect([unpinned.status, lastLine(unpinned)]).toEqual(['error', OLS_UNAVAILABLE])
    expect(lastLine(await job('Install OpenLiteSpeed', byId.openlitespeed.install))).toBe(OLS_UNAVAILABLE)
    expect(marker()).toBe('')
    expect(server.sh('ls /tmp')).not.toMatch(/tmp\./)
  })

  it('uninstalls nginx: available again and port 80 free', async () => {
    const rec = await job('Uninstall Nginx', uninstallCommand(byId.nginx, (s, a) => session.serviceCmd(s, a), (n) => session.removeCmd(n)))
    expect(rec.status).toBe('success')
    expect(await detect()).toEqual({ detected: {}, ports: '' })
    expect(server.sh("ss -tlnH 'sport = :80'")).toBe('')
  })

  it('detects and tests apache2, lighttpd and Debian\'s caddy', async () => {
    const rec = await job('Install Apache HTTP Server', installCommand(byId.apache, (n) => session.installCmd(n)))
    expect(rec.status).toBe('success')
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y lighttpd caddy >/dev/null 2>&1 || true')
    const d = (await detect()).detected
    expect(d.apache).toEqual({ version: expect.stringMatching(/^2\.4\./), active: 'active', enabled: 'enabled' })
    expect(d.lighttpd.version).toMatch(/^1\.4\./)
    expect(d.caddy.version).toMatch(/^2\./)
    for (const id of ['apache', 'lighttpd', 'caddy']) {
      const out = await session.exec(byId[id].test, { sudo: true })
      expect([id, out.code]).toEqual([id, 0])
    }
    expect(await session.sudo(byId.apache.sites)).toMatch(/== Enabled modules\nLoaded Modules:/)

    const reload = () => session.exec(reloadScript(byId.apache, session.serviceCmd(byId.apache.service, 'reload')), { sudo: true })
    expect(await reload()).toMatchObject({ code: 0, stdout: 'Apache took the new configuration\n' })

    // Apache exits when a reload cannot bind: a busy port stops reload and restart
    server.sh(HOLD_PORT(8081) + ' && echo "Listen 8081" >>/etc/apache2/ports.conf')
    expect(['reload', 'restart'].map((a) => portGuarded(byId.apache, a))).toEqual([true, true])
    expect(busyPorts('apache', await session.sudo(portCheckScript(byId.apache)), byId.apache.own)).toEqual([
      { port: 8081, holders: ['systemd'] },
    ])
    expect(server.sh('curl -s -o /dev/null -w "%{http_code}" http://127.0.0.1/')).toBe('200')
    // what the check prevents: the reload alone stops Apache, and says so
    const stopped = await reload()
    expect([stopped.code, stopped.stderr.trim().split('\n').at(-1)]).toEqual([
      1,
      expect.stringMatching(/^Apache stopped on the reload: \(98\)Address already in use: AH00072: make_sock: could not bind to address .*:8081$/),
    ])
    expect(server.ssh('systemctl is-active apache2').stdout.trim()).not.toBe('active')
    expect(await server.alive(session)).toBe(true)
  })
})
