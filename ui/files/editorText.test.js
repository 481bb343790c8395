import { describe, it, expect } from 'vitest'
import { decodeForEditor, textToSave, NOT_UTF8, MIXED_BREAKS } from './editorText.js'

const bytes = (...parts) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...new TextEncoder().encode(p)] : p)))
const roundTrip = (b) => {
  const d = decodeForEditor(b)
  return new TextEncoder().encode(textToSave(d.text, d.crlf))
}

describe('editor text', () => {
  it.each([
    ['plain', bytes('a\nb\n')],
    ['CR LF everywhere', bytes('a\r\nb\r\n')],
    ['a byte order mark', bytes([0xef, 0xbb, 0xbf], 'x\n')],
    ['BOM and CR LF', bytes([0xef, 0xbb, 0xbf], 'x\r\ny\r\n')],
    ['non-ASCII', bytes('grüße ✓\n')],
  ])('%s saves back the same bytes', (_, b) => {
    expect(decodeForEditor(b).warning).toBe('')
    expect(roundTrip(b)).toEqual(b)
  })

  it('CR LF shows as plain line breaks', () => {
    expect(decodeForEditor(bytes('a\r\nb')).text).toBe('a\nb')
  })

  it.each([
    ['Latin-1', bytes('caf', [0xe9], '\n'), NOT_UTF8],
    ['a lone CR', bytes('a\rb\n'), MIXED_BREAKS],
    ['mixed breaks', bytes('a\r\nb\n'), MIXED_BREAKS],
  ])('%s opens read-only', (_, b, warning) => {
    expect(decodeForEditor(b).warning).toBe(warning)
  })

  it('a cut in the middle of a character at the limit is no fault of the file', () => {
    expect(decodeForEditor(bytes('ab', [0xc3]), true).warning).toBe('')
  })
})
