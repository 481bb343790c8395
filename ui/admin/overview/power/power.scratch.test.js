import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scratchAvailable, startServer } from '../../../../tests/admin/scratch.js'
import { bootIdCommand, statusProbe } from '../scripts.js'
import { parseStatus } from '../parse.js'
import { cancelShutdownCommand, powerScript } from './scripts.js'
import { waitForReboot } from './waitForReboot.js'

describe.skipIf(!scratchAvailable())('power actions on a scratch server', () => {
  let server, session
  beforeAll(async () => {
    server = await startServer('power')
    session = await server.session('qvadmin')
  }, 120000)
  afterAll(() => server?.stop())

  it('schedules a reboot in 15 minutes with the wall message and cancels it', async () => {
    const before = Date.now()
    await session.sudo(powerScript('reboot', 15))
    const { scheduled } = parseStatus(await session.sudo(statusProbe))
    expect(scheduled.mode).toBe('reboot')
    expect(scheduled.at).toBeGreaterThanOrEqual(before + 14 * 60000)
    expect(scheduled.at).toBeLessThanOrEqual(Date.now() + 16 * 60000)
    expect(server.sh('cat /run/systemd/shutdown/scheduled')).toContain('WALL_MESSAGE=Scheduled reboot from Quorvane')
    await session.sudo(cancelShutdownCommand)
    expect(parseStatus(await session.sudo(statusProbe)).scheduled).toBeNull()
    expect(await server.alive(session)).toBe(true)
  }, 60000)

  // Servers without systemd run a classic shutdown that waits for its time: a stand-in on PATH
  // records its arguments, waiting or failing at once.
  it.each([
    ['waits', 'sleep 30', 'success'],
    ['fails at once', 'exit 1', 'error'],
  ])('without systemd, a shutdown that %s', async (_, body, want) => {
    server.sh(`mkdir -p /root/stub && rm -f /root/stub/args && printf '#!/bin/sh\\necho "$@" > /root/stub/args\\n${body}\\n' > /root/stub/shutdown && chmod +x /root/stub/shutdown`)
    const script = 'PATH=/root/stub:$PATH\n' + powerScript('poweroff', 5).replace('[ -d /run/systemd/system ]', '[ -d /no/systemd ]')
    const rec = await session.job('power', script, { sudo: true, show: false })
    expect(rec.status).toBe(want)
    if (want === 'error') expect(rec.output).toContain('Could not schedule the poweroff: shutdown failed')
    expect(server.sh('cat /root/stub/args')).toBe('-P +5 Scheduled poweroff from Quorvane\n')
  }, 60000)

  it('reboots now and the watcher reconnects the session once the boot id changed', async () => {
    const old = (await session.run(bootIdCommand)).trim()
    expect(old).toMatch(/^[0-9a-f-]{36}$/)
    expect((await session.sudo(powerScript('reboot', 0))).trim()).toBe('scheduled')
    await waitForReboot(session, old, bootIdCommand, { isOpen: () => true })
    expect(session.status).toBe('connected')
    const now = (await session.run(bootIdCommand)).trim()
    expect(now).not.toBe(old)
    expect(await server.alive(session)).toBe(true)
  }, 120000)
})
