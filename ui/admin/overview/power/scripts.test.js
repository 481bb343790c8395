import { describe, expect, it } from 'vitest'
import { cancelShutdownCommand, powerScript } from './scripts.js'

describe('powerScript', () => {
  it.each([
    ['reboot', 0, "nohup sh -c 'sleep 2; if [ -d /run/systemd/system ]; then systemctl reboot; else reboot; fi' >/dev/null 2>&1 </dev/null & echo scheduled"],
    ['poweroff', 0, "nohup sh -c 'sleep 2; if [ -d /run/systemd/system ]; then systemctl poweroff; else poweroff; fi' >/dev/null 2>&1 </dev/null & echo scheduled"],
  ])('%s now runs detached', (action, minutes, want) => {
    expect(powerScript(action, minutes)).toBe(want)
  })

  it.each([
    ['reboot', 15, "shutdown -r +15 'Scheduled reboot from Quorvane'"],
    ['poweroff', 60, "shutdown -P +60 'Scheduled poweroff from Quorvane'"],
  ])('%s in %i minutes schedules with a wall message, and fails when a backgrounded shutdown fails', (action, minutes, cmd) => {
    const s = powerScript(action, minutes)
    expect(s).toContain(`if [ -d /run/systemd/system ]; then\n  ${cmd} 2>&1\nelse\n  nohup ${cmd} >/dev/null 2>&1 </dev/null &`)
    expect(s).toContain('if ! kill -0 "$p" 2>/dev/null && ! wait "$p"; then')
    expect(s).toContain(`Could not schedule the ${action}: shutdown failed`)
  })

  it.each([['halt', 0], ['reboot', 2], ['reboot', -1], ['reboot', '5'], ["reboot'; x", 0]])('refuses %j %j', (a, m) => {
    expect(() => powerScript(a, m)).toThrow()
  })

  it('cancels with shutdown -c', () => {
    expect(cancelShutdownCommand).toBe('shutdown -c 2>&1')
  })
})
