// Maps a key press to an application action, or null when the press is not
// one of ours (it then goes on to whatever has the focus).
//   ctx.isMac       the keyboard is a Mac keyboard
//   ctx.inTerminal  the press comes from inside a terminal view
// Actions: {type: 'localTab'} | {type: 'home'} | {type: 'close'} |
//          {type: 'cycle', step: 1 | -1} | {type: 'index', index} | {type: 'last'}
export function shortcutAction(e, ctx) {
  if (!e.ctrlKey && !e.metaKey) return null
  // a Mac terminal wants its Ctrl keys (Ctrl+C, Ctrl+W, ...) all to itself
  if (ctx.isMac && ctx.inTerminal && e.ctrlKey && !e.metaKey) return null
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key

  // Inside a terminal Ctrl+T and Ctrl+W are the shell's (transpose, delete
  // word), as in desktop terminals; Ctrl+Shift+T and the Meta keys stay ours.
  const shellKey = ctx.inTerminal && e.ctrlKey && !e.metaKey
  if (key === 't') {
    if (e.shiftKey) return { type: 'localTab' }
    return shellKey ? null : { type: 'home' }
  }
  if (key === 'w') return shellKey ? null : { type: 'close' }
  if (key === 'Tab') return { type: 'cycle', step: e.shiftKey ? -1 : 1 }
  if (e.metaKey && /^[1-8]$/.test(key)) return { type: 'index', index: Number(key) - 1 }
  if (e.metaKey && key === '9') return { type: 'last' }
  return null
}

// The entry `step` places away from the current one in the cycle
// [server list, tab 1, ..., tab n], wrapping around. null is the server list.
export function cycleTarget(tabIds, activeId, step) {
  const cycle = [null, ...tabIds]
  const at = Math.max(0, cycle.indexOf(activeId))
  return cycle[(at + step + cycle.length) % cycle.length]
}
