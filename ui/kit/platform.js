export function isMac() {
  return typeof navigator !== 'undefined' && /Mac/.test(navigator.userAgent)
}

export function shortcutWord() {
  return isMac() ? 'Cmd' : 'Ctrl'
}
