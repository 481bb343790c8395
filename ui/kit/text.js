// The text of a failure as the user should read it. Rejected core commands
// already arrive as their error text.
export function errorText(e) {
  if (e instanceof Error) return e.message
  if (typeof e === 'string') return e
  return JSON.stringify(e) ?? String(e)
}

export function parseJsonLines(text) {
  const out = []
  for (const raw of text.split('\n')) {
    const line = raw.trim()
    if (!line) continue
    try {
      out.push(JSON.parse(line))
    } catch {
      // partial or foreign lines are skipped
    }
  }
  return out
}
