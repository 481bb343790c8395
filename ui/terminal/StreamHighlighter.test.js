import { describe, it, expect } from 'vitest'
import { StreamHighlighter, escapeSequenceEnd, CARRY_MAX } from './StreamHighlighter.js'

const ESC = '\x1b'
const enc = new TextEncoder()
const bytes = (s) => enc.encode(s)

// Feeds the chunks in order; answers what each write returned.
function run(chunks, setup = () => {}) {
  const h = new StreamHighlighter()
  setup(h)
  return chunks.map((c) => h.write(typeof c === 'string' ? bytes(c) : c))
}

describe('escapeSequenceEnd', () => {
  it.each([
    ['lone ESC', ESC, -1],
    ['SGR', `${ESC}[31mX`, 5],
    ['SGR cut before its final', `${ESC}[31`, -1],
    ['private mode', `${ESC}[?1049hX`, 8],
    ['OSC ended by BEL', `${ESC}]0;title\x07X`, 10],
    ['OSC ended by ESC \\', `${ESC}]0;t${ESC}\\X`, 7],
    ['OSC cut short by another ESC', `${ESC}]0;t${ESC}[0m`, 5],
    ['OSC with ESC at the very end', `${ESC}]0;t${ESC}`, -1],
    ['DCS unfinished', `${ESC}Pq#0`, -1],
    ['charset designation', `${ESC}(BX`, 3],
    ['reset', `${ESC}cX`, 2],
    ['intermediates unfinished', `${ESC}(`, -1],
  ])('%s', (_, text, want) => {
    expect(escapeSequenceEnd(text, 0)).toBe(want)
  })

  it('cuts a runaway CSI sequence into a piece of 513 characters', () => {
    const text = `${ESC}[` + '1;'.repeat(400)
    expect(escapeSequenceEnd(text, 0)).toBe(513)
    expect(escapeSequenceEnd(text.slice(0, 513), 0)).toBe(-1)
  })
})

describe('StreamHighlighter', () => {
  it.each([
    ['colours tokens of plain text', ['Error: file not found'],
      [`${ESC}[91mError${ESC}[39m: file ${ESC}[91mnot found${ESC}[39m`]],
    ['colours a prompt: user, path, rest plain', ['root@web1:/var/www$ ls'],
      [`${ESC}[91mroot@web1${ESC}[39m:${ESC}[36m/var/www${ESC}[39m$ ls`]],
    ['leaves pieces shorter than 3 characters', ['ok', `42${ESC}[Kok`], ['ok', `42${ESC}[Kok`]],
    ['leaves text the program coloured itself exactly as sent',
      [`${ESC}[31mError: failed 10.0.0.1${ESC}[0m`], [`${ESC}[31mError: failed 10.0.0.1${ESC}[0m`]],
    ['highlights again after SGR 0 and after SGR 39', [`${ESC}[32mx${ESC}[0m done ${ESC}[33my${ESC}[39m failed`],
      [`${ESC}[32mx${ESC}[0m ${ESC}[92mdone${ESC}[39m ${ESC}[33my${ESC}[39m ${ESC}[91mfailed${ESC}[39m`]],
    ['leaves inverse video alone until SGR 27', [`${ESC}[7m error ${ESC}[27m error`],
      [`${ESC}[7m error ${ESC}[27m ${ESC}[91merror${ESC}[39m`]],
    ['counts 38;5;n as a colour but not 48;5;n', [`${ESC}[48;5;31m error ${ESC}[38;5;1m error`],
      [`${ESC}[48;5;31m ${ESC}[91merror${ESC}[39m ${ESC}[38;5;1m error`]],
    ['skips the colour values of 38;2 (a value of 7 is not inverse)', [`${ESC}[38;2;7;7;7m error ${ESC}[39m error`],
      [`${ESC}[38;2;7;7;7m error ${ESC}[39m ${ESC}[91merror${ESC}[39m`]],
    ['counts 38:2:… as a colour', [`${ESC}[38:2::1:2:3m error`], [`${ESC}[38:2::1:2:3m error`]],
    ['ignores SGR with a private prefix', [`${ESC}[>4;2m error`], [`${ESC}[>4;2m ${ESC}[91merror${ESC}[39m`]],
    ['holds a chunk that ends inside an SGR sequence back for the next one',
      [`done ${ESC}[3`, '1mError', `${ESC}[0m`], [`${ESC}[92mdone${ESC}[39m `, `${ESC}[31mError`, `${ESC}[0m`]],
    ['keeps a colour on over line breaks into the next token of its kind', ['1\r\n2\n\r\n3\r\n'],
      [`${ESC}[33m1\r\n2\n\r\n3${ESC}[39m\r\n`]],
    ['switches straight to the next token\'s colour over line breaks', ['/etc\r\n42 ok'],
      [`${ESC}[36m/etc\r\n${ESC}[33m42${ESC}[39m ${ESC}[92mok${ESC}[39m`]],
    ['turns a colour off before text after the line breaks, and at a space', ['42\r\nx 7 8\r\n'],
      [`${ESC}[33m42${ESC}[39m\r\nx ${ESC}[33m7${ESC}[39m ${ESC}[33m8${ESC}[39m\r\n`]],
    ['turns a colour off at the end of each chunk', ['1\r\n', '2\r\n'], [`${ESC}[33m1${ESC}[39m\r\n`, `${ESC}[33m2${ESC}[39m\r\n`]],
    ['holds back a lone ESC at the end of a chunk', [`ready${ESC}`, '[0m'], [`${ESC}[92mready${ESC}[39m`, `${ESC}[0m`]],
  ])('%s', (_, chunks, want) => {
    expect(run(chunks)).toEqual(want)
  })

  it('completes a UTF-8 character split across chunks', () => {
    const all = bytes('grün failed')
    const cut = 3 // inside the two bytes of ü
    expect(run([all.subarray(0, cut), all.subarray(cut)])).toEqual(['gr', `ün ${ESC}[91mfailed${ESC}[39m`])
  })

  it('highlights nothing on the alternate screen until it is left or the terminal reset', () => {
    const got = run([
      `${ESC}[?1049h`, 'Error 42', `${ESC}[?1049l`, 'Error',
      `${ESC}[?1;47h`, 'Error', `${ESC}c`, 'Error',
      `${ESC}[?1047h`, 'Error', `${ESC}[0m`, 'Error',
    ])
    expect(got).toEqual([
      `${ESC}[?1049h`, 'Error 42', `${ESC}[?1049l`, `${ESC}[91mError${ESC}[39m`,
      `${ESC}[?1;47h`, 'Error', `${ESC}c`, `${ESC}[91mError${ESC}[39m`,
      `${ESC}[?1047h`, 'Error', `${ESC}[0m`, 'Error',
    ])
  })

  it('passes everything through unchanged while disabled and follows the switch from the next chunk', () => {
    const h = new StreamHighlighter()
    expect(h.enabled).toBe(true)
    h.enabled = false
    expect(h.write(bytes('Error at 10.0.0.1'))).toBe('Error at 10.0.0.1')
    h.enabled = true
    expect(h.write(bytes('Error'))).toBe(`${ESC}[91mError${ESC}[39m`)
  })

  it('holds back an unfinished sequence only up to the limit', () => {
    const short = `${ESC}]0;` + 'x'.repeat(CARRY_MAX - 5)
    expect(run([short, '\x07ok!'])).toEqual(['', `${short}\x07${ESC}[92mok${ESC}[39m!`])
    const long = `${ESC}]0;` + 'x'.repeat(CARRY_MAX)
    expect(run([long, 'ok!'])).toEqual([long, `${ESC}[92mok${ESC}[39m!`])
  })

  it('passes a runaway CSI sequence through in one piece of 513 characters, then highlights again', () => {
    const junk = `${ESC}[` + ';'.repeat(600)
    expect(run([junk + ' error'])).toEqual([`${junk} ${ESC}[91merror${ESC}[39m`])
  })
})
