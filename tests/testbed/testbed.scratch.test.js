// The test bed itself: servers that boot systemd and answer over SSH, several at once, each
// pristine, cut off from one another, changing nothing on this machine, and gone after stop.
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import { afterAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../admin/scratch.js'

const host = (cmd) => spawnSync('sh', ['-c', cmd], { encoding: 'utf8' }).stdout

describe.skipIf(!scratchAvailable({ core: false }))('scratch-server test bed', () => {
  const started = []
  const start = async (label) => {
    const server = await startServer(label)
    started.push(server)
    return server
  }
  afterAll(async () => {
    for (const s of started) await s.stop()
  })

  it('boots several servers at once, each on its own address and hostname, with systemd running', async () => {
    const servers = await Promise.all(['bed-a', 'bed-b'].map(start))
    expect(new Set(servers.map((s) => s.host)).size).toBe(2)
    for (const s of servers) {
      expect(s.host).toMatch(/^10\.214\.\d+\.2$/)
      expect(s.sh('hostname').trim()).toBe(s.name)
      expect(s.sh('systemctl is-system-running --wait').trim()).toBe('running')
      expect(s.sh('. /etc/os-release; echo $ID $VERSION_ID').trim()).toBe('debian 12')
      expect(s.sh('echo "${SSH_CLIENT%% *}"').trim()).toBe(s.client)
    }
    // No way from one server to another.
    const [a, b] = servers
    const probe = a.ssh(`timeout 5 bash -c 'exec 3<>/dev/tcp/${b.host}/22' && echo reached`)
    expect(probe.stdout).not.toContain('reached')
  })

  it('keeps changes inside: the host is untouched and the next server starts pristine', async () => {
    const before = [os.hostname(), host('id -u qvbedcheck 2>&1'), host('sha256sum /etc/ssh/sshd_config')]
    const a = await start('bed-c')
    a.sh('hostnamectl set-hostname changed && useradd qvbedcheck && echo mark >/etc/qv-mark')
    expect(a.sh('hostname').trim()).toBe('changed')
    expect([os.hostname(), host('id -u qvbedcheck 2>&1'), host('sha256sum /etc/ssh/sshd_config')]).toEqual(before)
    const b = await start('bed-d')
    expect(b.ssh('test -e /etc/qv-mark || id qvbedcheck').code).not.toBe(0)
  })

  it('apt reaches the mirror through the relay, and nothing else goes out', async () => {
    const s = started[0] ?? (await start('bed-f'))
    expect(s.ssh('apt-get update -qq').code).toBe(0)
    expect(s.ssh('ip route | grep -c default').stdout.trim()).toBe('0')
  })

  it('stop leaves no namespace, address, process or folder behind', async () => {
    const s = await start('bed-e')
    const index = s.host.split('.')[2]
    await s.stop()
    expect(host('ip netns list')).not.toContain(`qvs-${s.name}`)
    // Test files run side by side: another one's server may take the freed address at once, and
    // then the run folder of a running server records that index.
    if (host('ip -o -4 addr').includes(` 10.214.${index}.1/`)) {
      const cache = process.env.QV_TESTBED_CACHE || '/var/cache/quorvane-scratch'
      expect(host(`cat ${cache}/run/*/index 2>/dev/null`).split('\n')).toContain(index)
    }
    expect(host('ps -eo args')).not.toContain(`qvs-${s.name} `)
    expect(fs.existsSync(s.key)).toBe(false)
  })
})
