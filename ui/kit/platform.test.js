import { afterEach, describe, expect, it, vi } from 'vitest'
import { keyName, withKey } from './platform.js'

afterEach(() => vi.unstubAllGlobals())

const agents = {
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
}

describe('key names in tooltips', () => {
  it.each([
    ['linux', 'Mod+C', 'Ctrl+C'],
    ['linux', 'Mod+Shift+T', 'Ctrl+Shift+T'],
    ['linux', 'F2', 'F2'],
    ['mac', 'Mod+X', 'Cmd+X'],
  ])('%s: %s reads %s', (os, combo, text) => {
    vi.stubGlobal('navigator', { userAgent: agents[os] })
    expect(keyName(combo)).toBe(text)
  })

  it('never names a key Linux keyboards lack', () => {
    vi.stubGlobal('navigator', { userAgent: agents.linux })
    expect(withKey('Cut', 'Mod+X')).toBe('Cut (Ctrl+X)')
    expect(withKey('Copy', 'Mod+C')).not.toMatch(/⌘|Cmd/)
  })
})
