// The page's keys: which action a key press asks for, or null. The caller
// checks first that the page may take keys at all (active, nothing open on
// top, not typed into a field).
//   ctx.selected   number of selected entries
//   ctx.clipboard  whether the clipboard holds items
export function fileKeyAction(e, ctx) {
  const mod = e.ctrlKey || e.metaKey
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key
  if ((e.key === 'Delete' || (e.metaKey && e.key === 'Backspace')) && ctx.selected > 0) return 'delete'
  if (e.key === 'Enter' && ctx.selected === 1) return 'open'
  if (e.key === 'Backspace' && !mod) return 'up'
  if (mod && key === 'a') return 'selectAll'
  if (mod && key === 'c' && ctx.selected > 0) return 'copy'
  if (mod && key === 'x' && ctx.selected > 0) return 'cut'
  if (mod && key === 'v' && ctx.clipboard) return 'paste'
  if (e.key === 'F2' && ctx.selected === 1) return 'rename'
  if (e.key === 'F5' || (mod && key === 'r')) return 'refresh'
  return null
}

// Presses meant for a form control or a dialog are not the list's.
export function fromField(target) {
  if (!target || typeof target.closest !== 'function') return false
  return !!target.closest('input, textarea, select, [contenteditable="true"], [role="dialog"]')
}
