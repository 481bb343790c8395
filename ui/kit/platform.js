export function isMac() {
  return typeof navigator !== 'undefined' && /Mac/.test(navigator.userAgent)
}

export function shortcutWord() {
  return isMac() ? 'Cmd' : 'Ctrl'
}

// A key combination as the keyboard in front of the user names it. "Mod" is
// the key the app's shortcuts take: Ctrl, or Cmd on a Mac. keyName('Mod+C')
// is "Ctrl+C" on Linux.
export function keyName(combo) {
  return combo
    .split('+')
    .map((k) => (k === 'Mod' ? shortcutWord() : k))
    .join('+')
}

// A tooltip that names the key bound to its action: "Copy (Ctrl+C)".
export function withKey(label, combo) {
  return `${label} (${keyName(combo)})`
}
