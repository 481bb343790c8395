import { describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { reactive } from 'vue'
import Webserver from './Webserver.vue'
import { dialogQueue } from '../../kit/dialogs.js'
import { toastList } from '../../kit/toasts.js'
import { fixture as read } from '../common/fixture.js'
import { cleanUpPages, deferred } from '../common/pageTest.js'
import { installCmd, removeCmd, serviceCmd, serviceStatusSnippet } from '../../session/commands.js'

const fixture = (name) => read(import.meta.url, name)

cleanUpPages()

// A session on an apt server with systemd; detection answers `detect` (a
// fixture name, or an Error to fail).
function fakeSession({
  detect = 'debian12-detect-nginx.txt',
  pkg = 'apt',
  test = { code: 0, stdout: '', stderr: 'ok\n' },
  ports = 'debian12-nginx-ports-busy.txt',
  reload = { code: 0, stdout: 'nginx took the new configuration\n', stderr: '' },
} = {}) {
  const calls = []
  const s = reactive({
    calls,
    detect,
    test,
    reload,
    pkg,
    isRoot: false,
    sys: { systemd: true },
    jobs: [],
    jobGate: null,
    navParams: null,
    sudo: vi.fn(async (cmd) => {
      calls.push({ sudo: cmd })
      if (cmd.startsWith("echo '==nginx'")) {
        if (s.detect instanceof Error) throw s.detect
        return fixture(s.detect)
      }
      if (cmd.startsWith("echo '==listen'")) return fixture(ports)
      return 'log text\n'
    }),
    exec: vi.fn(async (cmd, o) => {
      calls.push({ exec: cmd, sudo: o.sudo })
      return cmd.startsWith('fail()') ? s.reload : s.test
    }),
    job: vi.fn(async (title, cmd, o) => {
      calls.push({ job: title, cmd, sudo: o.sudo })
      if (s.jobGate) await s.jobGate.promise
      return { status: 'success' }
    }),
    navigate: vi.fn(),
    installCmd: (n) => installCmd(pkg, n),
    removeCmd: (n) => removeCmd(pkg, n),
    serviceCmd: (svc, a) => serviceCmd(true, svc, a),
    serviceStatusSnippet: (svc) => serviceStatusSnippet(true, svc),
  })
  return s
}

const detections = (s) => s.calls.filter((c) => typeof c.sudo === 'string' && c.sudo.startsWith("echo '==nginx'")).length
const card = (w, name) => w.findAll('.card.server').find((c) => c.find('.card-header').text().startsWith(name))
const button = (el, text) => el.findAll('button').find((b) => b.text() === text)
const modalText = () => document.body.querySelector('[role="dialog"] pre.output')?.textContent

describe('Webserver page', { timeout: 30000 }, () => {
  it('detects once when first shown: the nginx card, the ports and the others to install', async () => {
    const s = fakeSession()
    const w = mount(Webserver, { props: { session: s, active: false }, attachTo: document.body })
    await flushPromises()
    expect(detections(s)).toBe(0)
    await w.setProps({ active: true })
    expect(w.text()).toContain('Detecting web servers…')
    await flushPromises()
    const nginx = card(w, 'Nginx')
    expect(nginx.find('.card-header').text()).toMatch(/Nginx\s*v1\.22\.1\s*active\s*boot: enabled/)
    expect(nginx.text()).toContain('Service nginx, configuration in /etc/nginx')
    expect(['Reload', 'Restart', 'Stop', 'Disable on boot', 'Test config', 'Sites', 'error.log', 'access.log', 'Config files', 'Uninstall']
      .every((t) => button(nginx, t))).toBe(true)
    expect(button(nginx, 'Start')).toBeUndefined()
    expect(w.find('pre.ports').text()).toContain('0.0.0.0:80')
    expect(w.findAll('.avail-name').map((e) => e.text())).toEqual(['Apache HTTP Server', 'Caddy', 'OpenLiteSpeed', 'Lighttpd'])
    await w.setProps({ active: false })
    await w.setProps({ active: true })
    await flushPromises()
    expect(detections(s)).toBe(1)
    w.unmount()
  })

  it('reports the reload nginx refused, and refuses a restart onto a port another program holds', async () => {
    const refused = 'nginx refused the new configuration and keeps the old one: bind() to 0.0.0.0:8080 failed (98: Address already in use)'
    const s = fakeSession({ reload: { code: 1, stdout: '', stderr: 'still could not bind()\n' + refused + '\n' } })
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await button(card(w, 'Nginx'), 'Reload').trigger('click')
    await flushPromises()
    expect(s.calls.filter((c) => c.exec).map((c) => c.exec.split('\n')[0])).toEqual(['nginx -t 2>&1', expect.stringMatching(/^fail\(\)/)])
    expect(s.calls.find((c) => c.exec?.startsWith('fail()')).exec).toContain("systemctl reload 'nginx' || fail")
    expect(toastList.map((t) => t.text)).toEqual([refused])

    toastList.splice(0)
    await button(card(w, 'Nginx'), 'Restart').trigger('click')
    await flushPromises()
    expect(toastList.map((t) => t.text)).toEqual([
      'Restart cancelled: the configuration listens on port 8080 (held by systemd); Nginx would stop and not start again. Reload keeps the running server.',
    ])
    expect(s.calls.some((c) => String(c.sudo).includes('systemctl restart'))).toBe(false)
    w.unmount()
  })

  it('restarts when every port is free or its own', async () => {
    const s = fakeSession({ ports: 'debian12-nginx-ports-own.txt' })
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await button(card(w, 'Nginx'), 'Restart').trigger('click')
    await flushPromises()
    expect(s.calls.some((c) => c.sudo === "systemctl restart 'nginx'")).toBe(true)
    expect(toastList.map((t) => t.text)).toEqual(['Nginx: restart done'])
    w.unmount()
  })

  it('refuses a reload whose configuration test fails, and still stops', async () => {
    const s = fakeSession({ test: { code: 1, stdout: 'first\n', stderr: 'nginx: [emerg] unexpected "}"\n' } })
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await button(card(w, 'Nginx'), 'Reload').trigger('click')
    await flushPromises()
    expect(s.calls.find((c) => c.exec)).toEqual({ exec: 'nginx -t 2>&1', sudo: true })
    expect(document.body.querySelector('[role="dialog"]').getAttribute('aria-label')).toBe('Nginx configuration test failed')
    expect(modalText()).toBe('first\nnginx: [emerg] unexpected "}"\n')
    expect(toastList.map((t) => t.text)).toEqual(['Configuration test failed, reload cancelled'])
    expect(s.calls.some((c) => String(c.sudo).includes('systemctl reload'))).toBe(false)
    expect(detections(s)).toBe(1)

    await button(card(w, 'Nginx'), 'Stop').trigger('click')
    await flushPromises()
    expect(s.calls.some((c) => c.sudo === "systemctl stop 'nginx'")).toBe(true)
    expect(toastList.map((t) => t.text)).toContain('Nginx: stop done')
    expect(detections(s)).toBe(2)
    w.unmount()
  })

  it('test config window reports the exit code; logs and sites load with sudo; config files open in sudo mode', async () => {
    const s = fakeSession()
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await button(card(w, 'Nginx'), 'Test config').trigger('click')
    await flushPromises()
    expect(modalText()).toBe('ok\n\nExit code: 0 (OK)')
    document.body.querySelector('[role="dialog"] .modal-close').click()
    await flushPromises()
    await button(card(w, 'Nginx'), 'error.log').trigger('click')
    await flushPromises()
    expect(document.body.querySelector('[role="dialog"]').getAttribute('aria-label')).toBe('Nginx: error.log')
    expect(s.calls.some((c) => c.sudo === 'tail -n 500 /var/log/nginx/error.log 2>&1')).toBe(true)
    await button(card(w, 'Nginx'), 'Config files').trigger('click')
    expect(s.navigate).toHaveBeenCalledWith('files', { path: '/etc/nginx', sudo: true })
    w.unmount()
  })

  it('installs after a confirmation that warns about the running server; everything waits while busy', async () => {
    const s = fakeSession()
    s.jobGate = deferred()
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    const apache = w.findAll('.card.avail').find((c) => c.text().includes('Apache'))
    await apache.find('button').trigger('click')
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({
      title: 'Install Apache HTTP Server?',
      confirmText: 'Install',
      message: 'Apache HTTP Server will be installed using the system package manager.\n\nNginx is currently running and may already use ports 80 and 443, so the new server may fail to start.',
    })
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(s.calls.find((c) => c.job)).toEqual({
      job: 'Install Apache HTTP Server',
      cmd: 'export DEBIAN_FRONTEND=noninteractive; apt-get update && apt-get install -y apache2',
      sudo: true,
    })
    const nginx = card(w, 'Nginx')
    for (const t of ['Reload', 'Restart', 'Stop', 'Disable on boot', 'Uninstall']) expect(button(nginx, t).element.disabled).toBe(true)
    expect(button(nginx, 'Test config').element.disabled).toBe(false)
    expect(w.findAll('.card.avail button').every((b) => b.element.disabled)).toBe(true)
    expect(apache.find('.spinner').exists()).toBe(true)
    s.detect = 'debian12-detect-installed.txt'
    s.jobGate.resolve()
    await flushPromises()
    expect(toastList.map((t) => t.text)).toContain('Apache HTTP Server installed')
    expect(button(card(w, 'Nginx'), 'Stop').element.disabled).toBe(false)
    expect(card(w, 'Apache HTTP Server').find('.card-header').text()).toContain('failed')
    w.unmount()
  })

  it('uninstalls after a danger confirmation', async () => {
    const s = fakeSession()
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    await button(card(w, 'Nginx'), 'Uninstall').trigger('click')
    await flushPromises()
    expect(dialogQueue[0]).toMatchObject({
      title: 'Uninstall Nginx?',
      message: 'Nginx will be stopped and removed. Configuration files may be purged.',
      confirmText: 'Uninstall',
      danger: true,
    })
    dialogQueue[0].resolve({})
    await flushPromises()
    expect(s.calls.find((c) => c.job)).toMatchObject({ job: 'Uninstall Nginx', cmd: expect.stringMatching(/^\{ systemctl stop 'nginx'; \} >\/dev\/null 2>&1; .*apt-get purge -y nginx/) })
    expect(toastList.map((t) => t.text)).toContain('Nginx removed')
    w.unmount()
  })

  it('a failed detection shows its error and keeps the cards; no package manager disables Install', async () => {
    const s = fakeSession({ pkg: null })
    const w = mount(Webserver, { props: { session: s, active: true }, attachTo: document.body })
    await flushPromises()
    expect(w.findAll('.card.avail button').every((b) => b.element.disabled)).toBe(true)
    s.detect = new Error('sudo: a password is required\nThis action needs sudo.')
    await w.find('button[title="Refresh"]').trigger('click')
    await flushPromises()
    expect(w.find('.alert.danger').text()).toContain('sudo: a password is required\nThis action needs sudo.')
    expect(card(w, 'Nginx')).toBeTruthy()
    w.unmount()
  })
})
