import { describe, it, expect } from 'vitest'
import { shortcutAction, cycleTarget } from './shortcuts.js'

const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, ...mods })

describe('shortcuts', () => {
  const pc = { isMac: false, inTerminal: false }
  const pcTerm = { isMac: false, inTerminal: true }
  const mac = { isMac: true, inTerminal: false }
  const macTerm = { isMac: true, inTerminal: true }

  it.each([
    ['Ctrl+Shift+T', key('T', { ctrlKey: true, shiftKey: true }), pc, { type: 'localTab' }],
    ['Meta+Shift+T', key('t', { metaKey: true, shiftKey: true }), mac, { type: 'localTab' }],
    ['Ctrl+T', key('t', { ctrlKey: true }), pc, { type: 'home' }],
    ['Ctrl+T in a terminal goes to the terminal', key('t', { ctrlKey: true }), pcTerm, null],
    ['Ctrl+Shift+T in a terminal', key('T', { ctrlKey: true, shiftKey: true }), pcTerm, { type: 'localTab' }],
    ['Meta+T in a terminal', key('t', { metaKey: true }), pcTerm, { type: 'home' }],
    ['Ctrl+Tab in a terminal', key('Tab', { ctrlKey: true }), pcTerm, { type: 'cycle', step: 1 }],
    ['Ctrl+W', key('w', { ctrlKey: true }), pc, { type: 'close' }],
    ['Ctrl+W in a terminal', key('w', { ctrlKey: true }), pcTerm, null],
    ['Meta+W in a terminal', key('w', { metaKey: true }), pcTerm, { type: 'close' }],
    ['Ctrl+Tab', key('Tab', { ctrlKey: true }), pc, { type: 'cycle', step: 1 }],
    ['Ctrl+Shift+Tab', key('Tab', { ctrlKey: true, shiftKey: true }), pc, { type: 'cycle', step: -1 }],
    ['Meta+1', key('1', { metaKey: true }), mac, { type: 'index', index: 0 }],
    ['Meta+8', key('8', { metaKey: true }), mac, { type: 'index', index: 7 }],
    ['Meta+9', key('9', { metaKey: true }), mac, { type: 'last' }],
    ['Ctrl+1 is not a tab switch', key('1', { ctrlKey: true }), pc, null],
    ['plain T', key('t'), pc, null],
    ['Mac Ctrl+T in a terminal goes to the terminal', key('t', { ctrlKey: true }), macTerm, null],
    ['Mac Ctrl+T outside a terminal', key('t', { ctrlKey: true }), mac, { type: 'home' }],
    ['Mac Meta+W in a terminal', key('w', { metaKey: true }), macTerm, { type: 'close' }],
  ])('%s', (_, e, ctx, want) => {
    expect(shortcutAction(e, ctx)).toEqual(want)
  })

  it('cycles through the server list and the tabs, wrapping', () => {
    const ids = ['a', 'b', 'c']
    expect(cycleTarget(ids, 'c', 1)).toBeNull()
    expect(cycleTarget(ids, null, -1)).toBe('c')
    expect(cycleTarget(ids, null, 1)).toBe('a')
    expect(cycleTarget(ids, 'b', -1)).toBe('a')
    expect(cycleTarget([], null, 1)).toBeNull()
  })
})
