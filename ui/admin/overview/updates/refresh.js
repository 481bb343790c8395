const DAY_MS = 86400000

// The index is refreshed on opening only when it is known to be more than a day old: refreshing
// needs root and can take long, and an unknown age says nothing.
export function refreshOnOpen(checkedAt, now = Date.now()) {
  return typeof checkedAt === 'number' && now - checkedAt > DAY_MS
}
