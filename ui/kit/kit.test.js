import { describe, it, expect, afterEach, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, h } from 'vue'
import ContextMenu from './ContextMenu.vue'
import Modal from './Modal.vue'

afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const tick = async () => { await nextTick(); await nextTick() }

describe('ContextMenu', () => {
  it('stays 8 px inside the window near the bottom-right corner', async () => {
    // happy-dom does no layout: give the menu its drawn size
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 200, height: 120, top: 0, left: 0, right: 200, bottom: 120 })
    const w = mount(ContextMenu, { props: { x: window.innerWidth - 10, y: window.innerHeight - 10, items: [{ label: 'A', action() {} }] } })
    await tick()
    const m = document.body.querySelector('.ctx-menu')
    expect(m.style.left).toBe(`${window.innerWidth - 208}px`)
    expect(m.style.top).toBe(`${window.innerHeight - 128}px`)
    w.unmount()
  })

  it('draws items, runs an enabled one after closing and closes on outside presses and Escape', async () => {
    const order = []
    const items = [
      { label: 'Open', action: () => order.push('open') },
      { label: 'Secret', hidden: true, action: () => order.push('hidden') },
      { divider: true },
      { label: 'Locked', disabled: true, action: () => order.push('locked') },
      { label: 'Delete', danger: true, action: () => order.push('delete') },
    ]
    const w = mount(ContextMenu, { props: { x: 5, y: 5, items }, attrs: { onClose: () => order.push('close') } })
    await tick()
    const m = document.body.querySelector('.ctx-menu')
    const labels = [...m.querySelectorAll('button')].map((b) => b.textContent.trim())
    expect(labels).toEqual(['Open', 'Locked', 'Delete'])
    expect(m.querySelectorAll('hr')).toHaveLength(1)
    expect(m.querySelector('button.danger').textContent.trim()).toBe('Delete')

    m.querySelectorAll('button')[1].click()
    expect(order).toEqual([])
    m.querySelectorAll('button')[0].click()
    expect(order).toEqual(['close', 'open'])

    m.querySelector('button').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(order).toEqual(['close', 'open'])
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    window.dispatchEvent(new Event('blur'))
    expect(order).toEqual(['close', 'open', 'close', 'close', 'close'])
    w.unmount()
  })
})

describe('Modal', () => {
  it('ignores backdrop presses and Escape when not closable', async () => {
    const onClose = vi.fn()
    const w = mount(Modal, { props: { title: 'Busy', closable: false }, attrs: { onClose }, slots: { default: () => 'body' } })
    await tick()
    const backdrop = document.body.querySelector('.modal-backdrop')
    backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(onClose).not.toHaveBeenCalled()
    expect(document.body.querySelector('button[aria-label="Close"]')).toBeNull()
    w.unmount()
  })

  it('closes from the backdrop, the close button and Escape; Escape only the top one', async () => {
    const lower = vi.fn()
    const upper = vi.fn()
    const a = mount(Modal, { props: { title: 'Lower' }, attrs: { onClose: lower } })
    const b = mount(Modal, { props: { title: 'Upper', width: '300px' }, attrs: { onClose: upper }, slots: { footer: () => h('button', 'OK') } })
    await tick()
    const [da, db] = document.body.querySelectorAll('[role="dialog"]')
    expect(db.style.width).toBe('300px')
    expect(db.getAttribute('aria-modal')).toBe('true')
    expect(da.parentElement.querySelector('.modal-footer')).toBeNull()
    expect(db.querySelector('.modal-footer').textContent).toBe('OK')

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect([lower.mock.calls.length, upper.mock.calls.length]).toEqual([0, 1])
    b.unmount()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(lower).toHaveBeenCalledTimes(1)
    da.querySelector('button[aria-label="Close"]').click()
    da.parentElement.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(lower).toHaveBeenCalledTimes(3)
    a.unmount()
  })
})
