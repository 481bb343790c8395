// POSIX single quoting: the only quoting the pages use when they put values
// into shell text, and the same rule the core applies.
export function shellQuote(s) {
  return "'" + String(s).replace(/'/g, "'\\''") + "'"
}

export function shellQuoteAll(list) {
  return list.map(shellQuote).join(' ')
}
