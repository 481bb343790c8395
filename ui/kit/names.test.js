import { describe, it, expect } from 'vitest'
import { execFileSync } from 'node:child_process'
import { decodeName, encodeName, hasRawBytes, displayName } from './names.js'
import { shellQuote } from './quote.js'

const B = (...xs) => Uint8Array.from(xs)
const ascii = (s) => Uint8Array.from([...s].map((c) => c.charCodeAt(0)))

// bytes, how the page shows them, whether they hold bytes that are not UTF-8
const CASES = [
  ['ASCII', ascii('plain.txt'), 'plain.txt', false],
  ['valid UTF-8', B(0x63, 0x61, 0x66, 0xc3, 0xa9), 'café', false],
  ['U+FFFD itself', B(0x63, 0x61, 0x66, 0xef, 0xbf, 0xbd), 'caf\uFFFD', false],
  ['four-byte UTF-8', B(0xf0, 0x9f, 0x98, 0x80), '😀', false],
  ['Latin-1', B(0x63, 0x61, 0x66, 0xe9), 'caf\\xE9', true],
  ['a lone \\xff', B(0xff), '\\xFF', true],
  ['a newline', ascii('a\nb'), 'a\nb', false],
  ['a quote', ascii("it's"), "it's", false],
  ['a quote beside raw bytes', B(0x27, 0xe9, 0x27), "'\\xE9'", true],
  ['a cut sequence', B(0xe2, 0x82, 0x41), '\\xE2\\x82A', true],
  ['an overlong slash', B(0xc0, 0xaf), '\\xC0\\xAF', true],
  ['an encoded surrogate', B(0xed, 0xa0, 0x80), '\\xED\\xA0\\x80', true],
  ['past U+10FFFF', B(0xf4, 0x90, 0x80, 0x80), '\\xF4\\x90\\x80\\x80', true],
  ['a stray continuation byte', B(0x61, 0x80, 0x62), 'a\\x80b', true],
]

describe('file names as bytes', () => {
  it.each(CASES)('%s: decodes, shows and encodes back byte for byte', (_, bytes, shown, raw) => {
    const name = decodeName(bytes)
    expect(encodeName(name)).toEqual(bytes)
    expect(displayName(name)).toBe(shown)
    expect(hasRawBytes(name)).toBe(raw)
  })

  it('names that a lossy decode would merge stay different', () => {
    const latin1 = decodeName(B(0x63, 0x61, 0x66, 0xe9))
    const utf8 = decodeName(B(0x63, 0x61, 0x66, 0xef, 0xbf, 0xbd))
    expect(latin1).not.toBe(utf8)
    expect(displayName(latin1)).not.toBe(displayName(utf8))
  })

  // dash is the shell the scripts run under; printf shows what the word became.
  it.each(CASES)('%s: shellQuote gives dash the same bytes', (_, bytes) => {
    const out = execFileSync('dash', ['-c', "printf '%s' " + shellQuote(decodeName(bytes))])
    expect(Uint8Array.from(out)).toEqual(bytes)
  })

  it('a word of only text is plain single quoting', () => {
    expect(shellQuote("it's")).toBe("'it'\\''s'")
    expect(shellQuote(decodeName(B(0x61, 0xe9)))).toBe("'a'\"$(printf '\\351')\"")
  })
})
