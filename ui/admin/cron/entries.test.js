import { describe, expect, it } from 'vitest'
import { putVariable, nextRunText } from './entries.js'

describe('entries', () => {
  it('puts a new variable above the first job, or at the end when there is none', () => {
    const job = { kind: 'job', schedule: '0 3 * * *', command: 'x', enabled: true, label: '' }
    const note = { kind: 'other', text: '# note' }
    expect(putVariable([note, job], -1, 'A', '1').map((e) => e.kind)).toEqual(['other', 'env', 'job'])
    expect(putVariable([note], -1, 'A', '1').map((e) => e.kind)).toEqual(['other', 'env'])
    expect(putVariable([{ kind: 'env', name: 'A', value: '1' }, job], 0, 'B', '2')[0]).toEqual({ kind: 'env', name: 'B', value: '2' })
  })

  it.each([
    [{ schedule: '0 3 * * *', enabled: false }, '—'],
    [{ schedule: '@reboot', enabled: true }, 'at boot'],
    [{ schedule: '0 0 31 2 *', enabled: true }, '—'],
    [{ schedule: '0 3 * * *', enabled: true }, 'today 03:00'],
    [{ schedule: '0 1 * * *', enabled: true }, '2026-12-18 01:00'],
  ])('next run of %j is %s', (job, text) => {
    expect(nextRunText(job, 0, new Date('2026-12-17T02:30:00Z'))).toBe(text)
  })
})
