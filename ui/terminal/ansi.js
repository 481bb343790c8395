// Turns finished command output that still holds terminal escape sequences
// into plain text or into coloured spans for output views.
import { tokenizeOutput } from './tokens.js'

// SGR (parameters captured) | other CSI | OSC | charset designation | other ESC + one char
export const escapePattern =
  /\x1b\[([\d;:]*)m|\x1b\[[\d;:?<>=]*[A-Za-z@`]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[()*+][A-Za-z0-9]|\x1b[^[\]]/g

// Past this size an output view shows plain text: colouring a huge log would
// stall the page.
export const SPANS_MAX = 400000

// Of a line that a progress display rewrote with lone carriage returns, only
// the last version stays; "\r\n" line ends are kept. Written as a scan rather
// than a regular expression, which backtracks quadratically on long lines.
export function overwriteCarriageReturns(text) {
  if (!text.includes('\r')) return text
  const out = []
  let start = 0
  for (;;) {
    const nl = text.indexOf('\n', start)
    const end = nl < 0 ? text.length : nl
    const line = text.slice(start, end)
    let cr = line.lastIndexOf('\r')
    // a carriage return right before the line feed ends the line, it does not rewrite it
    if (cr === line.length - 1 && nl >= 0) cr = line.lastIndexOf('\r', cr - 1)
    out.push(cr >= 0 ? line.slice(cr + 1) : line)
    if (nl < 0) break
    out.push('\n')
    start = nl + 1
  }
  return out.join('')
}

export function stripAnsi(text) {
  return overwriteCarriageReturns(text.replace(escapePattern, ''))
}

function sgrNumber(entry) {
  const head = entry.split(':')[0]
  return head === '' ? 0 : Number(head)
}

// Spans {t, c}: `c` is the class list, absent for plain text.
export function ansiToSpans(input) {
  const text = overwriteCarriageReturns(input)
  if (text.length > SPANS_MAX) return [{ t: stripAnsi(text) }]
  return spansFrom(text, { code: null, bold: false })
}

// The spans of text whose carriage returns were already applied, starting in
// the colour `state` ({code, bold}) and leaving it as the text ends, so that
// a text can be turned into spans piece by piece.
export function spansFrom(text, state) {
  const spans = []

  const emit = (piece) => {
    if (!piece) return
    if (state.code !== null) {
      spans.push({ t: piece, c: state.bold ? `a${state.code} a-bold` : `a${state.code}` })
      return
    }
    for (const tok of tokenizeOutput(piece)) {
      spans.push(tok.k ? { t: tok.t, c: `hl-${tok.k}` } : { t: tok.t })
    }
  }

  const sgr = (params) => {
    const list = params === '' ? ['0'] : params.split(';')
    for (let i = 0; i < list.length; i++) {
      const n = sgrNumber(list[i])
      if (n === 0) {
        state.code = null
        state.bold = false
      } else if (n === 1) state.bold = true
      else if (n === 22) state.bold = false
      else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) state.code = n
      else if (n === 39) state.code = null
      else if (n === 38 || n === 48) {
        // extended colours show in the default grey
        if (n === 38) state.code = 37
        const next = list[i + 1]
        if (next === '5') i += 2
        else if (next === '2') i += 4
      }
    }
  }

  const re = escapePattern
  re.lastIndex = 0
  let pos = 0
  let m
  while ((m = re.exec(text)) !== null) {
    emit(text.slice(pos, m.index))
    if (m[1] !== undefined) sgr(m[1])
    pos = m.index + m[0].length
  }
  emit(text.slice(pos))

  const merged = []
  for (const s of spans) {
    const last = merged[merged.length - 1]
    if (!s.c && last && !last.c) last.t += s.t
    else merged.push(s)
  }
  return merged
}
