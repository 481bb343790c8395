import { describe, it, expect, vi, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import Toasts from './Toasts.vue'
import { toastList, pushToast, toaster, dismissToast } from './toasts.js'

afterEach(() => {
  vi.useRealTimers()
  toastList.splice(0)
})

describe('toasts', () => {
  it('lives for the time of its kind', () => {
    vi.useFakeTimers()
    toaster.ok('saved')
    toaster.info('note')
    toaster.warn('careful')
    toaster.err(new Error('broke'))
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([
      ['success', 'saved'], ['info', 'note'], ['warn', 'careful'], ['error', 'broke'],
    ])
    vi.advanceTimersByTime(3999)
    expect(toastList).toHaveLength(4)
    vi.advanceTimersByTime(1)
    expect(toastList.map((t) => t.kind)).toEqual(['warn', 'error'])
    vi.advanceTimersByTime(2000)
    expect(toastList.map((t) => t.kind)).toEqual(['error'])
    vi.advanceTimersByTime(2000)
    expect(toastList).toHaveLength(0)
  })

  it('stays dismissed after a click, and the timer touches no other toast', async () => {
    vi.useFakeTimers()
    const w = mount(Toasts)
    pushToast('first', 'info', 1000)
    vi.advanceTimersByTime(500)
    pushToast('second', 'error', 8000)
    await nextTick()
    const items = w.findAll('.toast')
    expect(items.map((i) => i.text())).toEqual(['first', 'second'])
    expect(items[1].attributes('role')).toBe('alert')
    expect(items[0].attributes('role')).toBe('status')

    await items[0].trigger('click')
    expect(toastList.map((t) => t.text)).toEqual(['second'])
    pushToast('third', 'info', 4000)
    vi.advanceTimersByTime(600) // the first toast's timer fires now
    expect(toastList.map((t) => t.text)).toEqual(['second', 'third'])
    w.unmount()
  })

  it('fades a dismissed toast out where it stands, then removes it from the page', async () => {
    vi.useFakeTimers()
    const w = mount(Toasts)
    const shown = () => w.findAll('.toast').map((i) => `${i.text()}${i.classes('leaving') ? ' (leaving)' : ''}`)
    const [a, b] = [pushToast('a', 'info', 60000), pushToast('b', 'info', 60000)]
    pushToast('c', 'info', 60000)
    await nextTick()
    dismissToast(b)
    await nextTick()
    expect(shown()).toEqual(['a', 'b (leaving)', 'c'])
    pushToast('d', 'info', 60000)
    await w.findAll('.toast')[1].trigger('click') // a click on a leaving toast changes nothing
    await nextTick()
    expect(shown()).toEqual(['a', 'b (leaving)', 'c', 'd'])
    vi.advanceTimersByTime(149)
    await nextTick()
    expect(shown()).toEqual(['a', 'b (leaving)', 'c', 'd'])
    dismissToast(a)
    vi.advanceTimersByTime(1)
    await nextTick()
    expect(shown()).toEqual(['a (leaving)', 'c', 'd'])
    vi.advanceTimersByTime(150)
    await nextTick()
    expect(shown()).toEqual(['c', 'd'])
    w.unmount()
  })

  it('ignores removal of an unknown id', () => {
    pushToast('x')
    dismissToast('nope')
    expect(toastList).toHaveLength(1)
  })
})
