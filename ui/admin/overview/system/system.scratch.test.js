import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { hostnameScript, listTimezonesCommand, swapScript, timezoneScript } from './scripts.js'

// Stand-ins for the tools a container may not use (swap, kernel settings) and for df, so that the
// swap file's life can be followed; each records its arguments.
const STUBS = `mkdir -p /opt/stub
for t in swapon swapoff mkswap sysctl; do
  printf '#!/bin/sh\\necho "%s $*" >> /opt/stub/log\\n' "$t" > /opt/stub/$t
done
printf '#!/bin/sh\\necho "Filesystem 1024-blocks Used Available Capacity Mounted"\\necho "/dev/x 1 1 $(cat /opt/stub/avail) 1%% /"\\n' > /opt/stub/df
chmod +x /opt/stub/*`

describe.skipIf(!scratchAvailable())('hostname, time zone and swap scripts', () => {
  let server, session
  const job = (title, script, stubbed = false) =>
    session.job(title, stubbed ? `PATH=/opt/stub:$PATH\n${script}` : script, { sudo: true })

  beforeAll(async () => {
    server = await startServer('sysquick-system')
    session = await server.session('qvadmin')
    server.sh(STUBS)
  })
  afterAll(() => server?.stop())

  it('renames with hostnamectl and replaces the 127.0.1.1 line', async () => {
    const rec = await job('Change hostname', hostnameScript('web-1.example.com', true))
    expect(rec.status).toBe('success')
    expect(rec.output.trim().split('\n').pop()).toBe('web-1.example.com')
    expect(server.sh('hostname; cat /etc/hostname')).toBe('web-1.example.com\nweb-1.example.com\n')
    const hosts = server.sh('cat /etc/hosts')
    expect(hosts.match(/^127\.0\.1\.1.*$/gm)).toEqual(['127.0.1.1\tweb-1.example.com web-1'])
    expect(server.ssh('test -e /etc/cloud/cloud.cfg.d/99-quorvane-hostname.cfg').code).not.toBe(0)
    expect(await server.alive(session)).toBe(true)
  })

  it('appends the hosts line after a last line without newline, and writes the cloud-init drop-in', async () => {
    server.sh("sed -i '/^127.0.1.1/d' /etc/hosts && printf '10.0.0.9\\tdb' >> /etc/hosts && mkdir -p /etc/cloud/cloud.cfg.d")
    const rec = await job('Change hostname', hostnameScript('db-2', true))
    expect(rec.status).toBe('success')
    expect(server.sh('tail -n 2 /etc/hosts')).toBe('10.0.0.9\tdb\n127.0.1.1\tdb-2\n')
    expect(server.sh('cat /etc/cloud/cloud.cfg.d/99-quorvane-hostname.cfg')).toBe('preserve_hostname: true\n')
  })

  it('leaves /etc/hosts alone when the server reports another name than the one asked for', async () => {
    const hosts = server.sh('cat /etc/hosts')
    // the server keeping a name other than the one asked (as the kernel cuts one that is too long)
    const script = hostnameScript('asked-4', true).replace("hostnamectl set-hostname 'asked-4'", "hostnamectl set-hostname 'kept-4'")
    const rec = await job('Change hostname', script)
    expect(rec.status).toBe('error')
    expect(rec.output).toContain("The server reports the hostname kept-4, not asked-4; /etc/hosts was left as it was.")
    expect(server.sh('cat /etc/hosts')).toBe(hosts)
    // case aside, the name the server reports is the one asked
    expect((await job('Change hostname', hostnameScript('Mixed-5', true))).status).toBe('success')
    expect(server.ssh('sudo -n true').code).toBe(0)
  })

  it('falls back to /etc/hostname without systemd tools', async () => {
    const script = hostnameScript('plain-3', false).replace('command -v hostnamectl >/dev/null 2>&1', 'false')
    const rec = await job('Change hostname', script)
    expect(rec.status).toBe('success')
    expect(server.sh('cat /etc/hostname; hostname')).toBe('plain-3\nplain-3\n')
  })

  it('lists time zones and sets one', async () => {
    const zones = (await session.run(listTimezonesCommand)).split('\n')
    expect(zones).toContain('Europe/Berlin')
    expect(zones.length).toBeGreaterThan(300)
    const fallback = server.sh(listTimezonesCommand.replace('timedatectl list-timezones', 'false')).split('\n')
    expect(fallback).toContain('America/Argentina/Buenos_Aires')
    expect(fallback).toContain('Etc/UTC')
    expect(fallback.some((z) => z.startsWith('posix/') || z.startsWith('right/'))).toBe(false)

    const rec = await job('Set timezone', timezoneScript('Europe/Berlin', null, 'apt'))
    expect(rec.status).toBe('success')
    expect(server.sh('readlink /etc/localtime; timedatectl show -p Timezone --value'))
      .toBe('../usr/share/zoneinfo/Europe/Berlin\nEurope/Berlin\n')

    const bad = await job('Set timezone', timezoneScript('Mars/Olympus', null, 'apt'))
    expect(bad.status).not.toBe('success')
  })

  it('sets the zone by link and /etc/timezone without timedatectl', async () => {
    const noTimedatectl = (s) => s.replace('command -v timedatectl >/dev/null 2>&1', 'false')
    const rec = await job('Set timezone', noTimedatectl(timezoneScript('America/New_York', null, 'apt')))
    expect(rec.status).toBe('success')
    expect(server.sh('readlink /etc/localtime; cat /etc/timezone'))
      .toBe('/usr/share/zoneinfo/America/New_York\nAmerica/New_York\n')
    const bad = await job('Set timezone', noTimedatectl(timezoneScript('Mars/Olympus', null, 'apt')))
    expect(bad.status).not.toBe('success')
    expect(bad.output).toMatch(/Unknown timezone\s*$/)
  })

  it('never removes another time daemon to switch time sync on', async () => {
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get install -y -q chrony >/dev/null 2>&1')
    const rec = await job('Set timezone', timezoneScript('UTC', true, 'apt'))
    expect(rec.status).not.toBe('success')
    expect(rec.output).toMatch(/Could not enable time sync \(install systemd-timesyncd\)\s*$/)
    expect(server.sh("dpkg-query -W -f '${Status}' chrony")).toBe('install ok installed')
    expect(server.ssh("dpkg-query -W -f '${Status}' systemd-timesyncd").stdout).not.toBe('install ok installed')

    // Without a time daemon the service is installed and enabling tried again; a container keeps
    // the host's clock, so the second try fails too and says so.
    server.sh('DEBIAN_FRONTEND=noninteractive apt-get purge -y -q chrony >/dev/null 2>&1')
    const again = await job('Set timezone', timezoneScript('UTC', true, 'apt'))
    expect(server.sh("dpkg-query -W -f '${Status}' systemd-timesyncd")).toBe('install ok installed')
    expect(again.output).toMatch(/Could not enable time sync \(install systemd-timesyncd\)\s*$/)
    expect(await server.alive(session)).toBe(true)
  })

  it('reports that a container refuses swap and leaves nothing behind', async () => {
    const fstab = server.sh('cat /etc/fstab')
    const rec = await job('Configure swap file', swapScript(512, null))
    expect(rec.status).not.toBe('success')
    expect(rec.output).toMatch(/Could not enable the swap file \(swap may not be allowed in containers\)\s*$/)
    expect(server.ssh('test -e /swapfile').code).not.toBe(0)
    expect(server.sh('cat /etc/fstab')).toBe(fstab)
    const swappiness = await job('Set swappiness', swapScript(null, 10))
    expect(swappiness.status).not.toBe('success')
    expect(swappiness.output).toMatch(/Could not set swappiness\s*$/)
  })

  it('creates, resizes, refuses for space keeping the old file, and removes the swap file', async () => {
    // An fstab whose last line has no newline must not get the swap entry joined onto it.
    server.sh("printf 'UUID=abc / ext4 defaults 0 1' > /etc/fstab && echo 2516582 > /opt/stub/avail && : > /opt/stub/log")
    let rec = await job('Configure swap file', swapScript(2048, 10), true)
    expect(rec.output).toMatch(/Not enough free disk space on \/ for a 2048 MiB swap file\s*$/)
    expect(server.ssh('test -e /swapfile').code).not.toBe(0)

    server.sh('echo 3145728 > /opt/stub/avail')
    rec = await job('Configure swap file', swapScript(2048, 10), true)
    expect(rec.output).toMatch(/Swap file of 2048 MiB enabled\s*$/)
    expect(server.sh('cat /etc/fstab')).toBe('UUID=abc / ext4 defaults 0 1\n/swapfile none swap sw 0 0\n')
    expect(server.sh('stat -c "%a %s" /swapfile')).toBe(`600 ${2048 * 1048576}\n`)
    expect(server.sh('cat /opt/stub/log')).toBe('mkswap /swapfile\nswapon /swapfile\nsysctl -w vm.swappiness=10\n')
    expect(server.sh('cat /etc/sysctl.d/99-quorvane-swap.conf')).toBe('vm.swappiness = 10\n')

    // 2.4 GiB free: 8192 MiB is refused even counting the old 2048 MiB file, which stays.
    server.sh('echo 2516582 > /opt/stub/avail')
    rec = await job('Configure swap file', swapScript(8192, null), true)
    expect(rec.status).not.toBe('success')
    expect(rec.output).toMatch(/Not enough free disk space on \/ for a 8192 MiB swap file\s*$/)
    expect(server.sh('stat -c %s /swapfile')).toBe(`${2048 * 1048576}\n`)
    expect(server.sh('grep -c ^/swapfile /etc/fstab')).toBe('1\n')

    // The old file's space counts as free: 2.6 GiB + 2 GiB is enough for 4 GiB.
    server.sh('echo 2726297 > /opt/stub/avail')
    rec = await job('Configure swap file', swapScript(4096, null), true)
    expect(rec.output).toMatch(/Swap file of 4096 MiB enabled\s*$/)
    expect(server.sh('stat -c %s /swapfile; grep -c ^/swapfile /etc/fstab')).toBe(`${4096 * 1048576}\n1\n`)

    rec = await job('Configure swap file', swapScript(0, null), true)
    expect(rec.output).toMatch(/Swap file removed\s*$/)
    expect(server.ssh('test -e /swapfile').code).not.toBe(0)
    expect(server.sh('cat /etc/fstab')).toBe('UUID=abc / ext4 defaults 0 1\n')
    expect(await server.alive(session)).toBe(true)
  })
})
