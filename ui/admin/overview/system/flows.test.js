import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { dialogQueue } from '../../../kit/dialogs.js'
import { toastList } from '../../../kit/toasts.js'
import { HOSTNAME_ERROR, SWAPPINESS_ERROR, hostnameFlow, parseSwappiness, swapFlow, swapOptions, zoneChoices } from './flows.js'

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

describe('flows', () => {
  const answer = async (done, values) => {
    await flushPromises()
    const req = dialogQueue[0]
    req.resolve(values === null ? null : { ...req.values, ...values })
    await flushPromises()
    return req
  }
  afterEach(() => {
    dialogQueue.splice(0)
    toastList.splice(0)
  })

  it('renames only with a valid name and then shows the new name', async () => {
    const runs = []
    const session = { sys: { hostname: 'old' } }
    const ctx = { session, runQuickAction: async (...a) => runs.push(a) > 0 }
    let done = hostnameFlow(ctx)
    await answer(done, { name: 'web..x' })
    await done
    expect(toastList.map((t) => t.text || t.message)).toEqual([HOSTNAME_ERROR])
    done = hostnameFlow(ctx)
    const req = await answer(done, { name: ' web-1.example.com ' })
    await done
    expect(req.fields[0].value).toBe('old')
    expect(runs.map((r) => r[0])).toEqual(['Change hostname'])
    expect(session.sys.hostname).toBe('web-1.example.com')
  })

  it('keeps the swap file without the task log, and refuses a bad swappiness', async () => {
    const runs = []
    const ctx = { status: { swap: [], swappiness: null }, runQuickAction: async (...a) => runs.push(a) }
    let done = swapFlow(ctx)
    const req = await answer(done, { swappiness: 10 })
    await done
    expect(req.fields[1].value).toBe('60')
    expect(runs.map((r) => [r[0], r[2]])).toEqual([['Set swappiness', false]])
    expect(runs[0][1]).not.toContain('swapoff')
    done = swapFlow(ctx)
    await answer(done, { swappiness: '101' })
    await done
    expect(toastList.map((t) => t.text || t.message)).toEqual([SWAPPINESS_ERROR])
    expect(runs.length).toBe(1)
  })
})
