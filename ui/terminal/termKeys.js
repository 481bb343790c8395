// What a key press inside a terminal widget does, decided before the widget
// sees it:
//   'copy'      copy the selection, nothing reaches the terminal
//   'paste'     paste the clipboard as typed input
//   'app'       the application's tab shortcuts take it (the widget ignores it
//               and lets it bubble up to the window)
//   'terminal'  the widget handles it as usual
// Ctrl+W and Ctrl+T stay with the terminal (delete word, transpose) as in
// desktop terminals, which take their tab shortcuts with Shift; Ctrl+Tab has
// no use in a shell (the widget would send a plain Tab), so it switches tabs.
// On a Mac every Ctrl key belongs to the terminal and Cmd drives the app.
export function terminalKeyAction(e, { hasSelection = false, isMac = false } = {}) {
  const key = e.key
  const lower = key.length === 1 ? key.toLowerCase() : key
  const ctrlShift = e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey

  if (hasSelection && ((e.metaKey && key === 'c') || (ctrlShift && lower === 'c'))) return 'copy'
  if ((ctrlShift && lower === 'v') || (e.metaKey && key === 'v')) return 'paste'
  if (e.metaKey && (key === 't' || key === 'w' || key === 'T' || /^[1-9]$/.test(key))) return 'app'
  if (ctrlShift && lower === 't') return 'app'
  if (!isMac && e.ctrlKey && !e.metaKey && !e.altKey && key === 'Tab') return 'app'
  return 'terminal'
}
