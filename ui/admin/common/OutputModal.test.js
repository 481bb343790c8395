import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'
import OutputModal from './OutputModal.vue'
import { toastList } from '../../kit/toasts.js'
import { deferred } from './pageTest.js'

afterEach(() => {
  vi.restoreAllMocks()
  toastList.splice(0)
  document.body.innerHTML = ''
})

const dialog = () => document.body.querySelector('[role="dialog"]')
const button = (title) => dialog().querySelector(`button[title="${title}"]`)
const body = () => dialog().querySelector('.modal-body')

describe('OutputModal', () => {
  it('spins before the first text, keeps the text while refreshing, and loads only on mount and Refresh', async () => {
    const pending = [deferred(), deferred()]
    const load = vi.fn(() => pending[load.mock.calls.length - 1].promise)
    const w = mount(OutputModal, { props: { title: 'nginx logs', load } })
    await nextTick()
    // happy-dom drops min() from inline styles: read what the window was given
    expect(w.findComponent({ name: 'Modal' }).props('width')).toBe('min(1000px, 92vw)')
    expect(body().classList.contains('output-modal-body')).toBe(true)
    expect(body().querySelector('.empty .spinner.lg')).not.toBeNull()
    expect(button('Copy').disabled).toBe(true)
    expect(button('Refresh').disabled).toBe(true)
    expect(button('Refresh').querySelector('svg').classList.contains('spinning')).toBe(true)

    pending[0].resolve('line 1\nline 2\n')
    await flushPromises()
    expect(body().querySelector('pre.output').textContent).toBe('line 1\nline 2\n')
    expect(button('Refresh').disabled).toBe(false)
    expect(button('Copy').disabled).toBe(false)

    button('Refresh').click()
    await nextTick()
    expect(body().querySelector('.spinner')).toBeNull()
    expect(body().querySelector('pre.output').textContent).toBe('line 1\nline 2\n')
    pending[1].resolve('')
    await flushPromises()
    expect(body().querySelector('pre.output').textContent).toBe('No output')
    expect(button('Copy').disabled).toBe(true)
    expect(load).toHaveBeenCalledTimes(2)
    w.unmount()
  })

  it('shows a failure as text in an alert, hiding the kept text until a refresh succeeds', async () => {
    const answers = [() => 'kept', () => Promise.reject('Permission denied\n<b>x</b>'), () => 'fresh']
    let n = 0
    const w = mount(OutputModal, { props: { title: 'T', load: async () => answers[n++]() } })
    await flushPromises()
    button('Refresh').click()
    await flushPromises()
    const alert = body().querySelector('.alert.danger')
    expect(alert.textContent.trim()).toBe('Permission denied\n<b>x</b>')
    expect(alert.querySelector('b')).toBeNull()
    expect(body().querySelector('pre')).toBeNull()
    button('Refresh').click()
    await flushPromises()
    expect(body().querySelector('.alert')).toBeNull()
    expect(body().querySelector('pre').textContent).toBe('fresh')
    w.unmount()
  })

  it('keeps Copy disabled when the first load fails', async () => {
    const w = mount(OutputModal, { props: { title: 'T', load: () => Promise.reject(new Error('boom')) } })
    await flushPromises()
    expect(body().querySelector('.alert').textContent.trim()).toBe('boom')
    expect(button('Copy').disabled).toBe(true)
    w.unmount()
  })

  it('copies the text without escape sequences and says so', async () => {
    const writeText = vi.fn(async () => {})
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText })
    const w = mount(OutputModal, { props: { title: 'T', load: async () => '\x1b[1;31merror\x1b[0m: disk full\r\n' } })
    await flushPromises()
    expect(body().querySelector('pre span.a31')).not.toBeNull()
    button('Copy').click()
    await flushPromises()
    expect(writeText).toHaveBeenCalledWith('error: disk full\r\n')
    expect(toastList.map((t) => [t.kind, t.text])).toEqual([['success', 'Copied to clipboard']])
    w.unmount()
  })

  it('scrolls to the end after each load only when asked', async () => {
    for (const scrollBottom of [true, false]) {
      let n = 0
      const w = mount(OutputModal, { props: { title: 'T', scrollBottom, load: async () => `load ${++n}\n`.repeat(200) } })
      await flushPromises()
      const pre = body().querySelector('pre')
      Object.defineProperty(pre, 'scrollHeight', { configurable: true, get: () => 5000 })
      pre.scrollTop = 0
      button('Refresh').click()
      await flushPromises()
      expect(pre.scrollTop).toBe(scrollBottom ? 5000 : 0)
      w.findComponent({ name: 'Modal' }).vm.$emit('close')
      expect(w.emitted('close')).toHaveLength(1)
      w.unmount()
    }
  })
})
