import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { DPKG_AUDIT, REPAIR_PACKAGES, upgradeCommand } from './scripts.js'
import { parseDpkgAudit } from './parse.js'
import { REPO_TOOLS } from './testRepo.js'

// qv-slow 1.0 installed and 2.0 published, whose postinst sleeps without a word while a hold file
// exists: an upgrade then sits in dpkg's maintainer script until it is cancelled.
const SLOW_REPO = `${REPO_TOOLS}
mk qv-slow 1.0 old
dpkg -i /opt/repo/old/qv-slow_1.0_all.deb >/dev/null
mk qv-slow 2.0 main 'if [ -e /var/lib/qv-slow-hold ]; then sleep 3171; fi'
index main QV QV qvtest
printf 'deb [trusted=yes] file:/opt/repo/main ./\\n' > /etc/apt/sources.list.d/qv-local.list
touch /var/lib/qv-slow-hold
apt-get update -qq >/dev/null 2>&1`

// The names of the package tools' processes still on the server.
const packageProcesses = (server) =>
  server.sh("cat /proc/[0-9]*/comm 2>/dev/null | grep -xE 'apt-get|apt|dpkg|sleep|qv-slow.postinst' || true")

describe.skipIf(!scratchAvailable())('a cancelled package upgrade', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('sysquick-upgrade-cancel')
    session = await server.session('qvadmin')
    server.sh(SLOW_REPO)
  })
  afterAll(() => server?.stop())

  it('ends apt and dpkg on the server, then the repair finishes the package', async () => {
    const done = session.job('Upgrade all packages', upgradeCommand('apt', false), { sudo: true, show: false })
    const rec = session.jobs[0]
    // dpkg runs the maintainer script, which prints nothing
    await vi.waitFor(() => expect(server.ssh("pgrep -x -f 'sleep 3171'").code).toBe(0), { timeout: 240000, interval: 500 })
    session.cancelJob(rec.id)
    await done
    expect(rec.status).toBe('cancelled')
    expect(rec.output.endsWith('\nCancelled\n')).toBe(true)
    // "Cancelled" came only once the job's processes were gone: nothing to wait for here
    expect(packageProcesses(server)).toBe('')

    // dpkg was stopped in the middle: the dialog's check finds the package and offers the repair
    expect(parseDpkgAudit(await session.sudo(DPKG_AUDIT))).toEqual(['qv-slow'])
    server.sh('rm /var/lib/qv-slow-hold')
    const repair = await session.job('Repair interrupted package installs', REPAIR_PACKAGES, { sudo: true, show: false })
    expect(repair.status).toBe('success')
    expect(server.sh("dpkg-query -W -f '${Package} ${Version} ${Status}\\n' qv-slow")).toBe('qv-slow 2.0 install ok installed\n')
    expect(server.sh(DPKG_AUDIT)).toBe('')
    expect(await server.alive(session)).toBe(true)
  })
})
