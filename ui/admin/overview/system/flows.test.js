import { describe, expect, it } from 'vitest'
import { parseSwappiness, swapOptions, zoneChoices } from './flows.js'

describe('time zone choices', () => {
  it('puts a current zone missing from the list first', () => {
    expect(zoneChoices('Europe/Berlin\n UTC \n\n', 'US/Pacific')).toEqual(['US/Pacific', 'Europe/Berlin', 'UTC'])
    expect(zoneChoices('Europe/Berlin\nUTC\n', 'UTC')).toEqual(['Europe/Berlin', 'UTC'])
  })
})

describe('swap form', () => {
  it('offers removal only with a swap file and labels sizes in MB and GB', () => {
    const without = swapOptions({ swap: [{ name: '/dev/sda2', size: 1 << 30 }] })
    expect(without.map((o) => o.label)).toEqual(
      ['Keep current (none)', '512 MB', '1 GB', '2 GB', '4 GB', '8 GB', '16 GB'])
    const withFile = swapOptions({ swap: [{ name: '/swapfile', size: 2 * 2 ** 30 }] })
    expect(withFile.slice(0, 2)).toEqual([
      { value: 'keep', label: 'Keep current (2.0 GB)' }, { value: 0, label: 'Remove the swap file' }])
  })

  it.each([['10', 10], [0, 0], ['100', 100], ['101', null], ['-1', null], ['1.5', null], ['', null], ['ten', null]])(
    'swappiness %s → %s', (text, n) => {
      expect(parseSwappiness(text)).toBe(n)
    })
})
