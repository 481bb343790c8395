// Rewrites a terminal's output stream so that recognised tokens of text the
// program printed in the default colour get a foreground colour. Text that the
// program coloured itself, inverse video and full-screen programs (alternate
// screen) are left exactly as sent.
import { scanTokenRanges, kindSgrCodes } from './tokens.js'

const ESC = '\x1b'
const BEL = '\x07'

// An unfinished sequence longer than this is passed through instead of being
// held back for the next chunk.
export const CARRY_MAX = 65536
// A CSI sequence that runs on this far from its ESC is cut there.
export const CSI_MAX = 512
// Pieces this short are not worth a token scan.
const MIN_TEXT = 3

function isStringIntro(c) {
  return c === ']' || c === 'P' || c === 'X' || c === '^' || c === '_'
}

// Index just after the escape sequence starting at text[i] (an ESC), or -1
// when the text ends before the sequence does.
export function escapeSequenceEnd(text, i) {
  const n = text.length
  if (i + 1 >= n) return -1
  const c = text[i + 1]
  if (c === '[') {
    for (let j = i + 2; j < n; j++) {
      if (j - i > CSI_MAX) return j
      const code = text.charCodeAt(j)
      if (code >= 0x40 && code <= 0x7e) return j + 1
    }
    return -1
  }
  if (isStringIntro(c)) {
    for (let j = i + 2; j < n; j++) {
      const d = text[j]
      if (d === BEL) return j + 1
      if (d === ESC) {
        if (j + 1 >= n) return -1
        return text[j + 1] === '\\' ? j + 2 : j
      }
    }
    return -1
  }
  let j = i + 1
  while (j < n) {
    const code = text.charCodeAt(j)
    if (code < 0x20 || code > 0x2f) break
    j++
  }
  return j < n ? j + 1 : -1
}

const ALT_MODES = new Set(['1049', '1047', '47'])

const COLOUR_ON = Object.fromEntries(Object.entries(kindSgrCodes).map(([k, code]) => [k, `${ESC}[${code}m`]))
const COLOUR_OFF = `${ESC}[39m`

function onlyLineBreaks(s, from, to) {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i)
    if (c !== 0x0a && c !== 0x0d) return false
  }
  return true
}

export class StreamHighlighter {
  constructor() {
    this.enabled = true
    this.decoder = new TextDecoder('utf-8')
    this.carry = ''
    this.fg = false
    this.inverse = false
    this.alt = false
  }

  // One chunk of terminal output (bytes) in, the text for the widget out.
  write(bytes) {
    const text = this.carry + this.decoder.decode(bytes, { stream: true })
    this.carry = ''
    let out = ''
    let pos = 0
    for (;;) {
      const esc = text.indexOf(ESC, pos)
      if (esc < 0) return out + this.text(text.slice(pos))
      out += this.text(text.slice(pos, esc))
      const end = escapeSequenceEnd(text, esc)
      if (end < 0) {
        const rest = text.slice(esc)
        if (rest.length < CARRY_MAX) this.carry = rest
        else out += rest
        return out
      }
      const seq = text.slice(esc, end)
      this.track(seq)
      out += seq
      pos = end
    }
  }

  // A token's colour stays on over line breaks (which draw nothing) into the
  // next token: output of one token per line (numbers, paths, addresses) then
  // costs the widget one colour change per run of lines, not two per line.
  // The text is copied in as few pieces as there are colour changes.
  text(s) {
    if (!s || !this.enabled || this.alt || this.fg || this.inverse || s.length < MIN_TEXT) return s
    let out = ''
    let copied = 0 // s is in out up to here
    let colour = '' // the colour switched on and not yet off
    let colourEnd = 0 // where the last coloured token ended
    const insert = (at, sgr) => {
      out += s.slice(copied, at) + sgr
      copied = at
    }
    scanTokenRanges(s, (start, end, kind) => {
      if (!kind) return
      const on = COLOUR_ON[kind]
      if (!colour) insert(start, on)
      else if (!onlyLineBreaks(s, colourEnd, start)) {
        insert(colourEnd, COLOUR_OFF)
        insert(start, on)
      } else if (on !== colour) insert(start, on)
      colour = on
      colourEnd = end
    })
    if (colour) insert(colourEnd, COLOUR_OFF)
    return copied === 0 ? s : out + s.slice(copied)
  }

  track(seq) {
    if (seq === `${ESC}c`) {
      this.fg = false
      this.inverse = false
      this.alt = false
      return
    }
    if (seq[1] !== '[') return
    const final = seq[seq.length - 1]
    const params = seq.slice(2, -1)
    const lead = params[0]
    if (final === 'm' && lead !== '?' && lead !== '<' && lead !== '>' && lead !== '=') {
      this.sgr(params)
    } else if ((final === 'h' || final === 'l') && lead === '?') {
      if (params.slice(1).split(';').some((p) => ALT_MODES.has(p))) this.alt = final === 'h'
    }
  }

  sgr(params) {
    const list = params === '' ? ['0'] : params.split(';')
    for (let i = 0; i < list.length; i++) {
      const entry = list[i]
      if (entry.includes(':')) {
        if (Number(entry.split(':')[0]) === 38) this.fg = true
        continue
      }
      const n = entry === '' ? 0 : Number(entry)
      if (n === 0) {
        this.fg = false
        this.inverse = false
      } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) this.fg = true
      else if (n === 39) this.fg = false
      else if (n === 7) this.inverse = true
      else if (n === 27) this.inverse = false
      else if (n === 38 || n === 48) {
        if (n === 38) this.fg = true
        const next = list[i + 1]
        if (next === '5') i += 2
        else if (next === '2') i += 4
      }
    }
  }
}
