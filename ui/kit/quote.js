import { nameRuns } from './names.js'

function singleQuote(s) {
  return "'" + s.replace(/'/g, "'\\''") + "'"
}

function octal(b) {
  return '\\' + b.toString(8).padStart(3, '0')
}

// POSIX single quoting: the only quoting the pages use when they put values
// into shell text, and the same rule the core applies. A file name's raw
// bytes (see names.js) are written by printf inside the same word, since dash
// has no $'…'; printf's output here is never a newline, so the command
// substitution keeps every byte.
export function shellQuote(s) {
  const runs = nameRuns(String(s))
  if (runs.length <= 1 && (!runs.length || runs[0].kind === 'text')) return singleQuote(String(s))
  return runs
    .map((r) => (r.kind === 'text' ? singleQuote(r.shown) : '"$(printf \'' + r.bytes.map(octal).join('') + '\')"'))
    .join('')
}

export function shellQuoteAll(list) {
  return list.map(shellQuote).join(' ')
}
