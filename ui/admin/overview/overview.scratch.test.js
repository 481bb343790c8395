// @vitest-environment happy-dom
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { reactive } from 'vue'
import { scratchAvailable, startServer } from '../../../tests/admin/scratch.js'
import { vitalsProbe, statusProbe, clientIpCommand, bootIdCommand } from './scripts.js'
import { cpuUsage, parseStatus, parseVitals } from './parse.js'
import QuickActions from './QuickActions.vue'

const until = async (check, what) => {
  for (let i = 0; i < 100; i++) {
    if (check()) return
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error(`timed out waiting for ${what}`)
}

// The Overview's probes through the core, on a sudo login that is not root and on one without
// sudo rights.
describe.skipIf(!scratchAvailable())('overview probes on a server', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('overview')
    session = await server.session('qvadmin')
  })
  afterAll(() => server?.stop())

  it('reads live usage as the server reports it', async () => {
    server.sh('mkdir -p "/srv/my disk" && mount --bind /var/lib/docker "/srv/my disk" && umount /run/host/os-release')
    const first = parseVitals(await session.run(vitalsProbe))
    await new Promise((r) => setTimeout(r, 300))
    const second = parseVitals(await session.run(vitalsProbe))
    expect(first.kernel).toBe(server.sh('uname -r').trim())
    expect(first.cores).toBe(Number(server.sh('nproc')))
    expect(first.memTotal).toBe(Number(/MemTotal:\s+(\d+)/.exec(server.sh('cat /proc/meminfo'))[1]) * 1024)
    expect(first.ips).toEqual([server.host])
    expect(first.disks.map((d) => d.mount)).toEqual(['/srv/my disk'])
    expect(first.users).toBe(0)
    expect(first.procs).toBeGreaterThan(3)
    expect(first.counters.length).toBeGreaterThanOrEqual(4)
    const pct = cpuUsage(first.counters, second.counters)
    expect(pct).toBeGreaterThanOrEqual(0)
    expect(pct).toBeLessThanOrEqual(100)
  })

  it('reads the status with sudo: the ports of sshd -T and the count of a direct apt-get -s', async () => {
    server.sh(`printf 'Port 22\\nPort 2222\\n' > /etc/ssh/sshd_config.d/10-ports.conf`)
    const st = parseStatus(await session.sudo(statusProbe))
    const sshdPorts = [...server.sh('sshd -T').matchAll(/^port (\d+)$/gm)].map((m) => Number(m[1]))
    expect(st.sshPorts).toEqual([...new Set(sshdPorts)])
    expect(st.sshPorts).toEqual([22, 2222])
    expect(st.sshPortsKnown).toBe(true)
    expect(st.rootLogin).toBe('without-password')
    const count = server.sh("apt-get -s -o Debug::NoLocking=1 upgrade --with-new-pkgs | grep -c '^Inst ' || true").trim()
    expect(st.updates).toBe(Number(count))
    expect(st.timezone).toBe(server.sh('cat /etc/timezone').trim())
    expect(st.tools.has('journalctl')).toBe(true)
    expect(await server.alive(session)).toBe(true)
  })

  it('makes the privilege-separation directory that sshd -T needs', async () => {
    server.sh('rm -rf /run/sshd')
    const st = parseStatus(await session.sudo(statusProbe))
    expect(st.rootLogin).toBe('without-password')
    expect(server.sh('stat -c %a:%U /run/sshd').trim()).toBe('755:root')
  })

  it('shows the status to a login without sudo, with the notice naming it', async () => {
    // made before the harness would add it to the sudo group
    server.sh('useradd -m -s /bin/bash qvplain')
    const plain = await server.session('qvplain')
    await expect(plain.sudo('true')).rejects.toThrow()
    const s = reactive(plain)
    const w = mount(QuickActions, { props: { session: s, active: true } })
    await until(() => w.findAll('[data-row]').length === 10 && !w.find('.card-header > .spinner').exists(), 'the rows')
    await flushPromises()
    expect(w.find('.alert.warn').text()).toContain('give qvplain sudo rights')
    // without sshd -T the ports come from the files
    expect(w.find('[data-row="port"] .qa-value').text()).toBe('22, 2222')
    w.unmount()
  })

  it('tells the client address and a boot id', async () => {
    const ip = (await session.run(clientIpCommand)).trim()
    expect(ip).toBe(server.host.replace(/\.2$/, '.1'))
    const boot = (await session.run(bootIdCommand)).trim()
    expect(boot).toBe(server.sh('cat /proc/sys/kernel/random/boot_id').trim())
  })
})
