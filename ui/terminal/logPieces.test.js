import { describe, it, expect } from 'vitest'
import { LogPieces } from './logPieces.js'
import { ansiToSpans, SPANS_MAX } from './ansi.js'

const ESC = '\x1b'

// What a list of spans shows: its text with each character's class, as runs
// (a line break may split a run of one class into two spans).
function runs(spans) {
  const out = []
  for (const s of spans) {
    const last = out[out.length - 1]
    if (last && (last.c || '') === (s.c || '')) last.t += s.t
    else if (s.t) out.push({ t: s.t, c: s.c || '' })
  }
  return out
}

const flatten = (pieces) => runs(pieces.flatMap((p) => p.spans || [{ t: p.text }]))
const whole = (text) => runs(ansiToSpans(text))

// A small deterministic generator, so that a failure can be replayed.
function random(seed) {
  let x = seed
  return (n) => {
    x = (x * 1103515245 + 12345) % 2147483648
    return x % n
  }
}

const words = [
  'Error: file not found\n', 'ok ', '42 ', '10.0.0.1:22', '/var/log/syslog ', `${ESC}[31m`, `${ESC}[1;32m`,
  `${ESC}[0m`, `${ESC}[38;5;200m`, '50%\r', '60%\r', '100%\r\n', `${ESC}]0;title${ESC}\\`, `${ESC}]2;open\nlines`,
  '\x07', 'root@web1:/srv$ ', 'plain text ', '"quoted" ', '\n', `${ESC}`, '[', 'deadbeef12 ', 'warning\n',
]

describe('LogPieces', () => {
  it('gives the spans of the whole text for any way the text grew', () => {
    for (let seed = 1; seed <= 25; seed++) {
      const r = random(seed)
      let text = ''
      for (let i = 0; i < 60; i++) text += words[r(words.length)]
      const pieces = new LogPieces()
      let at = 0
      while (at < text.length) {
        at = Math.min(text.length, at + 1 + r(40))
        const grown = text.slice(0, at)
        expect(flatten(pieces.update(grown)), `seed ${seed} at ${at}`).toEqual(whole(grown))
      }
    }
  }, 30000)

  it('keeps finished lines as they are and redoes only the last line', () => {
    const pieces = new LogPieces()
    const full = 'x'.repeat(20000) + '\n'
    const first = pieces.update(full + 'half')
    const second = pieces.update(full + 'half done\n50%')
    expect(second[0]).toBe(first[0])
    expect(second).toHaveLength(3)
    expect(flatten(second)).toEqual(whole(full + 'half done\n50%'))
  })

  it('starts again when the text is not the old one grown (a cut front)', () => {
    const pieces = new LogPieces()
    pieces.update('aaa\nbbb\n')
    expect(flatten(pieces.update('bbb\nfailed\n'))).toEqual(whole('bbb\nfailed\n'))
  })

  it('switches to plain stripped text above the limit, and back when the text is cut', () => {
    const pieces = new LogPieces()
    const line = `${ESC}[31m` + 'e'.repeat(99) + `${ESC}[0m ok\n`
    const lines = Math.floor(SPANS_MAX / (line.length - 9))
    let text = line.repeat(lines - 2)
    pieces.update(text)
    // across the limit, line by line
    for (let i = 0; i < 4; i++) {
      text += line
      expect(flatten(pieces.update(text))).toEqual(whole(text))
    }
    expect(pieces.plain).toBe(true)
    const cut = text.slice(text.length - 10 * line.length)
    expect(flatten(pieces.update(cut))).toEqual(whole(cut))
    expect(pieces.plain).toBe(false)
  }, 30000)
})
