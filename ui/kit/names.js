// File names are bytes. A name that is not valid UTF-8 cannot be held as
// text as it is: a lossy decode turns "caf\xe9" and "caf\xef\xbf\xbd" into the
// same "caf�", and a command built from that text acts on the wrong file.
//
// Here a byte that does not belong to a valid UTF-8 sequence becomes the lone
// surrogate U+DC80+(byte-0x80) (the "surrogate escape" Python uses too). No
// valid UTF-8 decodes to a lone surrogate, so every byte sequence maps to a
// distinct string and back. Such strings never reach the core or a shell as
// they are: shellQuote writes the bytes with printf, and wirePath sends them
// as base64.

import { toBase64 } from './bytes.js'

const ESCAPE_BASE = 0xdc00

function continuation(bytes, i) {
  return i < bytes.length && (bytes[i] & 0xc0) === 0x80
}

// The length of the valid UTF-8 sequence at i, or 0. Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
function sequenceLength(bytes, i) {
  const b = bytes[i]
  if (b < 0x80) return 1
  if (b >= 0xc2 && b <= 0xdf) return continuation(bytes, i + 1) ? 2 : 0
  if (b >= 0xe0 && b <= 0xef) {
    const b1 = bytes[i + 1]
    if (!continuation(bytes, i + 1) || !continuation(bytes, i + 2)) return 0
    if (b === 0xe0 && b1 < 0xa0) return 0
    if (b === 0xed && b1 >= 0xa0) return 0
    return 3
  }
  if (b >= 0xf0 && b <= 0xf4) {
    const b1 = bytes[i + 1]
    if (!continuation(bytes, i + 1) || !continuation(bytes, i + 2) || !continuation(bytes, i + 3)) return 0
    if (b === 0xf0 && b1 < 0x90) return 0
    if (b === 0xf4 && b1 >= 0x90) return 0
    return 4
  }
  return 0
}

const strict = new TextDecoder('utf-8', { fatal: true })

export function decodeName(bytes) {
  let out = ''
  let run = 0
  let i = 0
  while (i < bytes.length) {
    const n = sequenceLength(bytes, i)
    if (n) {
      i += n
      continue
    }
    out += strict.decode(bytes.subarray(run, i)) + String.fromCharCode(ESCAPE_BASE + bytes[i])
    i += 1
    run = i
  }
  return out + strict.decode(bytes.subarray(run, i))
}

// The byte a code point stands for, or -1 when it is ordinary text.
function escapedByte(cp) {
  return cp >= ESCAPE_BASE + 0x80 && cp <= ESCAPE_BASE + 0xff ? cp - ESCAPE_BASE : -1
}

const encoder = new TextEncoder()

export function encodeName(name) {
  const parts = []
  let text = ''
  for (const ch of String(name)) {
    const b = escapedByte(ch.codePointAt(0))
    if (b < 0) {
      text += ch
      continue
    }
    if (text) parts.push(...encoder.encode(text))
    text = ''
    parts.push(b)
  }
  if (text) parts.push(...encoder.encode(text))
  return Uint8Array.from(parts)
}

export function hasRawBytes(name) {
  for (const ch of String(name)) if (escapedByte(ch.codePointAt(0)) >= 0) return true
  return false
}

function hex(b) {
  return '\\x' + b.toString(16).toUpperCase()
}

// Splits a name into runs of text and runs of raw bytes, in order; `shown`
// is how the page writes the run (raw bytes as \xHH).
export function nameRuns(name) {
  const runs = []
  for (const ch of String(name)) {
    const b = escapedByte(ch.codePointAt(0))
    const kind = b < 0 ? 'text' : 'bytes'
    let cur = runs[runs.length - 1]
    if (!cur || cur.kind !== kind) runs.push((cur = { kind, shown: '', bytes: [] }))
    if (b < 0) cur.shown += ch
    else {
      cur.bytes.push(b)
      cur.shown += hex(b)
    }
  }
  return runs
}

// The name as the page shows it. A real name can hold the text "\xE9" too,
// so the list also marks names with raw bytes by a badge.
export function displayName(name) {
  return nameRuns(name)
    .map((r) => r.shown)
    .join('')
}

// A remote path travels to the core as text, or as {bytes: base64} when it
// holds raw bytes: JSON text cannot carry them.
export function wirePath(path) {
  return hasRawBytes(path) ? { bytes: toBase64(encodeName(path)) } : path
}
