import { describe, expect, it } from 'vitest'
import { hostnamePattern, hostnameScript, swapScript, timezoneScript } from './scripts.js'

describe('hostnamePattern', () => {
  it.each([
    ['web-1', true], ['web-1.example.com', true], ['a', true], ['x'.repeat(63), true],
    // Linux keeps 64 characters: a longer name would be cut on the server
    [`${'a'.repeat(31)}.${'b'.repeat(32)}`, true],
    [`${'a'.repeat(31)}.${'b'.repeat(33)}`, false],
    [`${'a'.repeat(63)}.${'b'.repeat(4)}`, false],
    ['x'.repeat(64), false], ['web_1', false], ['-web', false], ['web-', false], ['web..example', false],
    ['.web', false], ['web.', false], ['', false], ['web 1', false], ["web';reboot", false],
  ])('%s → %s', (name, ok) => {
    expect(hostnamePattern.test(name)).toBe(ok)
  })
})

describe('builders refuse bad values', () => {
  it.each([
    ['hostname', () => hostnameScript('a_b', true), 'Invalid hostname'],
    ['zone with a quote', () => timezoneScript("Europe/Ber'lin", null, 'apt'), 'Invalid timezone'],
    ['zone with a dot', () => timezoneScript('../etc/passwd', null, 'apt'), 'Invalid timezone'],
    ['zone like an option', () => timezoneScript('-h', null, 'apt'), 'Invalid timezone'],
    ['unknown manager', () => timezoneScript('UTC', true, 'brew'), 'Unknown package manager'],
    ['swap size not offered', () => swapScript(1000, null), 'Invalid swap size'],
    ['negative swap size', () => swapScript(-512, null), 'Invalid swap size'],
    ['swappiness above 100', () => swapScript(null, 101), 'Swappiness must be'],
    ['fractional swappiness', () => swapScript(null, 10.5), 'Swappiness must be'],
    ['swappiness as text', () => swapScript(null, '10; reboot'), 'Swappiness must be'],
  ])('%s', (_, build, message) => {
    expect(build).toThrow(message)
  })
})

describe('hostnameScript', () => {
  it('writes the full and short name for a dotted name, the name once otherwise', () => {
    expect(hostnameScript('web-1.example.com', true)).toContain("printf '127.0.1.1\\t%s\\n' 'web-1.example.com web-1'")
    expect(hostnameScript('web-1', true)).toContain("printf '127.0.1.1\\t%s\\n' 'web-1'")
    expect(hostnameScript('web-1', false)).not.toContain('127.0.1.1')
  })
})

describe('timezoneScript', () => {
  it('installs the time-sync service per family, keeping other time daemons on apt', () => {
    expect(timezoneScript('UTC', true, 'apt')).toContain('apt-get install -y --no-remove systemd-timesyncd')
    expect(timezoneScript('UTC', true, 'dnf')).toContain('dnf install -y chrony && systemctl enable --now chronyd')
    expect(timezoneScript('UTC', true, 'apk')).toContain("fail 'Could not enable time sync (install chrony)'")
    expect(timezoneScript('UTC', null, 'apt')).not.toContain('set-ntp')
    expect(timezoneScript('UTC', false, 'apt')).toContain('timedatectl set-ntp false')
  })
})

describe('swapScript', () => {
  it('checks the free space before removing the old file', () => {
    const s = swapScript(2048, null)
    expect(s.indexOf('Not enough free disk space on / for a 2048 MiB swap file')).toBeLessThan(s.indexOf('rm -f "$F"'))
    expect(s).toContain('-gt 2560 ]')
  })

  it('keeps the swap file alone when only swappiness changes', () => {
    const s = swapScript(null, 10)
    expect(s).not.toContain('swapoff')
    expect(s).toContain('sysctl -w vm.swappiness=10')
  })
})
