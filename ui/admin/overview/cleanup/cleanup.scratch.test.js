import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { cleanupItems, cleanupProbe, cleanupScript, preselected, readProbe } from './scripts.js'

// Files to be cleaned, and neighbours that must survive.
const PLANT = `set -e
mkdir -p /var/crash /var/log/app
head -c 4096 /dev/urandom > /var/crash/core.1
for f in app/a.log.1 app/b.gz app/c.xz app/d.old; do head -c 2048 /dev/urandom > /var/log/$f; done
echo keep > /var/log/app/live.log
echo keep > /var/log/app/live.log.10
head -c 8192 /dev/urandom > /tmp/aged && touch -a -d '10 days ago' /tmp/aged
echo keep > /tmp/fresh
apt-get install -y -q --download-only nano-tiny >/dev/null
apt-get install -y -q cowsay >/dev/null && apt-mark auto libtext-charwidth-perl >/dev/null
apt-get install -y -q sl >/dev/null && apt-mark auto sl >/dev/null`

describe.skipIf(!scratchAvailable())('disk clean-up scripts', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('sysquick-cleanup')
    session = await server.session('qvadmin')
    server.sh(PLANT)
  })
  afterAll(() => server?.stop())

  it('measures the planted files and removes them, nothing else', async () => {
    const values = readProbe(await session.sudo(cleanupProbe))
    expect(Number(values.crash)).toBeGreaterThanOrEqual(4096)
    expect(Number(values.rotated)).toBeGreaterThanOrEqual(4 * 2048)
    expect(Number(values.tmp)).toBeGreaterThanOrEqual(8192)
    expect(Number(values.pkgcache)).toBeGreaterThan(0)
    expect(Number(values.autoremove)).toBeGreaterThanOrEqual(1)
    expect(Number(values.free)).toBeGreaterThan(0)

    const items = cleanupItems('apt', values, true)
    const ticked = preselected(items)
    ticked.add('tmp')
    const rec = await session.job('Disk cleanup', cleanupScript(items.filter((it) => ticked.has(it.id))),
      { sudo: true, show: false })
    expect(rec.status).toBe('success')
    expect(rec.output).not.toContain('(failed)')
    expect(rec.output.trim().split('\n').pop()).toMatch(/^Freed on \/: -?\d+ MiB$/)

    expect(server.sh('ls /var/crash; ls /var/log/app; ls /tmp | grep -E "aged|fresh"'))
      .toBe('live.log\nlive.log.10\nfresh\n')
    expect(server.sh('ls /var/cache/apt/archives/*.deb 2>/dev/null | wc -l')).toBe('0\n')
    expect(server.ssh('dpkg -s sl').code).not.toBe(0)
    expect(server.sh("dpkg-query -W -f '${Status}' cowsay")).toBe('install ok installed')
    expect(await server.alive(session)).toBe(true)
  })
})
