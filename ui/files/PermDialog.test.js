import { describe, it, expect, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import PermDialog from './PermDialog.vue'
import { toggleBit, cleanOctal, initialOctal, permBit } from './perm.js'

let w
afterEach(() => {
  w?.unmount()
  w = null
})

const boxes = () => [...document.body.querySelectorAll('.perm-grid input[type=checkbox]')]
const checked = () => boxes().map((b) => (b.checked ? 1 : 0)).join('')
const octalInput = () => document.body.querySelector('#perm-octal')
const applyBtn = () => [...document.body.querySelectorAll('.modal-footer button')].find((b) => b.textContent.trim() === 'Apply')

async function type(text) {
  const el = octalInput()
  el.value = text
  el.dispatchEvent(new Event('input'))
  await nextTick()
}

describe('PermDialog', () => {
  it('644: owner rw, group r, others r; checking others write gives 646', async () => {
    w = mount(PermDialog, { props: { mode: '644', count: 1, hasDir: false }, attachTo: document.body })
    await nextTick()
    expect(checked()).toBe('110100100')
    expect(document.body.textContent).toContain('1 item selected')
    expect(document.body.textContent).not.toContain('Apply recursively')
    boxes()[7].click()
    await nextTick()
    expect(octalInput().value).toBe('646')
    applyBtn().click()
    expect(w.emitted('apply')).toEqual([['646', false]])
  })

  it('typing 7a5 leaves 75 and disables Apply; 4755 keeps its setuid digit when a box toggles', async () => {
    w = mount(PermDialog, { props: { mode: '755', count: 3, hasDir: true }, attachTo: document.body })
    await nextTick()
    expect(document.body.textContent).toContain('3 items selected')
    expect(document.body.textContent).toContain('Apply recursively to folder contents')
    await type('7a5')
    expect(octalInput().value).toBe('75')
    expect(applyBtn().disabled).toBe(true)
    await type('4755')
    expect(applyBtn().disabled).toBe(false)
    boxes()[1].click()
    await nextTick()
    expect(octalInput().value).toBe('4555')
    document.body.querySelector('.check input').click()
    await nextTick()
    applyBtn().click()
    expect(w.emitted('apply')).toEqual([['4555', true]])
  })

  it.each([
    ['toggleBit 644 ^ 002', toggleBit('644', permBit(2, 1)), '646'],
    ['toggleBit 0 ^ 0400', toggleBit('000', permBit(0, 0)), '400'],
    ['toggleBit 1777 ^ 01', toggleBit('1777', permBit(2, 2)), '1776'],
    ['clean', cleanOctal('9x12345'), '1234'],
    ['initial 0', initialOctal('0'), '000'],
    ['initial 12755', initialOctal('12755'), '2755'],
  ])('%s', (_, got, want) => {
    expect(got).toBe(want)
  })
})
