// The spans of a growing output text, kept in pieces so that appending costs
// in proportion to what was appended: whole lines are turned into spans once
// and kept, and only the unfinished last line is redone on each change. The
// pieces together give what `ansiToSpans` gives for the whole text (plain
// neighbours may sit in different pieces), including its switch to plain
// stripped text above SPANS_MAX characters.
import { overwriteCarriageReturns, stripAnsi, SPANS_MAX, spansFrom } from './ansi.js'

// A piece that is kept grows until it holds this many characters.
const PIECE_CHARS = 16384

const OSC = '\x1b]'

// Where an operating-system command that no BEL or ESC ends yet starts in
// text, or -1. It may still swallow the lines after it.
function openOscAt(text) {
  const at = text.lastIndexOf(OSC)
  if (at < 0) return -1
  for (let i = at + 2; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c === 0x07 || c === 0x1b) return -1
  }
  return at
}

// Index just after the n-th line feed of text (n >= 1).
function afterLineFeed(text, n) {
  let at = -1
  for (let i = 0; i < n; i++) at = text.indexOf('\n', at + 1)
  return at + 1
}

function countLineFeeds(text, end) {
  let n = 0
  for (let at = text.indexOf('\n'); at >= 0 && at < end; at = text.indexOf('\n', at + 1)) n++
  return n
}

export class LogPieces {
  constructor() {
    this.reset()
  }

  reset() {
    this.text = ''
    this.done = 0 // characters of `text` in kept pieces
    this.doneLength = 0 // their length after carriage-return overwriting
    this.state = { code: null, bold: false }
    this.plain = false
    this.kept = [] // {key, spans} or {key, text}
    this.tail = null
    this.nextKey = 1
  }

  // The pieces for `text`: a new list whenever something changed; a kept
  // piece keeps its identity (and its `spans` or `text`) until it grows.
  update(text) {
    if (text === this.text) return this.pieces()
    if (!text.startsWith(this.text)) this.reset()
    this.text = text
    let { finished, rest } = this.split(text)
    let owFinished = overwriteCarriageReturns(finished)
    let owRest = overwriteCarriageReturns(rest)
    const plain = this.doneLength + owFinished.length + owRest.length > SPANS_MAX
    if (plain !== this.plain) {
      // The whole text changes form: start again in the other one.
      const all = text
      this.reset()
      this.text = all
      this.plain = plain
      ;({ finished, rest } = this.split(all))
      owFinished = overwriteCarriageReturns(finished)
      owRest = overwriteCarriageReturns(rest)
    }
    if (finished) {
      this.keep(this.plain ? stripAnsi(finished) : spansFrom(owFinished, this.state), owFinished.length)
      this.done += finished.length
    }
    this.tail = null
    if (rest) {
      const body = this.plain ? stripAnsi(rest) : spansFrom(owRest, { ...this.state })
      this.tail = this.plain ? { key: 'tail', text: body } : { key: 'tail', spans: body }
    }
    return this.pieces()
  }

  pieces() {
    return this.tail ? [...this.kept, this.tail] : this.kept.slice()
  }

  // The new whole lines of `text` (to keep) and the rest (to redo next time).
  split(text) {
    const from = this.done
    let cut = text.lastIndexOf('\n') + 1
    if (cut <= from) return { finished: '', rest: text.slice(from) }
    // An unended command could still swallow later lines: its line waits too.
    for (;;) {
      const finished = text.slice(from, cut)
      const ow = overwriteCarriageReturns(finished)
      const osc = openOscAt(ow)
      if (osc < 0) break
      const lines = countLineFeeds(ow, osc)
      cut = lines === 0 ? from : from + afterLineFeed(finished, lines)
      if (cut === from) break
    }
    return { finished: text.slice(from, cut), rest: text.slice(cut) }
  }

  keep(body, length) {
    this.doneLength += length
    const last = this.kept[this.kept.length - 1]
    const size = (p) => (p.text !== undefined ? p.text.length : p.chars)
    if (last && size(last) < PIECE_CHARS) {
      const grown = this.plain
        ? { key: last.key, text: last.text + body }
        : { key: last.key, spans: last.spans.concat(body), chars: last.chars + length }
      this.kept[this.kept.length - 1] = grown
      return
    }
    const key = this.nextKey++
    this.kept.push(this.plain ? { key, text: body } : { key, spans: body, chars: length })
  }
}
