import { spawnSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { fixture } from '../common/fixture.js'
import {
  cronPresets,
  cronRunCommand,
  describeSchedule,
  formatRunTime,
  nextRun,
  nextRuns,
  parseCronLine,
  parseCrontab,
  scheduleError,
  serializeCrontab,
  validateSchedule,
  variableError,
} from './crontab.js'

const template = fixture(import.meta.url, 'debian12-crontab-l-template.txt')
const mixed = fixture(import.meta.url, 'debian12-crontab-l-mixed.txt')
// Debian's own python, where python3-croniter is installed
const PY = '/usr/bin/python3'
const jobs = (entries) => entries.filter((e) => e.kind === 'job')

describe('describeSchedule', () => {
  it.each([
    ['* * * * *', 'Every minute'],
    ['*/5 * * * *', 'Every 5 minutes'],
    ['0 * * * *', 'Every hour'],
    ['30 * * * *', 'Every hour at :30'],
    ['15 */6 * * *', 'Every 6 hours at :15'],
    ['0 3 * * *', 'Daily at 03:00'],
    ['0 9 * * 1-5', 'At 09:00 on weekdays'],
    ['0 0 1 * *', 'At 00:00 on day 1 of the month'],
    ['0 8,20 * * *', 'At 08:00, 20:00'],
    ['0 0 * 1 0', 'At 00:00 in January on Sunday'],
    ['0 0 * * 0,6', 'At 00:00 on weekends'],
    ['*/15 9-17 * * 1-5', 'Minute every 15 past hour 9–17 on weekdays'],
    ['5 4 * * sun', 'At 04:05 on Sunday'],
    ['0 0 * * 7', 'At 00:00 on Sunday'],
    ['0 0 * jan-mar *', 'At 00:00 in January–March'],
    ['5/10 * * * *', 'Minute every 10 from 5'],
    ['0 0 * * */2', 'At 00:00 on every 2'],
    ['61 * * * *', 'Invalid schedule'],
    ['@reboot', 'At system startup'],
    ['@annually', 'Once a year (Jan 1st, 00:00)'],
    ['@monthly', 'Monthly (1st, 00:00)'],
    ['@weekly', 'Weekly (Sunday 00:00)'],
    ['@midnight', 'Daily at 00:00'],
    ['@hourly', 'Every hour'],
    ['0 12 1,15 * MON', 'At 12:00 on day 1, 15 of the month on Monday'],
  ])('%s → %s', (schedule, text) => {
    expect(describeSchedule(schedule)).toBe(text)
  })
})

describe('scheduleError', () => {
  it.each([
    ['61 * * * *', 'Value 61 out of range 0-59'],
    ['* * * *', 'A schedule needs 5 fields: minute hour day-of-month month day-of-week'],
    ['*/0 * * * *', 'Invalid step in "*/0"'],
    ['1/x * * * *', 'Invalid step in "1/x"'],
    ['5-1 * * * *', 'Invalid range "5-1"'],
    ['* * * foo *', 'Invalid value "foo"'],
    ['* * 0 * *', 'Value 0 out of range 1-31'],
    ['* * * * 8', 'Value 8 out of range 0-7'],
    ['@reboot', ''],
    ['@daily', ''],
    [' 0  3 * * * ', ''],
    ['0 0 * JAN-Mar Sun', ''],
  ])('%j → %j', (schedule, message) => {
    expect(scheduleError(schedule)).toBe(message)
  })

  it('maps day 7 to Sunday and keeps the star flags of the day fields', () => {
    const p = validateSchedule('0 0 * * 5-7')
    expect([...p.dow].sort()).toEqual([0, 5, 6])
    expect(p).toMatchObject({ domStar: true, dowStar: false })
    expect(validateSchedule('0 3 */2 * 1')).toMatchObject({ domStar: true, dowStar: false })
  })
})

describe('nextRun', () => {
  const at = (s) => new Date(s)
  it.each([
    ['0 3 * * *', 0, '2026-12-17T02:30:00Z', '2026-12-17T03:00:00.000Z'],
    ['0 3 * * *', 60, '2026-12-17T02:30:00Z', '2026-12-18T02:00:00.000Z'],
    ['* * * * *', 0, '2026-12-17T02:30:00Z', '2026-12-17T02:31:00.000Z'],
    ['* * * * *', 0, '2026-12-17T02:30:59.999Z', '2026-12-17T02:31:00.000Z'],
    // day 1 OR a Monday, whichever first: 2026-12-21 is a Monday, 2027-01-01 a Friday
    ['0 0 1 * 1', 0, '2026-12-17T12:00:00Z', '2026-12-21T00:00:00.000Z'],
    ['0 0 1 * 1', 0, '2026-12-28T12:00:00Z', '2027-01-01T00:00:00.000Z'],
    ['0 0 29 2 *', 0, '2025-03-01T00:00:00Z', '2028-02-29T00:00:00.000Z'],
    // a stepped star in the day of month does not OR with the weekday: odd days that are Mondays
    ['0 3 */2 * 1', 0, '2026-12-17T02:30:00Z', '2026-12-21T03:00:00.000Z'],
    ['30 9 * * *', 330, '2026-12-17T03:59:00Z', '2026-12-17T04:00:00.000Z'],
    ['30 9 * * *', 330, '2026-12-17T04:00:00Z', '2026-12-18T04:00:00.000Z'],
    ['30 9 * * *', -480, '2026-12-17T04:00:00Z', '2026-12-17T17:30:00.000Z'],
    ['@hourly', 0, '2026-12-31T23:59:00Z', '2027-01-01T00:00:00.000Z'],
  ])('%s offset %i from %s', (schedule, offset, from, want) => {
    expect(nextRun(schedule, offset, at(from)).toISOString()).toBe(want)
  })

  it.each([['@reboot'], ['0 0 31 2 *'], ['0 0 30 2 *'], ['61 * * * *']])('%s never runs', (schedule) => {
    expect(nextRun(schedule, 0, at('2026-01-01T00:00:00Z'))).toBeNull()
  })

  it('lists the following runs from one second after each', () => {
    const runs = nextRuns('0 */6 * * *', 0, at('2026-12-17T05:59:59Z'))
    expect(runs.map((d) => d.toISOString())).toEqual(['2026-12-17T06:00:00.000Z', '2026-12-17T12:00:00.000Z', '2026-12-17T18:00:00.000Z'])
    expect(nextRuns('@reboot', 0)).toEqual([])
  })

  it('formats run times in the server clock', () => {
    const now = at('2026-12-17T20:00:00Z')
    expect(formatRunTime(at('2026-12-17T21:05:00Z'), 0, now)).toBe('today 21:05')
    // +0530: 21:05Z is 02:35 on the next server day, which is already today there
    expect(formatRunTime(at('2026-12-17T21:05:00Z'), 330, now)).toBe('today 02:35')
    expect(formatRunTime(at('2026-12-17T21:05:00Z'), 330, at('2026-12-17T18:00:00Z'))).toBe('2026-12-18 02:35')
    expect(formatRunTime(at('2026-12-18T01:00:00Z'), 0, now)).toBe('2026-12-18 01:00')
  })
})

// croniter ORs the day fields also for a stepped star (cron does not), so
// those are left out of the comparison.
describe.skipIf(spawnSync(PY, ['-c', 'import croniter']).status !== 0)('nextRun against python3-croniter', () => {
  const schedules = [
    '* * * * *', '*/7 * * * *', '5/20 3-5 * * *', '0 0 1 * 1', '15 10 13 * fri', '0 12 * * 0', '0 0 * * 7',
    '30 2 29 2 *', '0 0 1 1 *', '45 23 31 * *', '0 9-17/2 * * 1-5', '10,20 4 * jan-mar sat,sun', '0 0 15 6 2',
    '59 23 28-31 * *', '0 */6 * * *', '1 1 1,15 */3 *',
  ]
  const starts = ['2026-12-17T02:30:00Z', '2027-02-28T23:59:30Z', '2028-02-28T12:00:00Z', '2026-05-31T23:45:00Z']
  const offsets = [0, 330, -480]

  it('agrees over a grid of schedules, start times and offsets', () => {
    const cases = []
    for (const s of schedules) for (const f of starts) for (const o of offsets) cases.push({ s, f, o })
    const py = [
      'import json, sys, datetime',
      'from croniter import croniter',
      'out = []',
      'for c in json.load(sys.stdin):',
      '    local = datetime.datetime.fromisoformat(c["local"])',
      '    out.append(croniter(c["s"], local).get_next(datetime.datetime).isoformat())',
      'print(json.dumps(out))',
    ].join('\n')
    const input = cases.map((c) => ({
      s: c.s,
      local: new Date(Date.parse(c.f) + c.o * 60000).toISOString().slice(0, 19),
    }))
    const r = spawnSync(PY, ['-c', py], { input: JSON.stringify(input), encoding: 'utf8' })
    expect(r.stderr).toBe('')
    const want = JSON.parse(r.stdout)
    const got = cases.map((c) => new Date(nextRun(c.s, c.o, new Date(c.f)).getTime() + c.o * 60000).toISOString().slice(0, 19))
    expect(got).toEqual(want)
  }, 60000)
})

describe('parseCronLine', () => {
  it.each([
    ['0 3 * * * /bin/backup  --all', false, { schedule: '0 3 * * *', command: '/bin/backup  --all' }],
    ['  0   3 * *   *    cmd', false, { schedule: '0 3 * * *', command: 'cmd' }],
    ['@daily run it', false, { schedule: '@daily', command: 'run it' }],
    ['@often run it', false, null],
    ['@daily', false, null],
    ['0 3 * *', false, null],
    ['Get the new one and fix it now', false, { schedule: 'Get the new one and', command: 'fix it now' }],
    ['Get the new one and fix it now', true, null],
    ['Set the day for our big job', true, null],
    ['m h  dom mon dow   command', true, null],
    ['0 5 * * mon-fri /x', true, { schedule: '0 5 * * mon-fri', command: '/x' }],
  ])('%j strict=%j', (line, strict, want) => {
    expect(parseCronLine(line, strict)).toEqual(want)
  })
})

describe('parseCrontab and serializeCrontab', () => {
  it("keeps Debian's explanatory comments and column header as they are; the header is never a label", () => {
    const entries = parseCrontab(template)
    expect(serializeCrontab(entries)).toBe(template)
    // the template's commented example is a valid job line: it reads as a disabled job
    expect(jobs(entries).map(({ schedule, command, enabled, label }) => [schedule, command, enabled, label])).toEqual([
      ['0 5 * * 1', 'tar -zcf /var/backups/home.tgz /home/', false, 'at 5 a.m every week with:'],
      ['0 3 * * *', '/usr/local/bin/backup --all', true, 'Nightly backup'],
    ])
    expect(entries.some((e) => e.kind === 'other' && e.text === '# m h  dom mon dow   command')).toBe(true)
  })

  it('reads a varied crontab: variables, labels up to 120 characters, disabled jobs and sentences', () => {
    const entries = parseCrontab(mixed)
    expect(entries.filter((e) => e.kind === 'env')).toEqual([
      { kind: 'env', name: 'SHELL', value: '/bin/bash' },
      { kind: 'env', name: 'VAR', value: '"x"' },
      { kind: 'env', name: 'MAILTO', value: 'ops@example.org' },
    ])
    expect(jobs(entries).map(({ schedule, command, enabled, label }) => [schedule, command, enabled, label])).toEqual([
      ['*/10 * * * *', '/usr/bin/date >> /tmp/ticks.log', true, 'Set the day for our big job'],
      ['15 4 * * mon-fri', '/usr/local/bin/report   --mail', true, 'L'.repeat(120)],
      ['0 0 1 * *', '/usr/bin/monthly', true, ''],
      ['0 5 * * *', '/usr/bin/disabled-job', false, ''],
      ['@weekly', '/usr/bin/cleanup', false, 'Weekly cleanup'],
      ['@reboot', '/usr/bin/on-boot', true, ''],
      ['0 2 * * *', 'echo "day \\%d" | mail -s backup root%line one%line two', true, ''],
    ])
    const others = entries.filter((e) => e.kind === 'other').map((e) => e.text)
    expect(others).toContain('# Get the new one and fix it now')
    expect(others).toContain('# ' + 'M'.repeat(121))
    expect(entries.at(-1).kind).toBe('job')
  })

  it('writes an unchanged crontab back as read, bar trailing blanks, CRs and variable spacing', () => {
    const want = mixed.replace(/\n+$/, '\n').replace('VAR = "x"', 'VAR="x"')
    expect(serializeCrontab(parseCrontab(mixed))).toBe(want)
    expect(serializeCrontab(parseCrontab(mixed.replace(/\n/g, '\r\n')))).toBe(want)
  })

  it('restores the line as read after a job is toggled twice, and normalises an edited one', () => {
    const entries = parseCrontab(mixed)
    const report = jobs(entries)[1]
    report.enabled = false
    const off = serializeCrontab(entries)
    expect(off).toContain('# ' + 'L'.repeat(120) + '\n# 15 4 * * mon-fri /usr/local/bin/report   --mail\n')
    report.enabled = true
    expect(serializeCrontab(entries)).toBe(serializeCrontab(parseCrontab(mixed)))
    report.command = 'one\ntwo'
    report.label = ' two\nlines '
    expect(serializeCrontab(entries)).toContain('# two lines\n15 4 * * mon-fri one two\n')
    // a disabled job read back is the same job, disabled
    const again = jobs(parseCrontab(off))[1]
    expect(again).toMatchObject({ schedule: '15 4 * * mon-fri', enabled: false, label: 'L'.repeat(120) })
  })

  it.each([
    ['a schedule and words', '5 4 * * * every day at 04:05', '# name: 5 4 * * * every day at 04:05'],
    ['a macro line', '@daily backup', '# name: @daily backup'],
    ['the prefix itself', 'name: x', '# name: name: x'],
    ['plain words', 'nightly backup', '# nightly backup'],
    ['a sentence that is no schedule', 'run 5 times a day at noon', '# run 5 times a day at noon'],
  ])('a job named like %s reads back as one named job', (_, label, line) => {
    const job = { kind: 'job', schedule: '0 3 * * *', command: '/usr/local/bin/sync', enabled: true, label }
    for (const enabled of [true, false]) {
      const text = serializeCrontab([{ ...job, enabled }])
      expect(text.split('\n')[0]).toBe(line)
      const back = parseCrontab(text)
      expect(back).toHaveLength(1)
      expect(back[0]).toMatchObject({ kind: 'job', label, enabled, schedule: '0 3 * * *', command: '/usr/local/bin/sync' })
    }
  })

  it('still reads names written before, and a disabled job above a job stays a job', () => {
    const back = parseCrontab('# nightly\n0 3 * * * a\n# 5 4 * * * b\n0 5 * * * c\n')
    expect(back.map((e) => [e.label, e.enabled, e.command])).toEqual([['nightly', true, 'a'], ['', false, 'b'], ['', true, 'c']])
  })

  it('writes a first job to an empty crontab as one line', () => {
    const entries = parseCrontab('')
    expect(entries).toEqual([])
    entries.push({ kind: 'job', schedule: '*/5 * * * *', command: 'x', enabled: true, label: '' })
    expect(serializeCrontab(entries)).toBe('*/5 * * * * x\n')
  })
})

describe('variableError', () => {
  it.each([
    ['MAILTO', 'root', ''],
    ['  PATH ', '/usr/bin:/bin', ''],
    ['_x1', '', ''],
    ['1X', 'v', 'Invalid variable name'],
    ['A-B', 'v', 'Invalid variable name'],
    ['X', 'x\n* * * * * cmd', 'A variable value cannot contain a line break'],
    ['X', 'x\r* * * * * cmd', 'A variable value cannot contain a line break'],
  ])('%j=%j', (name, value, want) => {
    expect(variableError(name, value)).toBe(want)
  })
})

describe('cronRunCommand and presets', () => {
  it.each([
    ['echo "day \\%d" | mail -s backup root%line one%line two', 'echo "day %d" | mail -s backup root'],
    ['date +\\%F', 'date +%F'],
    ['cat%input', 'cat'],
    ['%x', ''],
    ['plain', 'plain'],
  ])('%j → %j', (command, want) => {
    expect(cronRunCommand(command)).toBe(want)
  })

  it('offers the thirteen presets in order, all valid', () => {
    expect(cronPresets.map((p) => p.label)).toEqual([
      'Every minute', 'Every 5 minutes', 'Every 15 minutes', 'Every 30 minutes', 'Hourly', 'Every 6 hours',
      'Daily at midnight', 'Daily at 03:00', 'Weekly (Sunday 00:00)', 'Weekdays at 09:00', 'Monthly (1st, 00:00)',
      'Yearly (Jan 1st)', 'At reboot',
    ])
    expect(cronPresets.every((p) => scheduleError(p.schedule) === '')).toBe(true)
  })
})
