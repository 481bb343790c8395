import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { statusProbe } from '../scripts.js'
import { parseStatus } from '../parse.js'
import { REBOOT_CHECK, autoUpdatesScript, listUpdatesCommand, parseUpdates, upgradeCommand } from './scripts.js'
import { LOCAL_REPO } from './testRepo.js'

const versions = (server) => server.sh("dpkg-query -W -f '${Package} ${Version}\\n' qv-app qv-kern")
const autoConf = (server) => server.sh('cat /etc/apt/apt.conf.d/20auto-upgrades; apt-config shell V APT::Periodic::Unattended-Upgrade')

describe.skipIf(!scratchAvailable())('package update scripts', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('sysquick-updates')
    session = await server.session('qvadmin')
    server.sh(LOCAL_REPO)
  })
  afterAll(() => server?.stop())

  it('switches automatic security updates on, installing unattended-upgrades', async () => {
    const rec = await session.job('Enable automatic updates', autoUpdatesScript('apt', true), { sudo: true, show: false })
    expect(rec.status).toBe('success')
    expect(rec.output.trim().split('\n').pop()).toBe('Automatic security updates enabled')
    expect(autoConf(server)).toBe('APT::Periodic::Update-Package-Lists "1";\nAPT::Periodic::Unattended-Upgrade "1";\nV=\'1\'\n')
    expect(parseStatus(await session.sudo(statusProbe)).autoUpdates).toBe('on')
  })

  it('lists, installs security updates only, then everything, and tells a reboot is needed', async () => {
    const pending = parseUpdates('apt', await session.sudo(listUpdatesCommand('apt', true)))
    expect(pending.map((u) => [u.name, u.security])).toEqual([['qv-app', false], ['qv-kern', true]])

    let rec = await session.job('Install security updates', upgradeCommand('apt', true), { sudo: true, show: false })
    expect(rec.status).toBe('success')
    expect(versions(server)).toBe('qv-app 1.0\nqv-kern 2.0\n')
    expect((await session.sudo(REBOOT_CHECK)).trim()).toBe('yes')

    rec = await session.job('Upgrade all packages', upgradeCommand('apt', false), { sudo: true, show: false })
    expect(rec.status).toBe('success')
    expect(versions(server)).toBe('qv-app 2.0\nqv-kern 2.0\n')
    expect(parseUpdates('apt', await session.run(listUpdatesCommand('apt', false)))).toEqual([])
    expect(await server.alive(session)).toBe(true)
  })

  it('switches automatic updates off and the row reads off', async () => {
    const rec = await session.job('Disable automatic updates', autoUpdatesScript('apt', false), { sudo: true, show: false })
    expect(rec.status).toBe('success')
    expect(rec.output.trim().split('\n').pop()).toBe('Automatic security updates disabled')
    expect(autoConf(server)).toBe('APT::Periodic::Update-Package-Lists "0";\nAPT::Periodic::Unattended-Upgrade "0";\nV=\'0\'\n')
    expect(parseStatus(await session.sudo(statusProbe)).autoUpdates).toBe('off')
  })
})
