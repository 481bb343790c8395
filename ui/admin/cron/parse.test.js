import { describe, expect, it } from 'vitest'
import { fixture } from '../common/fixture.js'
import { crontabText, groupSystemFiles, parseProbe, parseSystemFiles, parseZone, userList } from './parse.js'

const read = (name) => fixture(import.meta.url, name)

describe('parseZone', () => {
  it.each([
    [read('debian12-date-utc.txt'), 0, 'UTC'],
    [read('debian12-date-kolkata.txt'), 330, 'IST'],
    [read('debian12-date-other.txt').split('\n')[0], -480, 'PST'],
    ['-0800', -480, '-0800'],
    ['', 0, '+0000'],
  ])('%j → %i %s', (line, offset, label) => {
    expect(parseZone(line)).toEqual({ offset, label })
  })
})

describe('parseProbe', () => {
  it('reads the running and the stopped service, the zone and the accounts', () => {
    expect(parseProbe(read('debian12-probe.txt'))).toEqual({
      missing: false, offset: 0, label: 'UTC', active: 'active', enabled: 'enabled', users: ['root', 'alice', 'bob'],
    })
    expect(parseProbe(read('debian12-probe-stopped.txt'))).toMatchObject({ active: 'inactive', enabled: 'enabled' })
  })

  it('tells a missing crontab and an unknown service', () => {
    const text = read('debian12-probe.txt').replace('yes', 'no').replace('active|enabled', '|')
    expect(parseProbe(text)).toMatchObject({ missing: true, active: 'unknown', enabled: 'unknown' })
  })
})

describe('userList', () => {
  it('puts the login user first, then getent and spool names in locale order, once each', () => {
    const probed = parseProbe(read('debian12-probe.txt')).users
    expect(userList('bob', probed, read('debian12-spool.txt') + 'x/y\n\n')).toEqual(['bob', 'alice', 'root'])
    expect(userList('deploy', [], '')).toEqual(['deploy'])
  })
})

describe('crontabText', () => {
  it('takes the text, an absent crontab as empty, and fails with what crontab said', () => {
    expect(crontabText({ code: 0, stdout: read('debian12-crontab-l-mixed.txt'), stderr: '' })).toBe(read('debian12-crontab-l-mixed.txt'))
    const none = read('debian12-crontab-l-none.txt').replace(/status=1\n$/, '')
    expect(crontabText({ code: 1, stdout: '', stderr: none })).toBe('')
    expect(crontabText({ code: 1, stdout: '', stderr: 'No Crontab For x' })).toBe('')
    expect(() => crontabText({ code: 1, stdout: '', stderr: 'must be privileged to use -u\n' })).toThrow('must be privileged to use -u')
    expect(() => crontabText({ code: 1, stdout: 'odd\n', stderr: '' })).toThrow('odd')
    expect(() => crontabText({ code: 2, stdout: '', stderr: '' })).toThrow('crontab exited with 2')
  })
})

describe('system files', () => {
  it('groups the files by folder in first-seen order with their descriptions', () => {
    const groups = groupSystemFiles(parseSystemFiles(read('debian12-system-files.txt')))
    expect(groups.map((g) => [g.dir, g.description, g.files.map((f) => f.name)])).toEqual([
      ['/etc', 'System crontab (has an extra user column)', ['crontab']],
      ['/etc/cron.d', 'Package / admin cron files (with user column)', ['e2scrub_all']],
      ['/etc/cron.daily', 'Scripts run daily', ['apt-compat', 'dpkg']],
    ])
  })
})
