import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { h, nextTick } from 'vue'
import OverflowRow from './OverflowRow.vue'

afterEach(() => {
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

// happy-dom does no layout: a row `room` px wide whose buttons are 60 px, separators 9 px and
// the More button 24 px.
function layout(room) {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function () {
    return this.classList.contains('overflow-row') ? room : 0
  })
  vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function () {
    if (this.classList.contains('more')) return 24
    return this.tagName === 'BUTTON' ? 60 : 9
  })
}

function row(clicks) {
  const btn = (label, extra = {}) => h('button', { class: 'btn', onClick: () => clicks.push(label || extra.title), ...extra }, label)
  return mount(OverflowRow, {
    attachTo: document.body,
    slots: {
      default: () => [btn('A'), btn('B'), h('span', { class: 'sep' }), btn('C'), btn('D', { disabled: true }), btn('', { title: 'Delete', class: 'btn btn-danger' })],
    },
  })
}

const shown = (w) => w.findAll('.overflow-row > *:not(.more)').filter((c) => c.element.style.display !== 'none').map((c) => c.text() || c.element.tagName)
const tick = async () => { await nextTick(); await nextTick() }

describe('OverflowRow', () => {
  it.each([
    // room: what stays in the row, whether More shows
    [400, ['A', 'B', 'SPAN', 'C', 'D', 'BUTTON'], false],
    [220, ['A', 'B', 'SPAN', 'C'], true],
    // B would leave the separator last: it goes with the rest
    [160, ['A', 'B'], true],
    [60, [], true],
  ])('in %i px keeps %j in one row', async (room, kept, more) => {
    layout(room)
    const w = row([])
    await tick()
    expect(shown(w)).toEqual(kept)
    expect(w.find('.more').element.style.display !== 'none').toBe(more)
    w.unmount()
  })

  it('offers what does not fit in a menu that runs the hidden buttons', async () => {
    layout(160)
    const clicks = []
    const w = row(clicks)
    await tick()
    await w.find('.more').trigger('click')
    await tick()
    const items = [...document.querySelectorAll('.ctx-menu button')]
    expect(items.map((b) => [b.textContent.trim(), b.disabled, b.classList.contains('danger')])).toEqual([
      ['C', false, false], ['D', true, false], ['Delete', false, true],
    ])
    expect(document.querySelectorAll('.ctx-menu hr').length).toBe(0)
    items[2].click()
    await tick()
    expect(clicks).toEqual(['Delete'])
    expect(document.querySelector('.ctx-menu')).toBeNull()
    w.unmount()
  })
})
