// What the editor shows of a file's bytes and how a save turns the text back
// into bytes. The text area keeps only "\n" line breaks and the decoder
// would replace bad bytes or drop a byte order mark: every case where a save
// could not give back the same bytes for the same text opens read-only.

export const NOT_UTF8 = 'This file is not valid UTF-8 text. It is shown read-only so that saving cannot change its bytes.'
export const MIXED_BREAKS = 'This file has carriage returns that are not part of CR LF line breaks. It is shown read-only so that saving cannot change them.'

// {text, crlf, warning}: warning is non-empty when the text must stay read-only.
export function decodeForEditor(bytes, truncated = false) {
  let text
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes)
  } catch {
    const shown = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)
    // a cut at the limit may split the last character: that is not a fault of the file
    if (truncated) return { text: shown, crlf: false, warning: '' }
    return { text: shown, crlf: false, warning: NOT_UTF8 }
  }
  if (!text.includes('\r')) return { text, crlf: false, warning: '' }
  const cr = count(text, /\r/g)
  const crlf = count(text, /\r\n/g)
  const lf = count(text, /\n/g)
  if (cr === crlf && crlf === lf) return { text: text.replace(/\r\n/g, '\n'), crlf: true, warning: '' }
  return { text, crlf: false, warning: truncated ? '' : MIXED_BREAKS }
}

function count(text, re) {
  const m = text.match(re)
  return m ? m.length : 0
}

export function textToSave(text, crlf) {
  return crlf ? text.replace(/\n/g, '\r\n') : text
}
