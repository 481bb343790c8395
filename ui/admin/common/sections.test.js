import { describe, expect, it } from 'vitest'
import { section, splitSections } from './sections.js'

describe('splitSections', () => {
  it('reads sections by name, drops blank lines and lines before the first header', () => {
    const s = splitSections('noise\n==one\na\n\n  b\r\n==two\n==one\nc\n')
    expect(section(s, 'one')).toEqual(['a', '  b', 'c'])
    expect(section(s, 'two')).toEqual([])
    expect(section(s, 'three')).toEqual([])
    expect(s.has('noise')).toBe(false)
  })

  it('takes only a whole header line', () => {
    const s = splitSections('==a\n== b\nx==c\n==c d\n')
    expect([...s.keys()]).toEqual(['a'])
    expect(section(s, 'a')).toEqual(['== b', 'x==c', '==c d'])
  })
})
